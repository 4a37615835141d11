/*
 * Turns the shell's page-load and run-loop events into stops of the hosted programs and the nearby
 * announcement, and restarts the application by replacing its own process image. A load of the
 * editor page and the final exit take the same two steps and differ only in whether the MCP
 * sidecar is kept. A restart keeps the process id, so the new image inherits the old one's
 * children and any descriptor not marked close-on-exec. That is why descriptors are marked just
 * before the exec and inherited children are waited for at start-up.
 */
#include "app/run_events.hpp"

#include "base/files.hpp"
#include "base/process.hpp"
#include "host/host_processes.hpp"
#include "host/permission/permissions.hpp"
#include "network/nearby/announce.hpp"
#include "updates/appimage.hpp"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <sstream>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vantle::app {

namespace {

constexpr std::string_view EDITOR_LABEL = "main";
constexpr const char* SELF_EXECUTABLE = "/proc/self/exe";

void stop_programs(commands::Services& services, host::KeepMcp keep_mcp) {
    auto& state = services.state;
    host::stop_all_processes(host::HostApp{state.get<host::HostProcesses>(),
                                           state.get<host::permission::Permissions>(), services.events,
                                           services.runtime},
                             keep_mcp);
}

void end_announcement(commands::Services& services) {
    network::nearby::end_announcement(services.state.get<network::Nearby>());
}

} // namespace

void emit_menu_event(shell::App& app, std::string_view id) {
    app.emit("menu-event", nlohmann::json(std::string(id)));
}

bool is_editor_load(std::string_view label, shell::LoadPhase phase) {
    return phase == shell::LoadPhase::Started && label == EDITOR_LABEL;
}

void on_editor_page_load(commands::Services& services, std::string_view label, shell::LoadPhase phase) {
    if (!is_editor_load(label, phase))
        return;
    stop_programs(services, host::KeepMcp::yes);
    end_announcement(services);
}

void final_exit_steps(commands::Services& services) {
    stop_programs(services, host::KeepMcp::no);
    end_announcement(services);
}

void on_run_event(shell::App& app, commands::Services& services, shell::RunEvent& event) {
    switch (event.kind) {
    case shell::RunEvent::Kind::Exit:
        final_exit_steps(services);
        return;
    case shell::RunEvent::Kind::ExitRequested:
        if (!event.exit_request || event.exit_request->code())
            return;
        // With no window on the screen nobody could answer the "quit" event, so the exit is left
        // to go ahead.
        if (app.visible_windows().empty())
            return;
        event.exit_request->prevent();
        emit_menu_event(app, "quit");
        return;
    }
}

std::string restart_program() {
    // Inside an AppImage the executable link names the program in the mounted image, not the
    // AppImage file, so the file is preferred when there is one.
    if (auto appimage = updates::running_appimage())
        return appimage->string();
    return SELF_EXECUTABLE;
}

void mark_descriptors_cloexec() {
    // Marks rather than closes, so the descriptors keep working if the exec fails and the process
    // carries on. The range begins at 3 to leave the standard streams to the new image.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // Kernels before 5.11 know no such flag: mark what the process lists as open.
    auto entries = base::files::list_folder("/proc/self/fd");
    if (!entries)
        return;
    for (const auto& entry : *entries) {
        int fd = -1;
        auto [end, error] = std::from_chars(entry.name.data(), entry.name.data() + entry.name.size(), fd);
        // The whole name has to be a number: "12" gives 12, while "12a" stops early and is
        // skipped.
        if (error != std::errc() || end != entry.name.data() + entry.name.size() || fd <= 2)
            continue;
        // A descriptor listed a moment ago may be closed by now, for instance the one used for the
        // listing itself. The call then gives -1 and the entry is passed over.
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0)
            (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

void reap_inherited_children() {
    // The main thread's id equals the process id, so this path lists the main thread's children.
    const std::string self = std::to_string(::getpid());
    auto listed = base::files::read_regular_file("/proc/self/task/" + self + "/children", 1 << 20);
    if (!listed || listed->empty())
        return;
    std::vector<pid_t> children;
    std::istringstream in(*listed);
    for (pid_t pid = 0; in >> pid;)
        children.push_back(pid);
    try {
        // Our own children until we reap them, so waiting by pid cannot meet another process.
        std::thread([children] {
            // Each wait blocks until that child ends, hence the separate thread with its own copy
            // of the list. An interrupted wait is repeated; another error moves on to the next
            // child.
            for (pid_t pid : children)
                while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the zombies stay until the process ends.
    }
}

base::Error replace_process(const std::string& program) {
    mark_descriptors_cloexec();
    std::string name = program;
    // Only argv[0] gets the resolved path; the exec below still goes through the link. If the link
    // cannot be read, argv[0] stays the link's own name.
    if (program == SELF_EXECUTABLE) {
        std::error_code unreadable;
        auto target = std::filesystem::read_symlink(SELF_EXECUTABLE, unreadable);
        if (!unreadable)
            name = target.string();
    }
    char* argv[] = {name.data(), nullptr};
    ::execv(program.c_str(), argv);
    // Reached only when the exec failed. errno is saved first because formatting the message could
    // change it.
    int err = errno;
    return base::Error{fmt::format("Could not start {}: {}", program, base::process::os_error_text(err)),
                       err};
}

} // namespace vantle::app
