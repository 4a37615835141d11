#include "files/assets.hpp"

#include "base/path.hpp"
#include "base/process.hpp"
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

// A large buffer is written once, page by page, by the read: backed by huge pages it takes a
// few hundred faults instead of one per 4 KiB page. Only a hint; the memory stays the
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
    auto failure = [](int err) {
        return std::unexpected(base::Error{base::process::os_error_text(err), err});
    };
    struct stat st;
    if (::fstat(file.get(), &st) != 0)
        return failure(errno);
    std::string bytes;
    size_t filled = 0;
    // Sized from the file's size; a file that grew meanwhile is read on to its end all the same.
    size_t capacity = static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 1;
    for (;;) {
        int err = 0;
        bool at_end = false;
        bytes.resize_and_overwrite(capacity, [&](char* data, size_t size) {
            prefer_huge_pages(data + filled, size - filled);
            while (filled < size) {
                ssize_t n = ::read(file.get(), data + filled, size - filled);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    err = errno;
                    break;
                }
                if (n == 0) {
                    at_end = true;
                    break;
                }
                filled += static_cast<size_t>(n);
            }
            return filled;
        });
        if (err != 0)
            return failure(err);
        if (at_end)
            return bytes;
        capacity = capacity * 2;
    }
}

} // namespace vantle::files::grants
