#include "files/assets.hpp"

#include "base/parallel.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <span>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vantle::files {

namespace {

constexpr std::array<std::string_view, 7> image_extensions = {"png",  "jpg",  "jpeg", "gif",
                                                              "webp", "avif", "svg"};
constexpr std::array<std::string_view, 8> further_asset_extensions = {"woff", "woff2", "bmp", "ico",
                                                                      "ttf",  "otf",   "css", "stq"};

bool listed(std::span<const std::string_view> list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

bool is_image_extension(std::string_view extension) {
    return listed(image_extensions, base::text::ascii_lower(extension));
}

} // namespace vantle::files

namespace vantle::files::grants {

namespace {

// The extension of an asset's name: after the last ".", when something stands before that dot.
std::optional<std::string_view> asset_extension(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return name.substr(dot + 1);
}

bool is_asset_extension(std::string_view extension) {
    std::string lower = base::text::ascii_lower(extension);
    return is_image_extension(lower) || listed(further_asset_extensions, lower);
}

// The names `relative` adds, in order: repeated and trailing separators and "." pass over;
// nothing for an absolute path, "..", or a hidden name.
std::optional<std::vector<std::string_view>> added_names(std::string_view relative) {
    if (relative.starts_with('/'))
        return std::nullopt;
    std::vector<std::string_view> names;
    for (std::string_view name : base::text::split(relative, '/')) {
        if (name.empty() || name == ".")
            continue;
        if (name.starts_with('.')) // "..", ".cache", "..."
            return std::nullopt;
        names.push_back(name);
    }
    return names;
}

// The path a descriptor stands for now, as the kernel knows it.
std::optional<std::string> descriptor_path(int fd) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::array<char, PATH_MAX> buffer;
    ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size())
        return std::nullopt;
    return std::string(buffer.data(), static_cast<size_t>(length));
}

bool is_kind(int fd, mode_t kind) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// Opened to read without blocking on a FIFO or device, and kept only when regular.
std::optional<base::UniqueFd> regular_file(base::UniqueFd file) {
    if (!file || !is_kind(file.get(), S_IFREG))
        return std::nullopt;
    return file;
}

// A large buffer is fresh memory that the read faults in page by page: backed by huge pages it
// takes one fault per 2 MiB instead of one per 4 KiB. Only a hint; the memory stays the
// allocator's.
void prefer_huge_pages(char* data, size_t size) {
    constexpr uintptr_t huge = 2u * 1024 * 1024;
    if (size < 2 * huge)
        return;
    uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(huge - 1);
    if (end > begin)
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

base::Error os_failure(int err) {
    return base::Error{base::process::os_error_text(err), err};
}

using base::files::Filling;

// Reads from `offset` on into data[offset, size), stopping at the end of the file.
size_t fill_at(int fd, char* data, size_t offset, size_t size, Filling& filling) {
    return base::files::fill(fd, data, offset, size, filling, base::files::ReadAt::same_offset);
}

// A large file is read in a few pieces at once: filling fresh memory costs more than the copy
// itself, and one thread leaves most of the machine's memory bandwidth unused. Gives how much
// of the start of data[0, size) is filled without a gap; the caller reads on from there.
size_t fill_in_pieces(int fd, char* data, size_t size, Filling& filling) {
    constexpr size_t piece_min = 8u * 1024 * 1024;
    constexpr size_t pieces_max = 4;
    size_t pieces = std::min(pieces_max, size / piece_min);
    if (pieces < 2)
        return 0;
    const size_t piece = size / pieces;
    std::vector<size_t> ends(pieces);
    std::vector<Filling> outcomes(pieces);
    base::parallel_for(
        pieces,
        [&](size_t i) {
            size_t begin = i * piece;
            size_t end = i + 1 == pieces ? size : begin + piece;
            ends[i] = fill_at(fd, data, begin, end, outcomes[i]);
        },
        static_cast<unsigned>(pieces));
    size_t filled = 0;
    for (size_t i = 0; i < pieces; ++i) {
        if (outcomes[i].err != 0) {
            filling.err = outcomes[i].err;
            return filled;
        }
        filled = ends[i];
        // A piece cut short (the file shrank) ends the part that is known to be whole.
        if (filled != (i + 1 == pieces ? size : (i + 1) * piece))
            return filled;
    }
    return filled;
}

} // namespace

std::optional<base::UniqueFd> resolve_document_asset(const shell::FileScope& scope,
                                                     const std::string& document,
                                                     const std::string& relative) {
    // The document's folder: every component of its path but the last.
    auto parts = base::path::components(document);
    if (parts.empty() || parts.back() == "/")
        return std::nullopt;
    const std::string_view document_name = parts.back();
    parts.pop_back();
    if (parts.empty())
        return std::nullopt;
    std::string base;
    for (std::string_view part : parts) {
        if (!base.empty() && base != "/")
            base += '/';
        base += part;
    }

    auto names = added_names(relative);
    if (!names)
        return std::nullopt;
    // Without added names the target is the folder itself, under its own last name.
    std::string_view last = names->empty() ? parts.back() : names->back();
    if (last == "/" || last == "..")
        return std::nullopt;
    auto extension = asset_extension(last);
    if (!extension || !is_asset_extension(*extension))
        return std::nullopt;

    base::UniqueFd folder(::open(base.c_str(), O_PATH | O_CLOEXEC));
    if (!folder)
        return std::nullopt;
    auto canonical = descriptor_path(folder.get());
    if (!canonical)
        return std::nullopt;
    std::string document_now = *canonical == "/" ? "/" : *canonical + "/";
    document_now += document_name;
    if (!scope.is_allowed(document_now))
        return std::nullopt;

    if (names->empty()) {
        // The folder's own name carries the extension: it is the target, links followed.
        std::string reopen = "/proc/self/fd/" + std::to_string(folder.get());
        return regular_file(base::UniqueFd(::open(reopen.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)));
    }
    for (size_t i = 0; i + 1 < names->size(); ++i) {
        std::string name((*names)[i]);
        // O_PATH with O_NOFOLLOW would give the link itself; O_DIRECTORY turns a link into ENOTDIR.
        base::UniqueFd next(
            ::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next || !is_kind(next.get(), S_IFDIR))
            return std::nullopt;
        folder = std::move(next);
    }
    std::string name(names->back());
    return regular_file(
        base::UniqueFd(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)));
}

base::Result<std::string> read_document_asset_task(base::UniqueFd file) {
    struct stat st;
    if (::fstat(file.get(), &st) != 0)
        return std::unexpected(os_failure(errno));
    std::string bytes;
    size_t filled = 0;
    // Sized from the file's size, with one byte more to see the end; a file that grew meanwhile
    // is read on to its end all the same.
    size_t capacity = static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 1;
    for (bool first = true;; first = false) {
        Filling filling;
        bytes.resize_and_overwrite(capacity, [&](char* data, size_t size) {
            prefer_huge_pages(data + filled, size - filled);
            if (first)
                filled = fill_in_pieces(file.get(), data, size - 1, filling);
            if (filling.err == 0)
                filled = fill_at(file.get(), data, filled, size, filling);
            return filled;
        });
        if (filling.err != 0)
            return std::unexpected(os_failure(filling.err));
        if (filling.at_end)
            return bytes;
        capacity *= 2;
    }
}

} // namespace vantle::files::grants
