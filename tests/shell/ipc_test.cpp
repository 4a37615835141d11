// The command channel's rules without a display: origins, who may call, the scripts that carry
// messages to pages, replies, and the main-thread queue's order.
#include "shell/app/main_queue.hpp"
#include "shell/channel/ipc.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <thread>

using namespace shell;

// A blob URI has the origin of the address inside it, and a port stays part of the origin.
// Addresses without a host of their own, the empty string and text that is no URI all give the
// string "null", which can never equal our origin.
TEST(Ipc, OriginOf) {
    struct Case {
        const char* uri;
        const char* origin;
    } cases[] = {
        {"vantle-app://localhost/index.html", "vantle-app://localhost"},
        {"vantle-app://localhost", "vantle-app://localhost"},
        {"blob:vantle-app://localhost/5d2c", "vantle-app://localhost"},
        {"http://127.0.0.1:8080/x?y#z", "http://127.0.0.1:8080"},
        {"https://example.com/", "https://example.com"},
        {"vantle-app://evil.example/index.html", "vantle-app://evil.example"},
        {"about:srcdoc", "null"},
        {"about:blank", "null"},
        {"data:text/html,<script>x</script>", "null"},
        {"", "null"},
        {"not a uri", "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ipc::origin_of(c.uri), c.origin) << c.uri;
}

// The name is percent-decoded after the prefix is cut off: %3A becomes a colon and %7C a bar. An
// empty name, a path outside the prefix and a name that decodes to contain a zero byte give no
// command.
TEST(Ipc, CommandOfPath) {
    EXPECT_EQ(ipc::command_of_path("/__ipc__/git_status"), "git_status");
    EXPECT_EQ(ipc::command_of_path("/__ipc__/plugin%3Afs%7Cread_file"), "plugin:fs|read_file");
    EXPECT_EQ(ipc::command_of_path("/__ipc__/"), std::nullopt);
    EXPECT_EQ(ipc::command_of_path("/index.html"), std::nullopt);
    EXPECT_EQ(ipc::command_of_path("/__ipc__/bad%00name"), std::nullopt);
}

// Admission needs four things at once: a granted bridge, a view still on our origin, a referrer
// whose origin is ours, and the view's own token. A missing referrer or token counts as a wrong
// one. The refusal names the command but not which condition failed.
TEST(Ipc, WhoMayCall) {
    const std::string own = "vantle-app://localhost";
    struct Case {
        const char* what;
        ipc::Bridge bridge;
        const char* view_uri;
        std::optional<std::string_view> referer;
        std::optional<std::string_view> token;
        bool admitted;
    } cases[] = {
        {"our page", ipc::Bridge::Granted, "vantle-app://localhost/index.html",
         "vantle-app://localhost/index.html", "t0k", true},
        {"our blob frame", ipc::Bridge::Granted, "vantle-app://localhost/index.html",
         "blob:vantle-app://localhost/1", "t0k", true},
        {"view without bridge", ipc::Bridge::None, "vantle-app://localhost/index.html",
         "vantle-app://localhost/index.html", "t0k", false},
        {"view navigated away", ipc::Bridge::Granted, "https://example.com/",
         "vantle-app://localhost/index.html", "t0k", false},
        {"sandboxed frame", ipc::Bridge::Granted, "vantle-app://localhost/index.html", "about:srcdoc", "t0k",
         false},
        {"data frame", ipc::Bridge::Granted, "vantle-app://localhost/index.html", "data:text/html,x",
         std::nullopt, false},
        {"remote frame", ipc::Bridge::Granted, "vantle-app://localhost/index.html", "http://127.0.0.1:9/",
         "t0k", false},
        {"no referrer", ipc::Bridge::Granted, "vantle-app://localhost/index.html", std::nullopt, "t0k",
         false},
        {"wrong token", ipc::Bridge::Granted, "vantle-app://localhost/index.html", "vantle-app://localhost/",
         "guess", false},
        {"no token", ipc::Bridge::Granted, "vantle-app://localhost/index.html", "vantle-app://localhost/",
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        ipc::CallSource source{c.bridge, c.view_uri, c.referer, c.token, "t0k", own};
        auto refusal = ipc::refuse_call("git_status", source);
        EXPECT_EQ(!refusal, c.admitted) << c.what;
        if (refusal) {
            EXPECT_EQ(*refusal, "Command git_status not allowed from this page");
        }
    }
    // Both tokens are empty here, so they compare equal; the refusal has to come from a separate
    // check for an empty token.
    ipc::CallSource empty_token{
        ipc::Bridge::Granted, "vantle-app://localhost/", "vantle-app://localhost/", "", "", own};
    EXPECT_TRUE(ipc::refuse_call("x", empty_token)) << "a view whose token could not be made admits nothing";
}

TEST(Ipc, DeliverScriptEmbedsValuesAsJson) {
    std::vector<ipc::PageMessage> batch = {
        {ipc::PageMessage::Kind::Channel, 7, R"({"a":"</script>\u2028"})"},
        {ipc::PageMessage::Kind::ChannelBytes, 8, std::string("\x00\xff", 2)},
        {ipc::PageMessage::Kind::ChannelEnd, 8, {}},
    };
    EXPECT_EQ(ipc::deliver_script(batch),
              "window.__SHELL_IPC__&&window.__SHELL_IPC__.deliver(["
              R"(["c",7,{"a":"</script>\u2028"}],["b",8,"AP8="],["e",8,null]]);)");
}

// The quote inside the token must come out escaped, or it would end the string literal early. The
// last two checks make sure no placeholder is left anywhere in the script.
TEST(Ipc, BridgeScriptCarriesTokenAndOriginAsStrings) {
    std::string script = ipc::bridge_script("ab\"c", "vantle-app://localhost");
    EXPECT_NE(script.find(R"(const token = "ab\"c";)"), std::string::npos);
    EXPECT_NE(script.find(R"(const origin = "vantle-app://localhost";)"), std::string::npos);
    EXPECT_EQ(script.find("__TOKEN__"), std::string::npos);
    EXPECT_EQ(script.find("__ORIGIN__"), std::string::npos);
}

// An error body is already JSON text and goes out unchanged with status 400. The byte body is
// built with an explicit length because its first byte is zero, which would otherwise end the
// string at once.
TEST(Ipc, HttpReplies) {
    auto json = ipc::http_reply({CommandReply::Kind::Json, "{\"a\":1}"});
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.content_type, "application/json");
    auto bytes = ipc::http_reply({CommandReply::Kind::Bytes, std::string("\0\1", 2)});
    EXPECT_EQ(bytes.content_type, "application/octet-stream");
    EXPECT_EQ(bytes.body.size(), 2u);
    auto error = ipc::http_reply({CommandReply::Kind::Error, "\"no\""});
    EXPECT_EQ(error.status, 400);
    EXPECT_EQ(error.body, "\"no\"");
}

// Runs the loop until something quits it; after a minute the test fails and the loop ends.
void run_with_watchdog(GMainLoop* loop) {
    // Lives on this stack frame, which is fine because the timeout has either fired or been
    // removed before the function returns.
    struct Watch {
        GMainLoop* loop;
        bool fired = false;
    } watch{loop};
    guint watchdog = g_timeout_add_seconds(
        60,
        +[](gpointer data) {
            auto* w = static_cast<Watch*>(data);
            w->fired = true;
            g_main_loop_quit(w->loop);
            return G_SOURCE_REMOVE;
        },
        &watch);
    g_main_loop_run(loop);
    // A fired timeout has already removed itself through G_SOURCE_REMOVE, and removing it again
    // would make GLib log a critical message.
    if (!watch.fired)
        g_source_remove(watchdog);
    EXPECT_FALSE(watch.fired) << "the main loop was still waiting after a minute";
}

TEST(MainQueue, KeepsPostingOrderAcrossThreadsAndRunsOnTheMainThread) {
    // The loop runs on the test's own thread, so that thread has to be the one marked as main
    // before anything is posted.
    set_main_thread();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // No lock guards this: the posted closures write it on the thread that runs the loop, and the
    // test reads it after the loop has ended.
    std::vector<int> seen;
    bool all_on_main = true;
    constexpr int COUNT = 20000;
    std::thread producer([&] {
        for (int i = 0; i < COUNT; ++i)
            post_to_main([&, i] {
                all_on_main = all_on_main && is_main_thread();
                seen.push_back(i);
                // Only the last number quits the loop. Were it to overtake others, the loop would
                // end early and the size check below would fail.
                if (i == COUNT - 1)
                    g_main_loop_quit(loop);
            });
    });
    run_with_watchdog(loop);
    producer.join();
    g_main_loop_unref(loop);
    ASSERT_EQ(seen.size(), size_t(COUNT));
    for (int i = 0; i < COUNT; ++i)
        ASSERT_EQ(seen[i], i);
    EXPECT_TRUE(all_on_main);
}

// Covers both ways in: called on the main thread, where waiting for a queued closure would block
// the very loop that has to run it, and called from a worker while the main thread runs its loop.
TEST(MainQueue, RunOnMainThreadHandsBackTheResult) {
    set_main_thread();
    // On the main thread itself the closure runs at once.
    EXPECT_EQ(run_on_main_thread([] { return 41 + 1; }).get(), 42);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread::id ran_on;
    std::string outcome;
    std::thread worker([&] {
        auto future = run_on_main_thread([&] {
            ran_on = std::this_thread::get_id();
            return std::string("done");
        });
        // Blocks the worker until the loop on the test's thread has run the closure.
        outcome = future.get();
        // The exception is thrown on the main thread, kept in the future and rethrown by get() in
        // the worker, which makes the outcome "done, boom".
        auto failing = run_on_main_thread([]() -> int { throw std::runtime_error("boom"); });
        try {
            failing.get();
        } catch (const std::runtime_error& e) {
            outcome += std::string(", ") + e.what();
        }
        // Posted last, since both futures above need the loop still running.
        post_to_main([loop] { g_main_loop_quit(loop); });
    });
    run_with_watchdog(loop);
    // Joined before outcome and ran_on are read, so the worker's writes are complete.
    worker.join();
    g_main_loop_unref(loop);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(outcome, "done, boom");
}
