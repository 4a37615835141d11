// The shell's single instance, byte for byte: a later launch's arguments (spaces, bytes that are
// not UTF-8, "-", "--" and what GApplication would read as its own options) and its working
// folder reach the first instance exactly as they were given, and the later launch ends with 0.
// The bus is a real dbus-daemon of this test's own.

#include "base/process.hpp"
#include "shell/app/app.hpp"
#include "support/isolated_home.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <poll.h>

namespace {

std::string bin(const std::string& name) {
    return std::string(VANTLE_BIN_DIR) + "/" + name;
}

// Starts a dbus-daemon and points this process at it; the daemon ends with the test.
struct OwnBus {
    // Stays empty when the daemon could not be started, which the test asserts before it goes on.
    std::optional<base::process::Child> daemon;
    OwnBus() {
        base::process::SpawnOptions options;
        options.program = "/usr/bin/dbus-daemon";
        // With --nofork the daemon stays this process's own child, and --print-address=1 writes
        // its address to standard output, the pipe read below.
        options.argv = {options.program, "--session", "--nofork", "--print-address=1"};
        options.stdin_mode = base::process::Stdio::Null;
        options.stdout_mode = base::process::Stdio::Pipe;
        auto child = base::process::spawn(options);
        if (!child)
            return;
        daemon.emplace(std::move(*child));
        std::string out;
        // About a minute at most. The address is complete only at the line break and may arrive in
        // pieces, so the text is gathered across reads.
        for (int i = 0; i < 600 && out.find('\n') == std::string::npos; ++i) {
            pollfd fd{daemon->stdout_pipe().get(), POLLIN, 0};
            ::poll(&fd, 1, 100);
            // Stops on a read error as well as at the end of the pipe, since no more of the
            // address can come then.
            if (auto end = base::process::read_available(fd.fd, out); !end || *end)
                break;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", out.substr(0, out.find('\n')).c_str(), 1);
    }
};

} // namespace

TEST(ShellSingleInstance, ALaterLaunchArrivesByteForByte) {
    test_support::IsolatedHome home("vantle-handover-home");
    home.apply();
    // Has to come before GTK and the application start, because they take the bus address from the
    // environment.
    OwnBus bus;
    ASSERT_TRUE(bus.daemon);
    test_support::TempDir folder("vantle-sender \xff folder");
    // The pid keeps the ids of runs at the same time apart.
    const std::string id = "com.example.handover.p" + std::to_string(::getpid());
    ::setenv("VANTLE_TEST_APP_ID", id.c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    // The program name is part of the list, because the first instance is expected to receive the
    // whole argument vector. The empty last argument must survive too.
    const std::vector<std::string> later = {
        bin("vantle-handover-sender"), "a b.fig", "\xff\xfe.fig", "-", "--",
        "--gapplication-service",      "-x",      "--help",       ""};
    std::vector<std::string> received;
    std::string received_folder;
    int launches = 0;
    std::optional<base::process::Child> sender;
    bool timed_out = false;

    shell::AppOptions options;
    options.app_id = id;
    options.paths = shell::Paths::resolve(id);
    options.single_instance = true;
    // Starting the sender from here leaves the first place to this process; started before run, it
    // could claim the id itself.
    options.setup = [&](shell::App&) -> base::Result<void> {
        base::process::SpawnOptions spawn;
        spawn.program = later.front();
        spawn.argv = later;
        spawn.working_folder = folder.path.string();
        spawn.stdin_mode = base::process::Stdio::Null;
        auto child = base::process::spawn(spawn);
        if (!child)
            return std::unexpected(child.error());
        // Moved out of the callback so that the exit status can still be awaited after run has
        // returned.
        sender.emplace(std::move(*child));
        return {};
    };
    // Asking for the exit here is what ends run with 0 in the good case.
    options.on_second_launch = [&](shell::App& app, std::vector<std::string> arguments, std::string working) {
        ++launches;
        received = std::move(arguments);
        received_folder = std::move(working);
        app.request_exit(0);
    };
    shell::App app(std::move(options));
    shell::ManagedState state;
    app.set_state(state);
    struct Watchdog {
        // GLib takes a plain function pointer, so the callback cannot capture and reaches the flag
        // and the application through this struct.
        bool* fired;
        shell::App* app;
    } watchdog{&timed_out, &app};
    guint timer = g_timeout_add_seconds(
        90,
        +[](gpointer w) {
            auto* dog = static_cast<Watchdog*>(w);
            *dog->fired = true;
            // A code other than 0 keeps this end apart from the normal one.
            dog->app->request_exit(3);
            return G_SOURCE_REMOVE;
        },
        &watchdog);
    char program[] = "first";
    char* argv[] = {program, nullptr};
    int code = app.run(1, argv);
    // A timer that fired has removed itself, and GLib complains about removing an unknown source.
    if (!timed_out)
        g_source_remove(timer);

    ASSERT_FALSE(timed_out) << "the later launch never arrived";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(received, later);
    EXPECT_EQ(received_folder, folder.path.string());
    ASSERT_TRUE(sender);
    auto status = sender->wait_for(std::chrono::seconds(90));
    // Two layers are checked before the code is read: the wait itself may fail, or it may bring no
    // status in time.
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->code, 0) << (*status)->describe();
}
