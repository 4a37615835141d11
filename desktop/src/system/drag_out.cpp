/*
 * Turns one request body into a file in the cache folder and a native drag of it. drag_out_file
 * checks the name and picture length, has write_drag_file empty the folder and write the file,
 * then passes a DragJob to the window side and waits on a oneshot channel for the outcome.
 * Failures become a DragOutError kind with a sentence made by drag_out_error.
 */
#include "system/drag_out.hpp"

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/unique_handle.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle::system::drag_out {

namespace fs = std::filesystem;

namespace {

// The operating system's message with its number, as every I/O failure reaches the editor.
std::unexpected<base::Error> io_failure(int err) {
    // The number is passed in rather than read here, so callers must take errno before another
    // call can change it.
    return std::unexpected(base::Error{base::process::os_error_text(err), err});
}

// Slashes are not listed because clean_file_name has already cut the text after the last one.
// Taking the byte unsigned keeps values from 0x80 up out of the control range.
bool dropped_character(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' ||
           c == '|';
}

std::string_view trim_spaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// Deletes the regular files of the folder; entries that cannot be examined are passed over.
base::Result<void> clear_folder(const fs::path& folder) {
    struct stat st;
    // A folder that cannot be examined, such as one not made yet, leaves nothing to clear;
    // write_drag_file creates it afterwards.
    if (::stat(folder.c_str(), &st) != 0)
        return {};
    auto entries = base::files::list_folder(folder.string());
    if (!entries)
        return io_failure(entries.error().sys_errno);
    for (const auto& entry : *entries) {
        // A link to a regular file goes too (the link, not its target).
        const std::string path = (folder / entry.name).string();
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::unlink(path.c_str()) != 0)
            return io_failure(errno);
    }
    return {};
}

} // namespace

// For Io and Shell the detail is the whole sentence, for NotStarted it follows a fixed opening,
// and for the other kinds it is ignored.
base::Error drag_out_error(DragOutError kind, std::string_view detail) {
    auto sentence = [&]() -> std::string {
        switch (kind) {
        case DragOutError::RawBody:
            return "drag_out_file takes a raw body";
        case DragOutError::PlainName:
            return "the file to drag needs a plain name";
        case DragOutError::PictureLength:
            return "the drag picture's length is missing or too long";
        case DragOutError::Io:
        case DragOutError::Shell:
            return std::string(detail);
        case DragOutError::NotStarted:
            return "the drag did not start: " + std::string(detail);
        }
        return std::string(detail);
    };
    return base::Error::of(kind, sentence());
}

std::optional<std::string> clean_file_name(std::string_view header) {
    if (auto slash = header.find_last_of("/\\"); slash != std::string_view::npos)
        header.remove_prefix(slash + 1);
    // The header is visible ASCII by now, so bytes are characters.
    std::string kept;
    for (char c : header)
        if (!dropped_character(static_cast<unsigned char>(c)))
            kept.push_back(c);
    std::string_view name = trim_spaces(kept);
    while (!name.empty() && name.front() == '.')
        name.remove_prefix(1);
    // Removing dots can uncover a space, as in ". a.txt", so the ends are trimmed again.
    name = trim_spaces(name);
    if (name.empty())
        return std::nullopt;
    return std::string(name);
}

// Clearing comes before writing, so the file of one drag stays on disk until the next call.
base::Result<fs::path> write_drag_file(const fs::path& folder, const std::string& name,
                                       std::string_view bytes) {
    TRY(clear_folder(folder));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return io_failure(ec.value());
    fs::path path = folder / name;
    // Never through a link: one that the clearing passed over (a dangling one) is removed and
    // the file made in its place.
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    base::UniqueFd fd(::open(path.c_str(), flags, 0666));
    // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link. The open is
    // tried once more after the unlink; if that fails too, the check below reports it.
    if (!fd && errno == ELOOP) {
        if (::unlink(path.c_str()) != 0)
            return io_failure(errno);
        fd = base::UniqueFd(::open(path.c_str(), flags, 0666));
    }
    if (!fd)
        return io_failure(errno);
    // A write may take only part of the data: if 4096 of 10000 bytes go, 5904 remain for the next
    // round. An interrupted call wrote nothing and is repeated. Empty bytes leave an empty file.
    while (!bytes.empty()) {
        ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return io_failure(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return path;
}

// Arguments are checked before the disk is touched, so a refused name or length leaves the
// previous file in place.
DragOutcome drag_out_file(std::string_view body, std::optional<std::string_view> file_name,
                          std::optional<uint64_t> length, const std::string& cache_dir,
                          const std::string& label, const DragOut* drag_out) {
    using Kind = DragOutError;
    auto fail = [](Kind kind, std::string_view detail = {}) {
        return std::unexpected(drag_out_error(kind, detail));
    };
    std::optional<std::string> name = file_name ? clean_file_name(*file_name) : std::nullopt;
    if (!name)
        return fail(Kind::PlainName);
    // This also keeps the substr below within the body. A length equal to the body's size is
    // allowed and produces an empty file.
    if (!length || *length == 0 || *length > body.size())
        return fail(Kind::PictureLength);
    if (cache_dir.empty())
        return fail(Kind::Shell, "unknown path");
    auto written = write_drag_file(fs::path(cache_dir) / "drag-out", *name, body.substr(*length));
    if (!written)
        return fail(Kind::Io, written.error().message);

    // Tested only after the write, so without a window the file is still written and the command
    // then fails.
    if (!drag_out || !drag_out->start)
        return fail(Kind::Shell, "runtime error: window not found");
    auto [sender, receiver] = base::runtime::oneshot::channel<DragOutcome>();
    // The job owns copies of its label, path and picture, so it does not depend on the request
    // body while it waits in the queue.
    DragJob job{label, written->string(), std::string(body.substr(0, *length)), std::move(sender)};
    if (!drag_out->start(std::move(job)))
        return fail(Kind::Shell, "runtime error: the main thread is gone");
    // Two layers come back: an empty result means the job was dropped without an answer, otherwise
    // it holds the drag's own success or failure.
    auto outcome = receiver.recv();
    if (!outcome)
        return fail(Kind::NotStarted, "the window closed");
    return *outcome;
}

} // namespace vantle::system::drag_out
