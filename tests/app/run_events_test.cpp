// The run events and page loads of the real application core, in this process: which exit
// requests are prevented and sent to the editor as "menu-event" "quit", which go ahead and run
// the final-exit steps (once), which page loads stop the hosted programs, and the exit signals.
// The windows are real GTK windows under Xvfb; the final-exit and reload steps are seen through
// the reload generation, which each of them moves on exactly once.
#include "app/core.hpp"
#include "app/run_events.hpp"
#include "host/host_processes.hpp"
#include "shell/app/app.hpp"
#include "shell/app/main_queue.hpp"
#include "support/command_driver.hpp"

#include "support/isolated_home.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <csignal>
#include <functional>

using namespace vantle;

namespace {

// A real App over the product's core, as the application's run assembles them.
struct RunningApp {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    std::unique_ptr<app::AppCore> core;
    std::unique_ptr<shell::App> app;
    int quits = 0;  // "menu-event" "quit" heard by the application's own listeners
    int finals = 0; // final-exit events
    guint watchdog = 0;

    explicit RunningApp(std::function<void(RunningApp&)> once_running, bool signals = false) {
        gtk_init(nullptr, nullptr);
        core = std::make_unique<app::AppCore>(
            app::AppCoreOptions{.capabilities = {}, .run_on_main = [](std::function<void()> f) {
                                    shell::post_to_main(std::move(f));
                                }});
        shell::AppOptions options;
        options.app_id = "com.example.runevents";
        options.scheme = "vantle-app";
        options.paths = shell::Paths::resolve(options.app_id);
        options.exit_on_signals = signals;
        options.on_run_event = [this](shell::App& a, shell::RunEvent& event) {
            if (event.kind == shell::RunEvent::Kind::Exit)
                ++finals;
            app::on_run_event(a, core->services(), event);
        };
        options.setup = [this, once_running](shell::App&) -> base::Result<void> {
            shell::post_to_main([this, once_running] { once_running(*this); });
            return {};
        };
        app = std::make_unique<shell::App>(std::move(options));
        app->set_state(core->state());
        core->set_event_target(app.get());
        app->listen("menu-event", [this](const shell::Json& payload) {
            if (payload == "quit")
                ++quits;
        });
        watchdog = g_timeout_add_seconds(
            60,
            +[](gpointer a) {
                static_cast<shell::App*>(a)->request_exit(99);
                return G_SOURCE_REMOVE;
            },
            app.get());
    }
    ~RunningApp() { g_source_remove(watchdog); }

    uint32_t generation() { return core->state().get<host::HostProcesses>().reload_generation.load(); }

    void open(const std::string& label, bool visible) {
        auto made = app->create_window({.label = label,
                                        .title = label,
                                        .url = "http://127.0.0.1:9/",
                                        .visible = visible,
                                        .bridge = shell::ipc::Bridge::None});
        ASSERT_TRUE(made) << made.error().message;
    }
};

// Runs `step` after everything already queued on the main thread has run.
void then(std::function<void()> step) {
    shell::post_to_main([step = std::move(step)] { shell::post_to_main(step); });
}

} // namespace

TEST(RunEvents, WithoutACodeAVisibleWindowPreventsTheExitAndTheEditorIsAskedToQuit) {
    uint32_t before = 0;
    RunningApp r([&](RunningApp& r) {
        r.open("main", true);
        r.open("web-page-1", false);
        before = r.generation();
        r.app->request_exit();
        EXPECT_EQ(r.app->windows().size(), 2u);
        EXPECT_EQ(r.generation(), before) << "a prevented exit stops nothing";
        then([&r] {
            EXPECT_EQ(r.quits, 1);
            // Closing the last visible window leaves only the hidden view: that exit goes ahead.
            gtk_window_close(r.app->window("main")->gtk_window());
        });
    });
    EXPECT_EQ(r.app->run(), 0);
    EXPECT_EQ(r.quits, 1) << "the exit with only hidden views left sends nothing";
    EXPECT_EQ(r.finals, 1);
    EXPECT_EQ(r.generation(), before + 1) << "the final-exit steps ran once";
}

TEST(RunEvents, OnlyHiddenViewsLetAnExitWithoutACodeGoAhead) {
    uint32_t before = 0;
    RunningApp r([&](RunningApp& r) {
        r.open("web-page-1", false);
        before = r.generation();
        r.app->request_exit();
    });
    EXPECT_EQ(r.app->run(), 0);
    EXPECT_EQ(r.quits, 0);
    EXPECT_EQ(r.finals, 1);
    EXPECT_EQ(r.generation(), before + 1);
}

TEST(RunEvents, AnExitWithACodeIsNeverPreventedAndSendsNothing) {
    for (int code : {0, 7}) {
        uint32_t before = 0;
        RunningApp r([&](RunningApp& r) {
            r.open("main", true);
            before = r.generation();
            r.app->request_exit(code);
            r.app->request_exit(); // after the exit began: nothing more happens
        });
        EXPECT_EQ(r.app->run(), code);
        EXPECT_EQ(r.quits, 0) << code;
        EXPECT_EQ(r.finals, 1) << code;
        EXPECT_EQ(r.generation(), before + 1) << code;
    }
}

TEST(RunEvents, EachExitSignalExitsWithZeroAndRunsTheFinalStepsOnce) {
    struct Case {
        std::vector<int> signals;
    };
    const Case cases[] = {
        {{SIGTERM}}, {{SIGINT}}, {{SIGHUP}}, {{SIGTERM, SIGINT}}, {{SIGHUP, SIGTERM, SIGINT}}};
    for (const auto& c : cases) {
        uint32_t before = 0;
        RunningApp r(
            [&](RunningApp& r) {
                r.open("main", true);
                before = r.generation();
                for (int signal : c.signals)
                    ::raise(signal);
            },
            true);
        EXPECT_EQ(r.app->run(), 0) << c.signals.front();
        EXPECT_EQ(r.quits, 0);
        EXPECT_EQ(r.finals, 1) << c.signals.size() << " signals";
        EXPECT_EQ(r.generation(), before + 1);
    }
}

TEST(PageLoads, OnlyTheStartOfALoadOfMainActs) {
    test_support::NoEvents events;
    app::AppCore core(
        {.capabilities = {}, .events = &events, .run_on_main = [](std::function<void()> f) { f(); }});
    auto& generation = core.state().get<host::HostProcesses>().reload_generation;
    struct Case {
        std::string label;
        shell::LoadPhase phase;
        uint32_t moves;
    };
    const Case cases[] = {
        {"main", shell::LoadPhase::Started, 1},       {"main", shell::LoadPhase::Finished, 0},
        {"mainx", shell::LoadPhase::Started, 0},      {"Main", shell::LoadPhase::Started, 0},
        {"web-page-1", shell::LoadPhase::Started, 0}, {"mai", shell::LoadPhase::Started, 0},
        {"", shell::LoadPhase::Started, 0},
    };
    for (const auto& c : cases) {
        uint32_t before = generation.load();
        app::on_editor_page_load(core.services(), c.label, c.phase);
        EXPECT_EQ(generation.load() - before, c.moves) << c.label;
    }
}
