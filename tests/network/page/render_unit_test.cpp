// The render's logic without a display: the settle loop on a fake clock, the script runner with a
// stand-in shell (the real shell needs a web view; the GUI tests run it), the snapshot check, the
// cancel table and the page view lock's queue.
#include "network/page/cancels.hpp"
#include "network/page/page_view.hpp"
#include "network/page/render.hpp"
#include "network/page/script.hpp"
#include "network/page/settle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <vector>

using namespace vantle::network::page;
using namespace std::chrono_literals;

namespace {

// Time stands still unless a test advances it or the code under test pauses, so 30 s of settling
// takes no real waiting and the end times can be compared exactly.
class FakeClock final : public Clock {
  public:
    TimePoint now() override { return m_now; }
    // Jumps straight to the wanted time and returns true. With a stop already requested it returns
    // false and leaves the time as it was.
    bool pause_until(TimePoint until, std::stop_token stop) override {
        if (stop.stop_requested())
            return false;
        // A pause whose end has already passed must not turn the clock back.
        m_now = std::max(m_now, until);
        return true;
    }
    void advance(Duration by) { m_now += by; }

  private:
    // The starting value does not matter, as the tests only use differences from it.
    TimePoint m_now{std::chrono::hours(1)};
};

std::string text_of(const base::Error& error) {
    return error.message;
}

} // namespace

TEST(SettleLoop, OnAFakeClock) {
    const std::string ready = R"({"ready":true,"changes":0,"document":1})";
    const std::string waiting = R"({"ready":false,"changes":0,"document":1})";
    struct Case {
        const char* name;
        std::function<std::string(int pass)> answer; // passes count from 1
        int passes;                                  // settle runs until the snapshot
        Duration ends_after;                         // from the start, on the fake clock
    };
    // Each answer takes 50 ms to come, each pause 200 ms: answers at 50, 300, 550, ... ms.
    const Duration deadline = 30s;
    const int passes_to_deadline = 120; // the 120th answer comes at 29.8 s, its pause ends at 30 s
    // With answers at 50, 300, 550, 800 and 1050 ms, the fifth is the first to come a full second
    // after the first, hence 5 passes. "still, then ready" shows that stillness also counts while
    // the page is not ready: pass 8 comes at 50 + 7 * 250 = 1800 ms and ends the loop at once,
    // without another second. An answer that cannot be used ends the loop on its first pass, at 50
    // ms with no pause after it.
    const Case cases[] = {
        {"ready and still: the first answer 1 s after the first", [&](int) { return ready; }, 5, 1050ms},
        {"ready with changes moving",
         [](int pass) { return R"({"ready":true,"changes":)" + std::to_string(pass) + R"(,"document":1})"; },
         passes_to_deadline, deadline},
        {"ready with the document moving",
         [](int pass) {
             // The document number may be a fraction (0.5, 1.0, 1.5, ...), whereas a fraction in
             // changes, as in "changes 1.5" below, makes the answer unusable.
             return R"({"ready":true,"changes":3,"document":)" + std::to_string(pass * 0.5) + "}";
         },
         passes_to_deadline, deadline},
        {"never ready", [&](int) { return waiting; }, passes_to_deadline, deadline},
        {"still, then ready", [&](int pass) { return pass < 8 ? waiting : ready; }, 8, 1800ms},
        {"ready as an array", [](int) { return std::string("[true,0,1]"); }, 5, 1050ms},
        {"other keys ignored",
         [](int) { return std::string(R"({"document":1,"x":[1],"changes":0,"ready":true,"x":2})"); }, 5,
         1050ms},
        {"a throw", [](int) { return std::string(); }, 1, 50ms},
        {"changes -1", [](int) { return std::string(R"({"ready":true,"changes":-1,"document":1})"); }, 1,
         50ms},
        {"changes 1.5", [](int) { return std::string(R"({"ready":true,"changes":1.5,"document":1})"); }, 1,
         50ms},
        {"changes 1e3", [](int) { return std::string(R"({"ready":true,"changes":1e3,"document":1})"); }, 1,
         50ms},
        {"a two-array", [](int) { return std::string("[true,0]"); }, 1, 50ms},
        {"a string", [](int) { return std::string(R"("ready")"); }, 1, 50ms},
        {"a duplicate key",
         [](int) { return std::string(R"({"ready":true,"changes":0,"changes":0,"document":1})"); }, 1, 50ms},
        {"ready missing", [](int) { return std::string(R"({"changes":0,"document":1})"); }, 1, 50ms},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        const TimePoint start = clock.now();
        int passes = 0;
        std::vector<Duration> waits;
        // Stands in for one run of the settle script: it notes the wait it was allowed, lets 50 ms
        // pass and gives the case's answer for that pass.
        SettleRun run = [&](Duration wait) -> base::Result<std::string> {
            ++passes;
            waits.push_back(wait);
            clock.advance(50ms);
            return c.answer(passes);
        };
        std::stop_source never;
        auto settled = settle_page(run, clock, start + deadline, RenderTimes{}, never.get_token());
        // Settling succeeds in every case, even at the deadline or after an unusable answer; the
        // pass count and the end time are what tell the cases apart.
        EXPECT_TRUE(settled) << c.name;
        EXPECT_EQ(passes, c.passes) << c.name;
        EXPECT_EQ(clock.now() - start, c.ends_after) << c.name;
        for (auto wait : waits)
            EXPECT_LE(wait, Duration(10s)) << c.name;
    }
}

