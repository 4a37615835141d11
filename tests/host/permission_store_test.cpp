// The question store: asking, the JSON form, settling by id, by program and by session, forgetting
// a program, and the waiter's own deadline on a real runtime timer (its length made short here).
#include "base/runtime.hpp"
#include "host/permission/answers.hpp"
#include "host/permission/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace vantle::host::permission;
using Json = nlohmann::json;

// Records what reaches each target: "*" for a broadcast, else the label.
class TargetedEvents : public shell::EventEmitter {
  public:
    // Files the event under "*", which asked() rejects, so a broadcast fails the test just as an
    // event to the wrong window does.
    void emit(std::string_view name, const Json& payload) override { add("*", name, payload); }
    void emit_to(std::string_view label, std::string_view name, const Json& payload) override {
        add(label, name, payload);
    }
    // Returns a copy made under the lock, so a caller can walk the events while another thread is
    // still adding to them.
    std::vector<std::tuple<std::string, std::string, Json>> all() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Counts the events and checks them in the same pass: a broadcast, another target, another
    // name or a payload other than null fails the test, even when the caller wants just the
    // number.
    size_t asked() {
        size_t n = 0;
        for (const auto& [target, name, payload] : all()) {
            EXPECT_EQ(target, "main");
            EXPECT_EQ(name, "permission:asked");
            EXPECT_TRUE(payload.is_null());
            n += name == "permission:asked";
        }
        return n;
    }
    // Lets a test drop the events of its own set-up, so that a later asked() counts what the step
    // under test sent.
    void clear() {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }

  private:
    void add(std::string_view target, std::string_view name, const Json& payload) {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(std::string(target), std::string(name), payload);
    }
    std::mutex m_mutex;
    std::vector<std::tuple<std::string, std::string, Json>> m_events;
};

// What the waiters received, in the order they received it.
class Answers {
  public:
    // The callback keeps a pointer to this object, so the object must outlive each waiter that may
    // still be answered. It can run on the caller's thread or on a runtime thread, hence the lock
    // around the list.
    std::function<void(PermissionAnswer)> waiter(uint64_t id) {
        return [this, id](PermissionAnswer answer) {
            std::lock_guard lock(m_mutex);
            m_got.emplace_back(id, std::move(answer));
            m_changed.notify_all();
        };
    }
    std::vector<std::pair<uint64_t, PermissionAnswer>> got() {
        std::lock_guard lock(m_mutex);
        return m_got;
    }
    // Watchdog only: the answer is expected to come; 30 s means it never will.
    bool wait_for(size_t count) {
        std::unique_lock lock(m_mutex);
        // The condition is tested under the lock before sleeping, so answers that came earlier
        // count too. It accepts more than `count`; a test that needs an exact number compares
        // got() afterwards.
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_got.size() >= count; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<uint64_t, PermissionAnswer>> m_got;
};

PermissionQuestion mode_question(std::string mode = "bypass") {
    return question::Mode{"Claude Code", std::move(mode)};
}

struct Fixture {
    // Before the store: a waiter still pending when the store goes is answered then.
    Answers answers;
    // Declared before the store for the same reason as the answers: members are destroyed in
    // reverse order, so the emitter still exists while the store goes.
    TargetedEvents events;
    Permissions store;
    base::runtime::Runtime& runtime = base::runtime::Runtime::global();

    Fixture() = default;
    explicit Fixture(Permissions::Options options) : store(std::move(options)) {}

