/*
 * Turns the clipboard's URI list into local paths, and lets an image file be read when that list
 * names it. Both task functions fetch the list through clipboard_file_list, so a path taken from
 * an earlier answer is checked again against what the clipboard lists now. Listing filters the
 * paths by name and then by stat; reading compares the asked path with the list, opens it and
 * judges the open descriptor. Nothing is kept between calls, and failures come back as values of
 * base::Result.
 */
#include "files/clipboard.hpp"

#include "base/path.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "files/assets.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle::files::clipboard {

namespace {

constexpr std::string_view file_scheme = "file://";

// Gives -1 for a character that is no hex digit, which percent_decode finds with a sign test. 'f'
// and 'F' both give 15.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a "%" or "%4" at the very end is copied as it
        // stands. In "%41" the digits give 4 * 16 + 1 = 65, the letter A. The decoded character is
        // not looked at again: "%2541" gives "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool holds_nul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

// The order of the tests matters: is_image_extension is asked only about an extension that exists
// and is valid UTF-8.
bool names_image(std::string_view path) {
    auto extension = path_extension(path);
    return extension && base::text::is_valid_utf8(*extension) && is_image_extension(*extension);
}

base::Error os_failure(int err) {
    return base::Error{base::process::os_error_text(err)};
}

} // namespace

base::Error clipboard_failure(ClipboardFailure kind, std::string_view description) {
    switch (kind) {
    case ClipboardFailure::NotSupported:
        return base::Error::of(kind, "The selected clipboard is not supported with the current system "
                                     "configuration.");
    case ClipboardFailure::Occupied:
        return base::Error::of(kind,
                               "The native clipboard is not accessible due to being held by another party.");
    case ClipboardFailure::ConversionFailure:
        return base::Error::of(kind, "The image or the text that was about the be transferred to/from the "
                                     "clipboard could not be converted to the appropriate format.");
    // Leaves the switch for the one sentence that uses `description`; the other kinds ignore what
    // they were given.
    case ClipboardFailure::Unknown:
        break;
    }
    return base::Error::of(kind,
                           "Unknown error while interacting with the clipboard: " + std::string(description));
}

std::vector<std::string> parse_uri_list(std::string_view text) {
    std::vector<std::string> paths;
    for (std::string_view line : base::text::split(text, '\n')) {
        // Left in place, the CR would become part of the file name, and "a.png" would carry the
        // extension "png\r".
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!line.starts_with(file_scheme))
            continue;
        std::string path = percent_decode(line.substr(file_scheme.size()));
        // A decoded NUL names no file: the system's calls would stop at it and reach another.
        if (base::text::is_valid_utf8(path) && !holds_nul(path))
            paths.push_back(std::move(path));
    }
    return paths;
}

std::optional<std::string_view> path_extension(std::string_view path) {
    auto parts = base::path::components(path);
    if (parts.empty())
        return std::nullopt;
    std::string_view name = parts.back();
    if (name == "/" || name == "." || name == "..")
        return std::nullopt;
    size_t dot = name.rfind('.');
    // "a.tar.png" gives "png" and "a." gives an empty extension, which is not the same as none.
    // ".png" has its dot at 0 and gives nothing. The answer is a view, so the text behind it must
    // stay alive while it is used.
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return name.substr(dot + 1);
}

bool same_path(std::string_view a, std::string_view b) {
    return base::path::components(a) == base::path::components(b);
}

base::Result<std::vector<std::string>> clipboard_file_list(const ClipboardSource* source) {
    // A source whose function was not set is caught here as well: calling an empty std::function
    // would throw.
    if (!source || !source->read_uri_list)
        return std::unexpected(clipboard_failure(ClipboardFailure::NotSupported));
    auto read = TRY(source->read_uri_list());
    if (!read)
        return std::vector<std::string>{};
    return parse_uri_list(*read);
}

base::Result<std::vector<std::string>> list_image_files_task(const ClipboardSource* source) {
    auto listed = clipboard_file_list(source);
    if (!listed)
        return listed;
    std::vector<std::string> images;
    for (auto& path : *listed) {
        struct stat st;
        // The name is tested first, so the disk is asked only about paths with an image extension.
        // A failed stat, such as for a file deleted since it was copied, leaves that entry out
        // without failing the list.
        if (names_image(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            images.push_back(std::move(path));
    }
    return images;
}

base::Result<std::string> read_listed_image_task(const ClipboardSource* source, const std::string& path) {
    auto listed = clipboard_file_list(source);
    if (!listed)
        return std::unexpected(listed.error());
    // The NUL test protects the c_str() below, which would end at the NUL and open a shorter path
    // than the one compared with the list.
    if (holds_nul(path) || !names_image(path) ||
        std::none_of(listed->begin(), listed->end(),
                     [&](const std::string& entry) { return same_path(entry, path); }))
        return base::fail(std::string(no_such_image));

    // The path as asked, links followed. A FIFO or device listed under an image name must not
    // hold the thread: the open never waits, and only a regular file is read.
    base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file)
        return std::unexpected(os_failure(errno));
    struct stat st;
    // Asks about the descriptor already open, so the file checked is the file read even if the
    // path is replaced in between.
    if (::fstat(file.get(), &st) != 0)
        return std::unexpected(os_failure(errno));
    if (!S_ISREG(st.st_mode))
        return base::fail(std::string(no_such_image));

    // The size is judged by what was read, never by the file's reported size, which serves only
    // to size the buffer.
    const size_t cap = image_size_limit + 1;
    std::string bytes;
    // A negative size is raised to 0 before the cast, which would otherwise make it a huge
    // unsigned number, and the cap bounds the buffer whatever size is reported.
    bytes.reserve(std::min<size_t>(static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 1, cap));
    char buffer[65536];
    while (bytes.size() < cap) {
        ssize_t n = ::read(file.get(), buffer, std::min(sizeof buffer, cap - bytes.size()));
        // A signal came before any byte was read, so asking again loses nothing.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(os_failure(errno));
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    if (bytes.size() > image_size_limit)
        return base::fail(fmt::format("The copied image is larger than {} bytes.", image_size_limit));
    return bytes;
}

} // namespace vantle::files::clipboard