// A run that fails ends the settling after one pass but still counts as success. Only cancellation
// comes back as an error.
TEST(SettleLoop, RunFailuresEndItAndCancellationStopsIt) {
    for (auto kind : {PageRenderError::NoAnswer, PageRenderError::Closed, PageRenderError::TooLarge,
                      PageRenderError::Shell}) {
        FakeClock clock;
        int passes = 0;
        SettleRun run = [&](Duration) -> base::Result<std::string> {
            ++passes;
            return std::unexpected(render_error(kind, "x"));
        };
        // A default stop_token has no source behind it, so it can never report a stop.
        EXPECT_TRUE(settle_page(run, clock, clock.now() + 30s, RenderTimes{}, std::stop_token{}));
        EXPECT_EQ(passes, 1);
    }
    FakeClock clock;
    std::stop_source stop;
    // The stop arrives while the script runs, and the run still gives a usable "not ready" answer.
    // The loop has to notice the stop itself, not learn of it from a failed run.
    SettleRun run = [&](Duration) -> base::Result<std::string> {
        stop.request_stop();
        return std::string(R"({"ready":false,"changes":0,"document":1})");
    };
    auto settled = settle_page(run, clock, clock.now() + 30s, RenderTimes{}, stop.get_token());
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error().kind, PageRenderError::Cancelled);
}

TEST(SettleLoop, RunWaitsAreCutToTheDeadline) {
    FakeClock clock;
    const TimePoint deadline = clock.now() + 12s;
    std::vector<Duration> waits;
    SettleRun run = [&](Duration wait) -> base::Result<std::string> {
        waits.push_back(wait);
        // The first run uses its full 10 s and the pause adds 200 ms, so the second run starts at
        // 10.2 s with only 1.8 s left before the deadline.
        clock.advance(wait); // no answer: the run takes its whole wait
        if (waits.size() == 1)
            return std::string(R"({"ready":false,"changes":0,"document":1})");
        return std::unexpected(render_error(PageRenderError::NoAnswer));
    };
    EXPECT_TRUE(settle_page(run, clock, deadline, RenderTimes{}, std::stop_token{}));
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[0], Duration(10s));
    EXPECT_EQ(waits[1], Duration(1800ms)); // 12 s - 10 s - the 200 ms pause
}

