/*
 * Sorts a launch's arguments into design files and links and sends each kind on its way. Files are
 * resolved against the disk, granted through the sink and delivered as open requests; links are
 * parsed and left to the router. The file and link readers each go over the whole argument list
 * and skip what they do not recognise, so neither depends on the other having run.
 */
#include "launch/arguments.hpp"

#include "base/text.hpp"
#include "launch/route.hpp"
#include "shell/platform/unicode.hpp"

#include <array>
#include <system_error>

namespace vantle::launch {

using base::url::Url;

namespace {

constexpr std::array<std::string_view, 10> design_extensions = {
    "fig", "jam", "stq", "dio", "mmd", "deck", "vantle", "sketch", "drawio", "mermaid"};

// The local path a file address names: its path with each segment percent-decoded. nullopt when
// the argument is no such address.
std::optional<std::string> address_path(const std::string& argument) {
    auto url = Url::parse(argument);
    if (!url || !url->path().starts_with('/'))
        return std::nullopt;
    if (url->host() && !url->host()->empty() && *url->host() != "localhost")
        return std::nullopt;
    std::string path;
    // The leading slash is dropped before splitting, or an empty first segment would double it.
    // The path "/home/a/My%20Plan.fig" splits into "home", "a" and "My%20Plan.fig" and comes back
    // as "/home/a/My Plan.fig".
    for (std::string_view segment : base::text::split(std::string_view(url->path()).substr(1), '/')) {
        path += '/';
        path += base::url::percent_decode(segment);
    }
    return path;
}

// The extension of the file name, lower-cased by Unicode rules; empty when the name has none.
std::string lowered_extension(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    auto dot = name.rfind('.');
    // A dot in front only marks a hidden file, so ".fig" has no extension, while "plan.old.fig"
    // gives "fig".
    if (dot == std::string::npos || dot == 0)
        return {};
    std::string extension = base::text::utf8_lossy(std::string_view(name).substr(dot + 1));
    return shell::utf8_lowercase(extension);
}

bool is_design_extension(std::string_view extension) {
    for (auto accepted : design_extensions)
        if (extension == accepted)
            return true;
    return false;
}

} // namespace

std::vector<std::filesystem::path> collect_launch_arguments(std::vector<std::string> arguments,
                                                            const std::filesystem::path& working_folder) {
    std::vector<std::filesystem::path> result;
    for (std::string& argument : arguments) {
        if (argument.starts_with('-'))
            continue;
        std::filesystem::path candidate;
        if (auto local = address_path(argument))
            candidate = std::move(*local);
        else if (argument.starts_with('/'))
            candidate = std::move(argument);
        else
            candidate = working_folder / argument;
        // A NUL byte would cut the path short at the system call and name another file.
        if (candidate.native().find('\0') != std::string::npos)
            continue;
        std::error_code error;
        // Resolving fails for a path that does not exist, and it follows symbolic links. The
        // extension test below therefore sees the target: a link "plan.fig" to "notes.txt" is
        // skipped.
        std::filesystem::path canonical = std::filesystem::canonical(candidate, error);
        if (error || !std::filesystem::is_regular_file(canonical, error) || error)
            continue;
        if (!is_design_extension(lowered_extension(canonical)))
            continue;
        result.push_back(std::move(canonical));
    }
    return result;
}

void queue_file_arguments(const LaunchContext& app, const std::vector<std::filesystem::path>& paths) {
    std::vector<OpenRequest> requests;
    requests.reserve(paths.size());
    for (const auto& path : paths) {
        // Every grant is made before any request is delivered, so the editor never takes a request
        // whose file has not yet been through the sink.
        app.sink.allow_file(path);
        requests.push_back(OpenRequest{base::text::utf8_lossy(path.native()), std::nullopt, false});
    }
    deliver_pending_open(app, std::move(requests));
}

std::vector<Url> link_arguments(const std::vector<std::string>& arguments) {
    std::vector<Url> links;
    for (const auto& argument : arguments) {
        auto url = Url::parse(argument);
        if (url && is_launch_scheme(url->scheme()) && url->host())
            links.push_back(std::move(*url));
    }
    return links;
}

std::optional<std::string> announced_link(const std::vector<std::string>& arguments) {
    // The program path counts as the first argument, so a size of two means one real argument. A
    // link accompanied by a file gives nullopt and is left to link_arguments.
    if (arguments.size() != 2)
        return std::nullopt;
    auto url = Url::parse(arguments[1]);
    if (!url || !is_launch_scheme(url->scheme()))
        return std::nullopt;
    return arguments[1];
}

void on_open_url(const LaunchContext& app, std::string_view payload) {
    // With exceptions switched off, malformed text gives a discarded value instead of throwing
    // into the event listener.
    auto json = nlohmann::json::parse(payload, nullptr, false);
    if (json.is_discarded() || !json.is_array())
        return;
    // Links are gathered before any is routed, so one bad item at the end keeps the earlier ones
    // from being routed too.
    std::vector<Url> links;
    for (const auto& item : json) {
        if (!item.is_string())
            return;
        auto url = Url::parse(item.get<std::string>());
        if (!url)
            return;
        links.push_back(std::move(*url));
    }
    route_launch_urls(app, links);
}

} // namespace vantle::launch
