/*
 * Makes the desktop open this application for its link schemes, and remembers the link a launch
 * came with. register_all builds the entry text, writes it under the data folder and then runs
 * xdg-mime once per scheme; the other free functions supply its inputs, namely the schemes, the
 * program path, the data folder and the tool. DeepLink keeps the current link behind a lock, and
 * take_launch replaces it only when announced_link accepts the arguments.
 */
#include "launch/deep_link.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/search_path.hpp"
#include "base/text.hpp"
#include "launch/arguments.hpp"
#include "launch/child_env.hpp"
#include "launch/search_path.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

namespace vantle::launch {

namespace {

// xdg-mime is a shell script that asks the desktop; it should end within seconds.
constexpr auto XDG_MIME_LIMIT = std::chrono::seconds(60);

} // namespace

std::vector<std::string> configured_schemes(const nlohmann::json& plugin_config) {
    std::vector<std::string> schemes;
    if (!plugin_config.is_object())
        return schemes;
    auto desktop = plugin_config.find("desktop");
    if (desktop == plugin_config.end() || !desktop->is_object())
        return schemes;
    auto list = desktop->find("schemes");
    if (list == desktop->end())
        return schemes;
    // Array items that are not text are passed over and the rest kept: ["vantle", 7, "korvelan"]
    // gives two schemes.
    if (list->is_string())
        schemes.push_back(list->get<std::string>());
    else if (list->is_array())
        for (const auto& scheme : *list)
            if (scheme.is_string())
                schemes.push_back(scheme.get<std::string>());
    return schemes;
}

std::optional<std::string> desktop_exec_argument(std::string_view argument) {
    if (!base::text::is_valid_utf8(argument) || argument.find('\0') != std::string_view::npos)
        return std::nullopt;
    // First the quoting rule of the Exec key...
    std::string quoted = "\"";
    // The two passes must stay in this order, because a reader undoes them in reverse. The path
    // /opt/a$b becomes "/opt/a\$b" here and "/opt/a\\$b" in the second pass; a single backslash in
    // the path ends up as four. The percent sign is doubled so that it is not read as a field code
    // such as %u.
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // ...then the escapes of every string value, which a reader undoes first.
    std::string value;
    for (char c : quoted) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        default:
            value += c;
        }
    }
    return value;
}

base::Result<std::string> desktop_entry_text(const DesktopEntry& entry) {
    auto program = desktop_exec_argument(entry.program);
    if (!program)
        return base::fail("the program's path cannot be written in a desktop entry: " +
                          base::text::quote(entry.program));
    std::string name;
    // A line break in the name would end the Name line and let the remainder be read as a new key,
    // so it becomes a space.
    for (char c : base::text::utf8_lossy(entry.name))
        name += (c == '\n' || c == '\r') ? ' ' : c;
    std::string mime;
    for (const auto& scheme : entry.schemes)
        mime += "x-scheme-handler/" + scheme + ";";
    // The %u stands outside the quoted program because it is a field code: the desktop puts one
    // link in its place. A launch started that way has the program path and one link, which is the
    // shape announced_link looks for.
    return fmt::format("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name={}\n"
                       "Exec={} %u\n"
                       "Terminal=false\n"
                       "NoDisplay=true\n"
                       "MimeType={}\n",
                       name, *program, mime);
}

std::string launch_program_path() {
    // Inside an AppImage, /proc/self/exe points into a temporary mount that disappears when the
    // program ends, so the image file itself has to be named. The result is empty when neither
    // source gives a path.
    if (const char* image = std::getenv("APPIMAGE"); image && image[0] == '/')
        return image;
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.string();
}

std::optional<std::string> data_home() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        return std::string(data);
    if (auto home = home_folder())
        return *home + "/.local/share";
    return std::nullopt;
}

std::optional<std::string> find_program(std::string_view name, std::string_view search_path) {
    return base::search_path::find(name, search_path, base::search_path::Entries::absolute);
}

base::Result<void> register_all(const DesktopEntry& entry, const std::string& data_home) {
    const std::string file_name = entry.identifier + ".desktop";
    // The text is made before the disk is touched, so a program path that cannot be written leaves
    // any existing entry as it was.
    const std::string text = TRY(desktop_entry_text(entry));
    const std::string folder = data_home + "/applications";
    const std::string path = folder + "/" + file_name;

    // A failed read counts as changed text, so a missing entry is written by the same branch as an
    // outdated one.
    auto existing = base::files::read_regular_file(path, 1 << 20);
    if (!existing || *existing != text) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return base::fail(fmt::format("could not create {}: {}", folder, error.message()));
        TRY(base::files::replace_file(path, text));
    }

    // This part runs even when the entry was already up to date, since the defaults are kept apart
    // from it. It comes after the write because xdg-mime is given the entry by file name.
    auto xdg_mime = find_program("xdg-mime", search_path());
    if (!xdg_mime)
        return base::fail("xdg-mime was not found on PATH");
    for (const auto& scheme : entry.schemes) {
        const std::string type = "x-scheme-handler/" + scheme;
        base::process::SpawnOptions options;
        options.program = *xdg_mime;
        options.argv = {*xdg_mime, "default", file_name, type};
        options.stdin_mode = base::process::Stdio::Null;
        // xdg-mime is a program of the host system, so it must not inherit settings meant for the
        // AppImage's own contents.
        apply_clean_child_environment(options);
        auto ran = base::process::run_collect(std::move(options), XDG_MIME_LIMIT, 64 << 10);
        // Each failure return below leaves the schemes already handled registered and the later
        // ones untried.
        if (!ran)
            return base::fail(fmt::format("xdg-mime could not be started: {}", ran.error().message));
        if (ran->timed_out)
            return base::fail(fmt::format("xdg-mime default {} did not finish", type));
        if (!ran->status.success()) {
            std::string said(base::text::trim(base::text::utf8_lossy(ran->err)));
            return base::fail(fmt::format("xdg-mime default {} ended with {}{}{}", type,
                                          ran->status.describe(), said.empty() ? "" : ": ", said));
        }
    }
    return {};
}

std::optional<std::string> DeepLink::take_launch(const std::vector<std::string>& arguments) {
    auto link = announced_link(arguments);
    if (link) {
        // The arguments are parsed before the lock is taken, so readers of the current link wait
        // only for the assignment.
        std::lock_guard lock(m_mutex);
        m_current = link;
    }
    return link;
}

} // namespace vantle::launch