namespace {

// A stand-in for the shell: it keeps or answers the callback as the case says.
struct FakeShell {
    // Holding the callback keeps it alive after evaluate returns. Without this, a shell that stays
    // silent would look like one that released the callback, which the runner reports as a closed
    // page.
    std::vector<AnswerCallback> kept;
    // Gets the callback by reference, so a case can call it, copy it, clear it or move it away
    // before it is kept.
    std::function<void(AnswerCallback&)> act;
    // When set, evaluation fails with this text and act is not called, so it may stay empty.
    std::optional<std::string> refuse;
    // The returned function holds a pointer to this shell, so the shell must outlive the run.
    Evaluate evaluate() {
        return [this](const std::string&, AnswerCallback on_answer) -> base::Result<void> {
            if (refuse)
                return base::fail(*refuse);
            // Must come before the move below, which hands over whatever act has left of the
            // callback.
            act(on_answer);
            kept.push_back(std::move(on_answer));
            return {};
        };
    }
};

base::Result<std::string> run_text(FakeShell& shell, Duration wait = 5s) {
    return run_script_text(shell.evaluate(), "script", wait, std::stop_token{});
}

} // namespace

TEST(ScriptRunner, TakesTheFirstAnswerOnly) {
    FakeShell shell;
    shell.act = [](AnswerCallback& answer) {
        // Both copies lead to the same run: the copy answers first, so the later "2" from the
        // original is dropped.
        AnswerCallback copy = answer;
        copy("1");
        answer("2");
    };
    EXPECT_EQ(run_text(shell).value(), "1");
}

TEST(ScriptRunner, ClosedNoAnswerAndShellFailures) {
    FakeShell released;
    // Clearing the only callback while evaluate is still running means no answer can ever come, so
    // the run ends as closed instead of using up its 5 s.
    released.act = [&](AnswerCallback& answer) { answer = nullptr; };
    auto closed = run_text(released);
    ASSERT_FALSE(closed);
    EXPECT_EQ(text_of(closed.error()), "The page closed");

    FakeShell silent;
    // The callback stays in kept, uncalled, so here the 30 ms wait runs out and the error differs
    // from the closed one.
    silent.act = [](AnswerCallback&) {};
    auto none = run_text(silent, 30ms);
    ASSERT_FALSE(none);
    EXPECT_EQ(text_of(none.error()), "The page stopped answering");

    FakeShell later; // released uncalled on another thread, after the wait began
    later.act = [](AnswerCallback& answer) {
        // The thread takes the callback over and clears it after 20 ms, well inside the 5 s wait.
        // Detaching is possible because the thread touches nothing but its own held.
        std::thread([held = std::move(answer)]() mutable {
            std::this_thread::sleep_for(20ms);
            held = nullptr;
        }).detach();
    };
    auto closed_later = run_text(later);
    ASSERT_FALSE(closed_later);
    EXPECT_EQ(closed_later.error().kind, PageRenderError::Closed);

    FakeShell refusing;
    refusing.refuse = "the window is gone";
    auto refused = run_text(refusing);
    ASSERT_FALSE(refused);
    // The shell's own message reaches the caller unchanged.
    EXPECT_EQ(text_of(refused.error()), "the window is gone");
}

TEST(ScriptRunner, BoundsTheAnswer) {
    // The two quotes and MAX_ANSWER_BYTES - 2 letters add up to exactly the limit.
    std::string at_limit = "\"" + std::string(MAX_ANSWER_BYTES - 2, 'x') + "\"";
    ASSERT_EQ(at_limit.size(), MAX_ANSWER_BYTES);
    for (bool over : {false, true}) {
        FakeShell shell;
        // One trailing space goes a byte over the limit while the text stays valid JSON, so only
        // the size can be the cause of the refusal.
        std::string text = over ? at_limit + " " : at_limit;
        shell.act = [&](AnswerCallback& answer) { answer(text); };
        auto read = run_script_with_deadline(shell.evaluate(), "s", 5s, std::stop_token{});
        if (over) {
            ASSERT_FALSE(read);
            EXPECT_EQ(text_of(read.error()), "The page is too large to import");
        } else {
            ASSERT_TRUE(read) << text_of(read.error());
            // The value read is the string without its two quotes, which shows that nothing was
            // cut off at the limit.
            EXPECT_EQ(read->get_ref<const std::string&>().size(), MAX_ANSWER_BYTES - 2);
        }
    }
}

