#pragma once
// Launch arguments and link announcements: design files named on a command line are granted to
// the editor and queued as open requests; links of the application's schemes go to the router.

#include "base/url.hpp"
#include "launch/sink.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::launch {

// The canonical paths of the arguments that name existing regular design files (extension fig,
// jam, stq, dio, mmd, deck, vantle, sketch, drawio or mermaid, read from the canonical path, any
// letter case), in argument order. Options (a leading "-") are skipped; relative paths are read
// against `working_folder`; a file address (no host or "localhost", path from "/") names its
// percent-decoded path. Anything else is skipped without a message.
std::vector<std::filesystem::path> collect_launch_arguments(std::vector<std::string> arguments,
                                                            const std::filesystem::path& working_folder);

// Grants every path to the editor (a failed grant is ignored) and queues one OpenRequest per
// path, then delivers them with deliver_pending_open.
void queue_file_arguments(const LaunchContext& app, const std::vector<std::filesystem::path>& paths);

// The arguments that parse as absolute addresses of the schemes "vantle", "korvelan" or
// "glassriver" with a host, in order.
std::vector<base::url::Url> link_arguments(const std::vector<std::string>& arguments);

// The link a later launch announces through the deep-link road: the argument list (program path
// first) holds exactly one argument after the program path, and it is an address of one of the
// three schemes. That launch's links are routed by the announcement, so the hand-over must not
// route them a second time.
std::optional<std::string> announced_link(const std::vector<std::string>& arguments);

// The listener of "deep-link://new-url": `payload` must be a JSON array of strings (JSON
// white space only, nothing after it), each an absolute address; then the whole list is routed.
// Anything else is ignored without a message.
void on_open_url(const LaunchContext& app, std::string_view payload);

} // namespace vantle::launch
