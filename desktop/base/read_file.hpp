#pragma once
// Reading a whole regular file with a size cap, where the caller chooses whether a final
// symbolic link is followed. Other programs' settings are often links into a dotfiles folder,
// so readers of those follow it; readers of our own files refuse it. The read never blocks on a
// FIFO or device (O_NONBLOCK, then fstat on the descriptor must say regular) and never takes
// more than the cap plus one byte, so a file that grows while it is read cannot balloon.
//
// Every whole-file read goes through read_to_end: the bytes land straight in one buffer sized
// from the file's size, never in a bounce buffer first, so a file costs its own size in memory.

#include "base/error.hpp"

#include <cstdint>
#include <string>

namespace base::files {

enum class FinalLink { Refuse, Follow };

struct ReadOptions {
    size_t limit = SIZE_MAX;
    FinalLink final_link = FinalLink::Refuse;
};

// Errors keep the system's errno in `sys_errno` and its text ("Is a directory (os error 21)")
// as the message. Two failures have no system call behind them: a file that is not regular
// (message "Not a regular file", errno 0) and one larger than the limit (errno EFBIG).
Result<std::string> read_regular_file(const std::string& path, const ReadOptions& options);

// True when the error is the limit's, not the system's.
inline bool is_too_large(const Error& error) {
    return error.sys_errno == EFBIG;
}

struct ReadToEnd {
    // The size the file is expected to have (fstat's): the buffer is made this large at once and
    // grows, geometrically, only when the file turns out longer.
    uint64_t expected = 0;
    // More bytes than this fail with EFBIG; at most one byte past it is read.
    size_t limit = SIZE_MAX;
    // Spare capacity beyond the expected size for the caller to write into afterwards (the
    // escapes of a JSON answer made in the same buffer). Capacity that is never written costs
    // address space, not memory.
    size_t room = 0;
};

// Reads `fd` from where it stands to its end into one buffer. Errors carry the errno of the
// failed read and its text as the message; a file longer than the limit fails with EFBIG.
Result<std::string> read_to_end(int fd, const ReadToEnd& options);

// How a fill ended short of its size: a failed read's errno, or the end of the file.
struct Filling {
    int err = 0;
    bool at_end = false;
};

// Where a fill reads from: where the descriptor stands (advancing it), or at the file offset
// equal to the buffer offset (pread, leaving the descriptor where it stands), so that several
// pieces of one buffer can be filled at once.
enum class ReadAt { current, same_offset };

// Reads into data[filled, size) until it is full, the file ends or a read fails; gives how much
// of the buffer is filled.
size_t fill(int fd, char* data, size_t filled, size_t size, Filling& filling, ReadAt at = ReadAt::current);

} // namespace base::files