TEST(ScriptRunner, CancellationEndsTheWait) {
    FakeShell silent;
    silent.act = [](AnswerCallback&) {};
    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    // The wait allows 60 s and the stop comes after about 20 ms, so the Cancelled result can only
    // come from the stop, not from the wait running out.
    auto outcome = run_script_text(silent.evaluate(), "s", 60s, stop.get_token());
    // Joined before the asserts, since a failed one returns and would destroy a thread that is
    // still joinable.
    canceller.join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, PageRenderError::Cancelled);
}

TEST(ScriptRunner, ReadsOneJsonValue) {
    struct Case {
        std::string text;
        std::string expected; // the value written out, or the error text
    };
    // One level deeper than the 128 that are accepted below; the error names column 129, the
    // bracket that goes too far.
    const std::string deep = std::string(129, '[') + std::string(129, ']');
    // White space around the value is accepted, but any other text after it is an error. Keys come
    // back sorted, as the JSON library keeps objects in key order: b, a is written out as a, b.
    const Case cases[] = {
        {" {} ", "{}"},
        {"\n{\"b\":1,\"a\":[true,null]}\t", R"({"a":[true,null],"b":1})"},
        {std::string(128, '[') + std::string(128, ']'), std::string(128, '[') + std::string(128, ']')},
        {"{} x",
         "The page answered unreadably: syntax error while parsing value - invalid literal; last read: "
         "'{} x'; expected end of input at line 1 column 4"},
        {"{\n\"a\":}", "The page answered unreadably: syntax error while parsing value - unexpected '}'; "
                       "expected '[', '{', or a literal at line 2 column 5"},
        {"", "The page answered unreadably: syntax error while parsing value - unexpected end of input; "
             "expected '[', '{', or a literal at line 1 column 0"},
        {deep, "The page answered unreadably: recursion limit exceeded at line 1 column 129"},
    };
    for (const auto& c : cases) {
        auto read = read_answer(c.text);
        std::string got = read ? read->dump() : text_of(read.error());
        // The text is cut to 40 characters in the message, because the nested cases run to over
        // 250 brackets.
        EXPECT_EQ(got, c.expected) << c.text.substr(0, 40);
    }
}

