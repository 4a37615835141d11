#include "agents/lookup/npm.hpp"

#include "agents/lookup/program.hpp"
#include "base/child_environment.hpp"
#include "base/environment.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "context/generated_tables.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle::agents::lookup {

namespace {

// npm prints one short line; more than this is not a prefix.
constexpr size_t output_limit = 64 * 1024;
constexpr int poll_interval_ms = 25;

bool lies_at_or_below(std::string_view folder, std::string_view deny) {
    auto folder_parts = base::path::components(folder);
    auto deny_parts = base::path::components(deny);
    if (deny_parts.empty() || deny_parts.size() > folder_parts.size())
        return false;
    for (size_t i = 0; i < deny_parts.size(); ++i)
        if (deny_parts[i] != folder_parts[i])
            return false;
    return true;
}

// Reads what is in the pipe now, without waiting; false once it has ended or failed.
bool drain(int fd, std::string& into, bool& failed) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer,
                        std::min(static_cast<size_t>(n), output_limit - std::min(output_limit, into.size())));
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        failed = true;
        return false;
    }
}

// npm's standard output once it has ended, or nothing at the deadline, on a read failure or
// when the system cannot tell whether it ended. A process npm left behind may hold the pipe
// open for ever, so after npm's end only what the pipe holds is read; then its whole group is
// killed, while npm is still unreaped and its group number cannot be reused, and npm is reaped.
std::optional<std::string> run_to_end(base::process::Child& child) {
    base::UniqueFd out = std::move(child.stdout_pipe());
    auto deadline = std::chrono::steady_clock::now() + npm_prefix_limit;
    std::string output;
    bool failed = false;
    bool open = out.get() >= 0;
    for (;;) {
        bool ended = false;
        if (child.pidfd() >= 0) {
            pollfd end{child.pidfd(), POLLIN, 0};
            ended = ::poll(&end, 1, 0) > 0;
        } else {
            auto status = child.try_wait();
            if (!status)
                return std::nullopt;
            ended = status->has_value();
        }
        if (ended)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            (void)child.signal_group(SIGKILL);
            (void)child.signal(SIGKILL);
            out.reset();
            (void)child.wait();
            return std::nullopt;
        }
        // Woken early by output, so a chatty npm never stalls on a full pipe.
        pollfd fds[1] = {{out.get(), POLLIN, 0}};
        ::poll(fds, open ? 1 : 0, poll_interval_ms);
        if (open)
            open = drain(out.get(), output, failed);
    }
    if (open)
        drain(out.get(), output, failed);
    out.reset();
    (void)child.signal_group(SIGKILL);
    if (!child.try_wait())
        return std::nullopt;
    if (failed)
        return std::nullopt;
    return output;
}

} // namespace

std::optional<std::string> prefix_from_output(std::string_view output) {
    if (output.empty() || !base::text::is_valid_utf8(output))
        return std::nullopt;
    auto line = output.substr(0, output.find('\n'));
    if (line.size() < output.size() && line.ends_with('\r'))
        line.remove_suffix(1);
    auto trimmed = base::text::trim(line);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> npm_global_prefix(const std::string& npm, std::string_view search) {
    base::process::SpawnOptions options;
    options.program = npm;
    options.argv = {npm, "prefix", "--global"};
    base::child_environment::apply_clean(options);
    options.environment["PATH"] = std::string(search);
    options.stdin_mode = base::process::Stdio::Null;
    options.stdout_mode = base::process::Stdio::Pipe;
    options.stderr_mode = base::process::Stdio::Null;
    // A group of its own, so that the kill at the deadline also takes whatever npm started,
    // and a child it left behind holding the pipe cannot keep us reading.
    options.group = base::process::ProcessGroup::Own;
    auto child = base::process::spawn(options);
    if (!child)
        return std::nullopt;
    auto output = run_to_end(*child);
    if (!output)
        return std::nullopt;
    return prefix_from_output(*output);
}

std::optional<std::string> npm_global_bin(std::string_view prefix) {
    auto folder = join_path(prefix, "bin");
    if (folder.empty() || !folder.starts_with('/'))
        return std::nullopt;
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    for (auto part : base::path::components(folder))
        if (part != "/" && part != "." && part != ".." && part.starts_with('.'))
            return folder;
    for (const auto& deny : denied_scope_paths())
        if (lies_at_or_below(folder, deny))
            return folder;
    return std::nullopt;
}

std::vector<std::string> deny_paths_from(std::string_view capability, const std::optional<std::string>& home,
                                         const base::environment::Lookup& variable) {
    std::vector<std::string> paths;
    auto document = nlohmann::json::parse(capability, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return paths;
    auto permissions = document.find("permissions");
    if (permissions == document.end() || !permissions->is_array())
        return paths;
    for (const auto& permission : *permissions) {
        if (!permission.is_object())
            continue;
        auto identifier = permission.find("identifier");
        auto deny = permission.find("deny");
        if (identifier == permission.end() || *identifier != "fs:scope" || deny == permission.end() ||
            !deny->is_array())
            continue;
        for (const auto& entry : *deny) {
            if (!entry.is_object())
                continue;
            auto path = entry.find("path");
            if (path == entry.end() || !path->is_string())
                continue;
            const auto& text = path->get_ref<const std::string&>();
            if (text.ends_with("/**"))
                continue;
            auto slash = text.find('/');
            if (slash == std::string::npos || slash == 0 || !text.starts_with('$')) {
                paths.push_back(text);
                continue;
            }
            auto name = std::string_view(text).substr(0, slash);
            auto rest = std::string_view(text).substr(slash + 1);
            std::optional<std::string> root;
            if (name == "$HOME")
                root = home;
            else if (name == "$DATA")
                root = variable("APPDATA");
            else if (name == "$LOCALDATA")
                root = variable("LOCALAPPDATA");
            if (root)
                paths.push_back(join_path(*root, rest));
        }
    }
    return paths;
}

const std::vector<std::string>& denied_scope_paths() {
    // Built once: later changes of HOME or APPDATA do not change what the scope denied.
    static const std::vector<std::string> paths =
        deny_paths_from(context::tables::default_capability_text, base::environment::home_folder(),
                        base::environment::process_lookup);
    return paths;
}

} // namespace vantle::agents::lookup
