#pragma once
// Image files the user copied in a file manager: the clipboard's file list (its "text/uri-list"
// form) is the only permission these reads have. A file is read only while the clipboard lists
// it and its name carries an image extension. The list is read afresh on every call.

#include "base/error.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::files::clipboard {

// A listed image of exactly this size is read whole; one byte more is refused.
inline constexpr uint64_t image_size_limit = 268435456;

inline constexpr std::string_view no_such_image = "The clipboard lists no such image file.";

// Why the clipboard could not be read.
enum class ClipboardFailure {
    NotSupported,      // no display to ask
    Occupied,          // its owner did not answer in time
    ConversionFailure, // the content could not be turned into a file list
    Unknown,           // anything else; the description says what
};

// A failure of `kind` with its sentence; `description` follows an Unknown one's text.
base::Error clipboard_failure(ClipboardFailure kind, std::string_view description = {});

// The clipboard's "text/uri-list" text; nothing when the clipboard holds nothing in that form
// (it is empty, or offers no file list); or a failure.
using UriListRead = base::Result<std::optional<std::string>>;

// How the clipboard is reached. The area's display hook (clipboard_display.hpp) registers it as
// managed state once the editor window exists; `read_uri_list` blocks the calling worker thread
// until the answer or a failure. Without it (the command harness has no display) the clipboard is
// not supported.
struct ClipboardSource {
    std::function<UriListRead()> read_uri_list;
};

// The local paths of an RFC 2483 URI list, in its order, duplicates kept: lines split at LF
// (a CR ending a line is dropped), only lines beginning with "file://", the rest
// percent-decoded ("%" and two hex digits; any other "%" stays), lines that do not decode to
// UTF-8 or decode to a NUL skipped. The host part is not recognised: "file://localhost/a" gives
// "localhost/a".
std::vector<std::string> parse_uri_list(std::string_view text);

// The extension of the path's file name (its last ordinary component): after the name's last
// ".", unless that dot is the name's first character; nothing when there is no such name.
std::optional<std::string_view> path_extension(std::string_view path);

// Same root or none and the same components in order; the file system is not asked.
bool same_path(std::string_view a, std::string_view b);

// The clipboard's file list; an empty list when it holds none; the failure's sentence otherwise.
// A null source is a clipboard this system cannot reach.
base::Result<std::vector<std::string>> clipboard_file_list(const ClipboardSource* source);

// The listed paths that carry an image extension and name an existing regular file (links
// followed), in the list's order and exactly as listed.
base::Result<std::vector<std::string>> list_image_files_task(const ClipboardSource* source);

// The bytes of `path` when the clipboard lists it and it names an image (a path holding a NUL
// never does): read through the path as asked, at most image_size_limit + 1 bytes. A listed path that is not
// a regular file (a folder, a FIFO, a device) is refused as not listed, without blocking.
base::Result<std::string> read_listed_image_task(const ClipboardSource* source, const std::string& path);

} // namespace vantle::files::clipboard