TEST(SnapshotCheck, Table) {
    struct Case {
        const char* value;
        Loopback loopback;
        const char* expected; // the error text, or nullptr for the value itself
    };
    const char* not_page = "Only web pages can be rendered";
    const char* not_public =
        "Only public web pages can be rendered: addresses on this computer or its network are refused";
    const Case cases[] = {
        {R"({"w":1})", Loopback::refused, not_page},
        {R"({"url":5})", Loopback::refused, not_page},
        {R"(["http://example.com/"])", Loopback::refused, not_page},
        {R"("http://example.com/")", Loopback::refused, not_page},
        {R"({"url":"plain words"})", Loopback::refused, "Not a web address: relative URL without a base"},
        {R"({"url":"http://exa mple.com/"})", Loopback::refused,
         "Not a web address: invalid domain character"},
        {R"({"url":"http://10.0.0.5/"})", Loopback::allowed, not_public},
        {R"({"url":"http://192.168.1.10/"})", Loopback::refused, not_public},
        {R"({"url":"about:blank"})", Loopback::refused, not_public},
        {R"({"url":"http://127.0.0.1:8080/p"})", Loopback::refused, not_public},
        {R"({"url":"http://127.0.0.1:8080/p","h":1})", Loopback::allowed, nullptr},
        {R"({"url":"http://[::1]/"})", Loopback::allowed, nullptr},
        {R"({"url":"https://example.com/x","z":[1],"a":null})", Loopback::refused, nullptr},
    };
    for (const auto& c : cases) {
        auto value = Json::parse(c.value);
        auto checked = check_snapshot(value, c.loopback);
        if (c.expected) {
            ASSERT_FALSE(checked) << c.value;
            EXPECT_EQ(text_of(checked.error()), c.expected) << c.value;
        } else {
            ASSERT_TRUE(checked) << c.value << ": " << text_of(checked.error());
            // The checked value is the whole snapshot with its other keys, not just the url.
            EXPECT_EQ(*checked, value);
        }
    }
}

TEST(RenderCancels, TwoCancelsReachTheRenderOnce) {
    RenderCancels table;
    auto render = table.add("r");
    std::atomic<int> reached = 0;
    // A stop callback runs inside the call that requests the stop, on the same thread, so the
    // count is final once the cancels below have returned. A stop source fires only once, and an
    // id not in the table does nothing.
    std::stop_callback count(render.cancelled, [&] { ++reached; });
    table.cancel("r");
    table.cancel("r");
    table.cancel("unknown");
    EXPECT_EQ(reached.load(), 1);
    EXPECT_TRUE(render.cancelled.stop_requested());
}

TEST(RenderCancels, ASecondRenderWithTheIdRunsOnWhenTheFirstEnds) {
    RenderCancels table;
    auto first = table.add("same");
    auto second = table.add("same");
    EXPECT_TRUE(first.cancelled.stop_requested()) << "taking the id ends the first render";
    EXPECT_FALSE(second.cancelled.stop_requested());
    // The generation tells apart two renders that share an id. The entry now belongs to the
    // second, so removing with the first's generation must leave it in place.
    table.remove("same", first.generation); // the first render reaches its end
    EXPECT_FALSE(second.cancelled.stop_requested()) << "the first render removed the second's entry";
    // This cancel finds its target by id, so it reaches the second render only if the entry
    // outlived the removal above.
    table.cancel("same");
    EXPECT_TRUE(second.cancelled.stop_requested()) << "the second render is still registered";
}

TEST(PageViewLockQueue, AWaiterThatLeavesFreesItsTurn) {
    PageViewLock lock;
    lock.lock();
    std::stop_source stop;
    // Waits on its own thread behind the lock taken above; the result is true for a lock obtained
    // and false for a wait given up.
    auto waiter = std::async(std::launch::async, [&] { return lock.lock(stop.get_token()); });
    EXPECT_EQ(waiter.wait_for(30ms), std::future_status::timeout);
    stop.request_stop();
    EXPECT_FALSE(waiter.get());
    // The waiter that gave up must not have released a lock it never held.
    EXPECT_FALSE(lock.try_lock()) << "still held";
    lock.unlock();
    // If the departed waiter still had its place in the queue, the unlock would pass the turn to
    // nobody and this would fail.
    EXPECT_TRUE(lock.try_lock()) << "the turn of the waiter that left was skipped";
    lock.unlock();
    std::stop_source unused;
    // With the lock free and no stop requested, the waiting form also succeeds, so the queue still
    // works after a waiter has left.
    EXPECT_TRUE(lock.lock(unused.get_token()));
    lock.unlock();
}

TEST(RenderPage, NeedsADisplayOnlyForTheView) {
    RenderRequest request{"no-display", "http://127.0.0.1:9/p", 800, 600, "1", "1", true};
    PageRenders renders(base::runtime::Runtime::global());
    // The null second argument leaves the render without a display. The loopback address gets
    // through the checks, so the error is the one from opening the view.
    auto outcome = render_page(renders, nullptr, request);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(text_of(outcome.error()), "Could not open the page: no display");
    // The failed render must leave the lock free, or the next one would wait for good; try_lock
    // shows this without the risk of hanging the test.
    EXPECT_TRUE(renders.view_lock().try_lock()) << "the view's lock was released";
    renders.view_lock().unlock();
}
