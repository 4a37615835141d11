// host_write on a real child: a line over the limit between two short ones, written to the
// harness kind, which judges lines without a session context.
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "host/host_write.hpp"
#include "host/lines.hpp"
#include "host/permission/permissions.hpp"
#include "support/no_events.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace vantle;
namespace process = base::process;

using test_support::NoEvents;

// Sends one block of three lines through host_write and checks both ends: the call must return an
// error for the middle line, yet the short lines on either side of it must still reach the child.
// The child copies its input to a file, which is compared byte for byte once it has ended.
TEST(HostWrite, ALineOverTheLimitIsLeftOutAndReported) {
    test_support::TempDir temp{"vantle-write"};
    std::string out = (temp.path / "out").string();
    process::SpawnOptions options;
    options.program = "/bin/sh";
    // The shell takes the argument after the script as $0, so the path needs no quoting inside the
    // script. With exec, cat replaces the shell, and the child handle waits for cat itself.
    options.argv = {"sh", "-c", "exec cat > \"$0\"", out};
    auto piped = process::spawn_piped(std::move(options));
    ASSERT_TRUE(piped.has_value());
    auto writer = host::spawn_stdin_writer({piped->child, std::move(piped->stdin_pipe)});
    ASSERT_TRUE(writer.has_value());

    host::HostProcesses registry;
    host::permission::Permissions permissions;
    NoEvents events;
    host::HostApp app{registry, permissions, events, base::runtime::Runtime::global()};
    {
        host::HostedProcess entry{std::move(*writer)};
        entry.kind = host::program_kind::Harness{};
        entry.child = piped->child;
        // The block ends before host_write is called, so the lock is not held during the write.
        std::lock_guard lock(registry.registry_lock);
        host::insert_process(registry.processes, 0, std::move(entry));
    }
    std::string data = "{\"method\":\"a\"}\n";
    // One byte more than the limit, so the smallest line that is too long; its line feed comes
    // with the next append.
    data.append(host::lines::line_limit + 1, 'x');
    data += "\n{\"method\":\"b\"}\n";
    auto written = host::host_write(app, 0, std::move(data));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "A message longer than 268435456 bytes was not sent.");

    // Closing its input ends cat, which has then written everything it got.
    {
        std::lock_guard lock(registry.registry_lock);
        // The writer was moved into this entry, so destroying the entry lets go of the child's
        // input.
        registry.processes.clear();
    }
    // 600 looks 50 ms apart give cat about 30 s; reading the file earlier could show only part of
    // it.
    for (int i = 0; i < 600; ++i) {
        auto ended = piped->child.try_wait();
        if (ended && *ended)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "{\"method\":\"a\"}\n{\"method\":\"b\"}\n");
}

} // namespace
