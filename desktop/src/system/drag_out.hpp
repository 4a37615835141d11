#pragma once
// Dragging a file out of the editor window: the file is written into the "drag-out" folder of
// the application cache folder, then a native drag of it starts from the calling window.

#include "base/error.hpp"
#include "base/runtime.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::system::drag_out {

// The kinds of failure of a drag out, carried by base::Error.
enum class DragOutError { RawBody, PlainName, PictureLength, Io, Shell, NotStarted };

// The failure of that kind with its sentence; `detail` is the I/O or shell error's text, or what
// kept the drag from starting.
base::Error drag_out_error(DragOutError kind, std::string_view detail = {});

using DragOutcome = base::Result<void>;

// The work for the main thread. Dropped unrun, its sender closes the channel, which the waiting
// command reads as "the window closed".
struct DragJob {
    std::string label; // the calling web view's window
    std::string path;  // the written file
    std::string picture;
    base::runtime::oneshot::Sender<DragOutcome> outcome;
};

// How a drag reaches the windows; the area's display hook (display.hpp) registers it once the
// editor window exists. `start` hands the job to the main thread and returns at once; false when
// the main thread cannot be reached.
struct DragOut {
    std::function<bool(DragJob)> start;
};

// The text after the last "/" or "\", without control characters and "*:<>?|, trimmed of spaces
// and leading dots; nothing when that leaves nothing.
std::optional<std::string> clean_file_name(std::string_view header);

// Deletes the regular files in `folder` (links to them included, never their targets; folders
// stay), creates the folder, and writes `bytes` into `folder`/`name`.
base::Result<std::filesystem::path> write_drag_file(const std::filesystem::path& folder,
                                                    const std::string& name, std::string_view bytes);

// The whole command after the body check: the name, the picture length (nothing when the
// header is missing or no number), the file, the drag and its outcome. `drag_out` is null when
// no window can be reached (the command harness).
DragOutcome drag_out_file(std::string_view body, std::optional<std::string_view> file_name,
                          std::optional<uint64_t> picture_length, const std::string& cache_dir,
                          const std::string& label, const DragOut* drag_out);

} // namespace vantle::system::drag_out