    // Asks and attaches a waiter in one step, then returns the new id. Only `asked.answer` is
    // moved away, so `asked.id` can still be read after it. The answer lands in `answers` under
    // that same id.
    uint64_t ask_and_wait(uint32_t owner, std::string session, PermissionQuestion q = mode_question()) {
        auto asked = ask(store, events, std::move(q), owner, std::move(session));
        wait_answer(store, events, runtime, asked.id, std::move(asked.answer), answers.waiter(asked.id));
        return asked.id;
    }
    // Reads the ids back from the JSON text rather than from the store's own list, so the order
    // and the `id` member that a reader of the text gets are tested as well.
    std::vector<uint64_t> listed() {
        std::vector<uint64_t> ids;
        for (const auto& q : Json::parse(questions_text(store)))
            ids.push_back(q["id"]);
        return ids;
    }
};

const PermissionAnswer CANCELLED = answer::Cancelled{};
const PermissionAnswer REFUSED = answer::Refused{};

TEST(PermissionStore, IdsStartAtZeroWhateverAsksAndEachAskTellsMain) {
    Fixture f;
    // Two programs, three sessions and three kinds of question share one counter, which gives 0, 1
    // and 2.
    EXPECT_EQ(f.ask_and_wait(1, "a"), 0u);
    EXPECT_EQ(f.ask_and_wait(2, "", question::File{"c", "t", true, "/p"}), 1u);
    EXPECT_EQ(f.ask_and_wait(1, "b", question::Work{"x", "y", {"z"}}), 2u);
    EXPECT_EQ(f.events.asked(), 3u);
    EXPECT_EQ(f.listed(), (std::vector<uint64_t>{0, 1, 2}));
    // pending() is read directly here, so the store's mutex is held for the rest of the test. The
    // guard is declared after the fixture and is therefore released before the store and its mutex
    // are destroyed.
    std::lock_guard lock(f.store.mutex());
    for (const auto& q : f.store.pending()) {
        // A token is 32 lower-case hexadecimal digits; find_first_not_of gives npos when no other
        // character occurs.
        EXPECT_EQ(q.token.size(), 32u);
        EXPECT_EQ(q.token.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_NE(f.store.pending()[0].token, f.store.pending()[1].token);
}

TEST(PermissionStore, JsonFormHasIdFirstThenKindThenTheKindsMembers) {
    struct Case {
        PermissionQuestion question;
        std::string text;
    };
    // The texts are compared byte for byte. Json sorts its keys, so params written as z, a,
    // options come out as a, options, z, and the inner y, b as b, y. The outer members must keep
    // the order they were added in: a sorted object would put `agent` before `id`.
    const Case cases[] = {
        {question::Tool{"Codex", Json::parse(R"({"z":1,"a":{"y":2,"b":3},"options":[]})")},
         R"({"id":7,"kind":"tool","agent":"Codex","params":{"a":{"b":3,"y":2},"options":[],"z":1}})"},
        {question::Mode{"Gemini CLI", "yolo"},
         R"({"id":7,"kind":"mode","agent":"Gemini CLI","mode":"yolo"})"},
        {question::File{"c", "t", true, "/p"},
         R"({"id":7,"kind":"file","client":"c","tool":"t","write":true,"path":"/p"})"},
        {question::Work{"a", "act", {"one", "two"}},
         R"({"id":7,"kind":"work","agent":"a","action":"act","detail":["one","two"]})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(question_json(7, c.question).dump(), c.text);
}

TEST(PermissionStore, SettlingTable) {
    // Program 1 asks twice in session "a" and once in "b"; program 2 once in "a".
    struct Case {
        std::string name;
        // Runs on a fresh fixture whose questions are 0 and 1 (program 1, session "a"), 2 (program
        // 1, "b") and 3 (program 2, "a").
        std::function<void(Fixture&)> act;
        std::vector<std::pair<uint64_t, PermissionAnswer>> answered; // in order
        std::vector<uint64_t> left;
        // Events sent by `act` alone. Settling sends one event per call that removed something,
        // not one per question: three questions settled together give 1, and a call that matches
        // nothing gives 0.
        size_t events;
    };
    const std::vector<Case> cases = {
        {"session a of program 1",
         [](Fixture& f) { settle_requests(f.store, f.events, CANCELLED, 1, "a"); },
         {{0, CANCELLED}, {1, CANCELLED}},
         {2, 3},
         1},
        {"a session compared byte for byte",
         [](Fixture& f) { settle_requests(f.store, f.events, CANCELLED, 1, "A"); },
         {},
         {0, 1, 2, 3},
         0},
        {"every session of program 1",
         [](Fixture& f) { settle_requests(f.store, f.events, REFUSED, 1, std::nullopt); },
         {{0, REFUSED}, {1, REFUSED}, {2, REFUSED}},
         {3},
         1},
        {"nothing to settle",
         [](Fixture& f) { settle_requests(f.store, f.events, CANCELLED, 9, std::nullopt); },
         {},
         {0, 1, 2, 3},
         0},
        {"one by id",
         [](Fixture& f) { settle_by_id(f.store, f.events, answer::Chosen{"x"}, 2); },
         {{2, answer::Chosen{"x"}}},
         {0, 1, 3},
         1},
        {"the same id twice",
         [](Fixture& f) {
             // The first call removes question 1, so the second finds no such id: its answer
             // reaches nobody and it adds no event.
             settle_by_id(f.store, f.events, answer::Chosen{"first"}, 1);
             settle_by_id(f.store, f.events, answer::Chosen{"second"}, 1);
         },
         {{1, answer::Chosen{"first"}}},
         {0, 2, 3},
         1},
        {"an id not pending",
         [](Fixture& f) { settle_by_id(f.store, f.events, REFUSED, 44); },
         {},
         {0, 1, 2, 3},
         0},
        {"forget program 1",
         [](Fixture& f) { forget_process(f.store, f.events, 1); },
         {{0, CANCELLED}, {1, CANCELLED}, {2, CANCELLED}},
         {3},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.ask_and_wait(1, "a");
        f.ask_and_wait(1, "a");
        f.ask_and_wait(1, "b");
        f.ask_and_wait(2, "a");
        // Drops the four events of the asks above, which would otherwise be added to each expected
        // count.
        f.events.clear();
        c.act(f);
        // Read without waiting, so settling must have handed its answers to the waiters before it
        // returned.
        EXPECT_EQ(f.answers.got(), c.answered);
        EXPECT_EQ(f.listed(), c.left);
        EXPECT_EQ(f.events.asked(), c.events);
    }
}

TEST(PermissionStore, AForgottenProgramWithoutQuestionsStillClosesAndLaterAsksAreCancelledAtOnce) {
    Fixture f;
    // Program 5 has asked nothing yet, so there is nothing to settle and no event, but the store
    // must remember that it is gone for the ask that follows.
    forget_process(f.store, f.events, 5);
    EXPECT_EQ(f.events.asked(), 0u);
    uint64_t id = f.ask_and_wait(5, "s");
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(f.answers.got(), (std::vector<std::pair<uint64_t, PermissionAnswer>>{{0, CANCELLED}}));
    EXPECT_TRUE(f.listed().empty());
    // Reading the pending text of an empty store sends no event: the count below is still the one
    // from the ask.
    EXPECT_EQ(Json::parse(pending_text(f.store, f.events)), Json::array());
    EXPECT_EQ(f.events.asked(), 1u); // the ask still tells main
}

TEST(PermissionStore, AGoneWaiterDoesNotStopTheRest) {
    Fixture f;
    { auto dropped = ask(f.store, f.events, mode_question(), 1, "a"); } // its receiver is gone
    // This question gets id 1, as the dropped one took 0. Forgetting the program settles both, and
    // the missing receiver of 0 must not keep 1 from its answer.
    f.ask_and_wait(1, "a");
    forget_process(f.store, f.events, 1);
    EXPECT_EQ(f.answers.got(), (std::vector<std::pair<uint64_t, PermissionAnswer>>{{1, CANCELLED}}));
    EXPECT_TRUE(f.listed().empty());
}

TEST(PermissionStore, AnAnswerGivenBeforeTheWaitStartsStillReachesTheWaiter) {
    Fixture f;
    auto asked = ask(f.store, f.events, mode_question(), 1, "a");
    // No waiter is attached yet; the answer has to stay with the receiver in `asked.answer` until
    // wait_answer takes it over.
    settle_by_id(f.store, f.events, answer::Chosen{"allow"}, asked.id);
    wait_answer(f.store, f.events, f.runtime, asked.id, std::move(asked.answer), f.answers.waiter(asked.id));
    EXPECT_EQ(f.answers.got(),
              (std::vector<std::pair<uint64_t, PermissionAnswer>>{{0, answer::Chosen{"allow"}}}));
}

TEST(PermissionStore, ASenderDroppedUnansweredGivesCancelled) {
    Fixture f;
    uint64_t id = f.ask_and_wait(1, "a");
    {
        std::lock_guard lock(f.store.mutex());
        // Destroys the questions together with their senders. The waiter must then be told
        // Cancelled instead of being left without an answer.
        f.store.pending().clear(); // released without being settled
    }
    EXPECT_EQ(f.answers.got(), (std::vector<std::pair<uint64_t, PermissionAnswer>>{{id, CANCELLED}}));
}

TEST(PermissionStore, TheWaitersDeadlineRefusesAndRemovesTheQuestionFromBothLists) {
    Fixture f(Permissions::Options{.wait_limit = std::chrono::milliseconds(20)});
    uint64_t kept = f.ask_and_wait(1, "a");
    // The answer comes from the timer, so the test waits for it first. The checks below do not
    // wait again, so the removal and the event must be done before the waiter is called.
    ASSERT_TRUE(f.answers.wait_for(1));
    EXPECT_EQ(f.answers.got(), (std::vector<std::pair<uint64_t, PermissionAnswer>>{{kept, REFUSED}}));
    EXPECT_TRUE(f.listed().empty());
    EXPECT_EQ(Json::parse(pending_text(f.store, f.events)), Json::array());
    EXPECT_EQ(f.events.asked(), 2u); // the ask, and the refusal
}

TEST(PermissionStore, EachWaiterGetsOneAnswerWhenTheAnswerAndTheDeadlineBothCome) {
    // A short deadline, so that both ends of each wait happen; which comes first is not asserted.
    Fixture f(Permissions::Options{.wait_limit = std::chrono::milliseconds(20)});
    std::vector<uint64_t> ids;
    for (int i = 0; i < 20; ++i) {
        ids.push_back(f.ask_and_wait(1, "a"));
        settle_by_id(f.store, f.events, answer::Chosen{"yes"}, ids.back());
    }
    // This one is not settled by anybody, so its deadline alone can end it. Its answer shows that
    // the earlier deadlines have had their time too.
    uint64_t last = f.ask_and_wait(1, "a"); // asked after every other deadline was set
    // 20 settled questions and the last one make 21 answers; `last` joins `ids` only afterwards.
    ASSERT_TRUE(f.answers.wait_for(ids.size() + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // room for a wrong second answer
    auto got = f.answers.got();
    ids.push_back(last);
    for (uint64_t id : ids)
        EXPECT_EQ(std::count_if(got.begin(), got.end(), [id](const auto& g) { return g.first == id; }), 1)
            << id;
    // One answer for each id and 21 in total leave no room for an answer under an unknown id.
    EXPECT_EQ(got.size(), ids.size());
    EXPECT_TRUE(f.listed().empty());
}

TEST(PermissionStore, ThousandsOfWaitersHoldNoThread) {
    Fixture f;
    // Spreads 5000 questions over programs 0 to 6: programs 0 and 1 get 715 each, the other five
    // 714. The loop below must forget all seven for every waiter to be answered.
    for (uint32_t i = 0; i < 5000; ++i)
        f.ask_and_wait(i % 7, "s");
    for (uint32_t owner = 0; owner < 7; ++owner)
        forget_process(f.store, f.events, owner);
    ASSERT_TRUE(f.answers.wait_for(5000));
    for (const auto& [id, answer] : f.answers.got())
        EXPECT_EQ(answer, CANCELLED);
}

TEST(PermissionStore, ElapsedSecondsRoundDownAndAFutureInstantIsZero) {
    using namespace std::chrono;
    Clock::TimePoint t0{seconds(100)};
    // 1,799,999 ms are 1799.999 s and count as 1799; one millisecond more gives 1800.
    EXPECT_EQ(elapsed_seconds(t0, t0 + milliseconds(1799999)), 1799);
    EXPECT_EQ(elapsed_seconds(t0, t0 + seconds(1800)), 1800);
    // The first argument is the start. Here the end lies 5 s before it, and the result is 0, not
    // -5.
    EXPECT_EQ(elapsed_seconds(t0 + seconds(5), t0), 0);
}

TEST(PermissionStore, AHeldClockMovesOnlyWhenAdvanced) {
    Clock clock;
    // Without the hold, real time passing between the two now() calls would be added to the 1799 s
    // and break the exact comparison.
    clock.hold();
    auto t0 = clock.now();
    clock.advance(std::chrono::seconds(1799));
    EXPECT_EQ(clock.now() - t0, std::chrono::seconds(1799));
}

} // namespace
