/*
 * Answers where a client's configuration lies, what it contains and how this program names itself
 * in it. Paths are built from a home folder and optional folder variables, both looked up through
 * the surroundings passed in. Failures of these steps become one error type whose sentence is
 * chosen by its kind, so callers can pass the message on as it is.
 */
#include "agents/connect/config.hpp"

#include "base/process.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle::agents::connect {

// The match is exact and case-sensitive: "Codex" gives nothing. These words and those of
// target_text must stay in step.
std::optional<AgentConfigTarget> target_from_text(std::string_view text) {
    if (text == "claude-desktop")
        return AgentConfigTarget::ClaudeDesktop;
    if (text == "codex")
        return AgentConfigTarget::Codex;
    return std::nullopt;
}

std::string_view target_text(AgentConfigTarget target) {
    return target == AgentConfigTarget::Codex ? "codex" : "claude-desktop";
}

ConfigFormat format_of(AgentConfigTarget target) {
    return target == AgentConfigTarget::Codex ? ConfigFormat::Toml : ConfigFormat::Json;
}

std::string_view format_name(ConfigFormat format) {
    return format == ConfigFormat::Toml ? "TOML" : "JSON";
}

namespace {

std::string sentence(AgentConfigError kind, std::string_view detail) {
    using Kind = AgentConfigError;
    // There is no default branch, so a compiler can warn when a new kind has no sentence. The
    // return after the switch serves a value outside the listed kinds.
    switch (kind) {
    case Kind::HomeMissing:
        return "Vantle could not find your home folder.";
    case Kind::OwnProgram:
        return "Vantle could not find its own program: " + std::string(detail);
    case Kind::TooLarge:
        return "The file is larger than a settings file should be.";
    case Kind::Changed:
        return "The file changed since the preview. Look at the change again.";
    case Kind::NotValid:
        return "The file is not valid " + std::string(detail) + ", so Vantle left it alone.";
    case Kind::OnlyOwnEntry:
        return "Vantle only adds its own server entry: " + std::string(detail);
    case Kind::Io:
        return std::string(detail);
    }
    return std::string(detail);
}

} // namespace

base::Error agent_config_error(AgentConfigError kind, std::string_view detail) {
    return base::Error::of(kind, sentence(kind, detail));
}

std::unexpected<base::Error> agent_config_failure(AgentConfigError kind, std::string_view detail) {
    return std::unexpected(agent_config_error(kind, detail));
}

namespace {

// Adds a slash only where one is missing, so "/srv/c" and "/srv/c/" both lead to
// "/srv/c/config.toml".
std::string join(std::string folder, std::string_view name) {
    if (!folder.ends_with('/'))
        folder += '/';
    folder += name;
    return folder;
}

} // namespace

std::optional<std::string> home_folder(const Surroundings& around) {
    // An empty account_home function means the real account database; calling it unset would
    // throw.
    return base::environment::home_folder(
        around.variable, around.account_home ? around.account_home : base::environment::account_home);
}

std::optional<std::string> folder_variable(const char* name, const Surroundings& around) {
    auto value = around.variable(name);
    // A relative value is refused because its meaning would depend on the working directory.
    if (!value || value->empty() || !value->starts_with('/') || !base::text::is_valid_utf8(*value))
        return std::nullopt;
    return value;
}

base::Result<std::string> config_path(AgentConfigTarget target, const Surroundings& around) {
    auto home = home_folder(around);
    if (!home)
        return agent_config_failure(AgentConfigError::HomeMissing);
    if (target == AgentConfigTarget::Codex) {
        // CODEX_HOME replaces the whole ".codex" folder, while XDG_CONFIG_HOME below replaces only
        // ".config" and keeps the "Claude" folder. With home /home/u and neither set, the files
        // are /home/u/.codex/config.toml and /home/u/.config/Claude/claude_desktop_config.json.
        if (auto codex_home = folder_variable("CODEX_HOME", around))
            return join(*codex_home, "config.toml");
        return join(join(*home, ".codex"), "config.toml");
    }
    if (auto config_home = folder_variable("XDG_CONFIG_HOME", around))
        return join(join(*config_home, "Claude"), "claude_desktop_config.json");
    return join(join(join(*home, ".config"), "Claude"), "claude_desktop_config.json");
}

base::Result<std::optional<std::string>> read_config_text(const std::string& path) {
    auto read = base::files::read_regular_file(
        path, {.limit = config_text_limit, .final_link = base::files::FinalLink::Follow});
    if (!read) {
        // A missing file is a success without text, which differs from an empty file, whose text
        // is an empty string.
        if (read.error().sys_errno == ENOENT)
            return std::optional<std::string>();
        if (base::files::is_too_large(read.error()))
            return agent_config_failure(AgentConfigError::TooLarge);
        return agent_config_failure(AgentConfigError::Io, read.error().message);
    }
    if (!base::text::is_valid_utf8(*read))
        return agent_config_failure(AgentConfigError::NotValid, "text");
    return std::optional<std::string>(std::move(*read));
}

namespace {

bool lies_under(std::string_view path, std::string_view folder) {
    // Trailing slashes go first, since the test below expects the separator right after the
    // folder. With "/tmp/m", the path "/tmp/m/bin" lies under it but "/tmp/m2/bin" does not,
    // because the next character is '2'.
    while (folder.size() > 1 && folder.ends_with('/'))
        folder.remove_suffix(1);
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

} // namespace

base::Result<std::string> own_executable(const Surroundings& around) {
    std::string target(PATH_MAX, '\0');
    for (;;) {
        // readlink adds no terminating zero and cuts a long path silently. A count equal to the
        // buffer size may therefore be a cut path, so the buffer doubles and the call is repeated;
        // a smaller count is the full length.
        ssize_t n = ::readlink("/proc/self/exe", target.data(), target.size());
        if (n < 0) {
            // Saved at once, because later calls may overwrite errno.
            int err = errno;
            auto error = agent_config_error(AgentConfigError::OwnProgram, base::process::os_error_text(err));
            error.sys_errno = err;
            return std::unexpected(std::move(error));
        }
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            break;
        }
        target.resize(target.size() * 2);
    }
    // An AppImage runs from a mount that vanishes at exit; an entry naming a path inside it
    // would be broken for every later start, so the entry names the image.
    auto image = around.variable("APPIMAGE");
    // The variables alone prove nothing, as a program started from some other AppImage inherits
    // them. The image is used only when this program runs from inside that mount and the image is
    // a regular file.
    auto mount = around.variable("APPDIR");
    struct stat st;
    if (image && mount && image->starts_with('/') && mount->starts_with('/') && lies_under(target, *mount) &&
        ::stat(image->c_str(), &st) == 0 && S_ISREG(st.st_mode))
        target = *image;
    return base::text::utf8_lossy(target);
}

std::vector<std::string> launcher_args(std::optional<uint16_t> port) {
    // Port 0 counts as no port: 0 gives ["mcp"], 8080 gives ["mcp", "--port", "8080"].
    if (!port || *port == 0)
        return {"mcp"};
    return {"mcp", "--port", std::to_string(*port)};
}

} // namespace vantle::agents::connect
