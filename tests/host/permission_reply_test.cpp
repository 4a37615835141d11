// The editor window's answers: the reply rules by kind, token, option and age, the expiry in the
// editor's list, and the answer log's entries and file (in a temporary data folder).
#include "base/runtime.hpp"
#include "host/permission/answer_log.hpp"
#include "host/permission/answers.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

using test_support::read_file;

using namespace vantle::host::permission;
using Json = nlohmann::json;

// Stands in for the windows and fails the test on any broadcast or on an event other than
// "permission:asked" to "main". The tests set asked back to 0 after asking, so that it counts only
// what the step under test sends.
struct CountingEvents : shell::EventEmitter {
    std::atomic<int> asked = 0;
    void emit(std::string_view, const Json&) override { ADD_FAILURE() << "a broadcast"; }
    void emit_to(std::string_view label, std::string_view name, const Json&) override {
        EXPECT_EQ(label, "main");
        EXPECT_EQ(name, "permission:asked");
        ++asked;
    }
};

// 32 characters long, the same length as the tokens the store draws itself.
const std::string TOKEN = "00112233445566778899aabbccddeeff";

// The third option has no optionId, so looking for an id that is not offered has to pass over it
// without failing.
const Json TOOL_PARAMS =
    Json::parse(R"({"sessionId":"s","toolCall":{"title":"rm -rf /tmp/x","kind":"execute"},
    "options":[{"optionId":"allow","kind":"allow_once"},{"optionId":"reject-1","kind":"reject_once"},{"kind":"x"}]})");
// Offers "yes" but not "allow", to show that "allow" has no special standing for a tool question,
// though it is the accepted option for the other kinds.
const Json TOOL_PARAMS_NO_ALLOW =
    Json::parse(R"({"toolCall":{"title":"t"},"options":[{"optionId":"yes","kind":"allow_once"}]})");

// "tool-no-allow" is a name of this table, not a real kind. Anything unmatched becomes a Work
// question, so a misspelt kind in a case would quietly test that instead.
PermissionQuestion question_of(std::string_view kind) {
    if (kind == "tool")
        return question::Tool{"Claude Code", TOOL_PARAMS};
    if (kind == "tool-no-allow")
        return question::Tool{"Codex", TOOL_PARAMS_NO_ALLOW};
    if (kind == "mode")
        return question::Mode{"Gemini CLI", "yolo"};
    if (kind == "file")
        return question::File{"cli", "open_document", false, "/d/a.vantle"};
    return question::Work{"vantle-mcp", "export", {"all pages"}};
}

// Together the rows fix the order of the checks: token, then age, then option. A wrong token at
// 1800 s says WRONG_TOKEN and leaves the question pending, while a wrong option at 1800 s says
// TOO_LATE and ends it.
TEST(PermissionReply, Table) {
    struct Case {
        std::string kind;
        std::optional<std::string> stored; // nullopt: the random source failed
        std::string sent;
        std::optional<std::string> option;
        int64_t age;
        // The outcome: the failure text, or nothing for an accepted answer.
        std::optional<std::string_view> failure;
        std::optional<PermissionAnswer> waiter; // what the waiter got; nothing while it waits
        bool listed;                            // still pending afterwards
        std::optional<std::string> logged;      // the "answer" of the log line
    };
    const std::string other = "00112233445566778899aabbccddeefe"; // one character differs
    // A sent token that is empty or one character short is refused like a different one. With no
    // stored token nothing matches, neither an empty string nor a full token, so such a question
    // cannot be answered from the editor.
    const std::vector<Case> cases = {
        {"tool", TOKEN, TOKEN, "allow", 0, {}, answer::Chosen{"allow"}, false, "allow"},
        {"tool", TOKEN, TOKEN, "reject-1", 5, {}, answer::Chosen{"reject-1"}, false, "reject-1"},
        {"tool-no-allow", TOKEN, TOKEN, "allow", 0, NOT_AN_OPTION, {}, true, {}},
        {"tool", TOKEN, TOKEN, "Allow", 0, NOT_AN_OPTION, {}, true, {}},
        {"tool", TOKEN, TOKEN, {}, 0, {}, answer::Refused{}, false, "refused"},
        {"mode", TOKEN, TOKEN, "allow", 0, {}, answer::Chosen{"allow"}, false, "allow"},
        {"mode", TOKEN, TOKEN, "Allow", 0, NOT_AN_OPTION, {}, true, {}},
        {"mode", TOKEN, TOKEN, {}, 0, {}, answer::Refused{}, false, "refused"},
        {"file", TOKEN, TOKEN, "allow", 0, {}, answer::Chosen{"allow"}, false, "allow"},
        {"file", TOKEN, TOKEN, "Allow", 0, NOT_AN_OPTION, {}, true, {}},
        {"file", TOKEN, TOKEN, {}, 0, {}, answer::Refused{}, false, "refused"},
        {"work", TOKEN, TOKEN, "allow", 0, {}, answer::Chosen{"allow"}, false, "allow"},
        {"work", TOKEN, TOKEN, "Allow", 0, NOT_AN_OPTION, {}, true, {}},
        {"work", TOKEN, TOKEN, {}, 0, {}, answer::Refused{}, false, "refused"},
        {"mode", TOKEN, other, "allow", 0, WRONG_TOKEN, {}, true, {}},
        {"mode", TOKEN, TOKEN.substr(0, 31), "allow", 0, WRONG_TOKEN, {}, true, {}},
        {"mode", TOKEN, "", {}, 0, WRONG_TOKEN, {}, true, {}},
        {"mode", std::nullopt, "", "allow", 0, WRONG_TOKEN, {}, true, {}},
        {"mode", std::nullopt, TOKEN, {}, 0, WRONG_TOKEN, {}, true, {}},
        {"mode", TOKEN, TOKEN, "allow", 1799, {}, answer::Chosen{"allow"}, false, "allow"},
        {"mode", TOKEN, TOKEN, "allow", 1800, TOO_LATE, answer::Refused{}, false, {}},
        {"mode", TOKEN, TOKEN, {}, 1800, TOO_LATE, answer::Refused{}, false, {}},
        {"mode", TOKEN, TOKEN, "Allow", 1800, TOO_LATE, answer::Refused{}, false, {}},
        {"tool", TOKEN, TOKEN, "nope", 1799, NOT_AN_OPTION, {}, true, {}},
        {"tool", TOKEN, TOKEN, "nope", 4000, TOO_LATE, answer::Refused{}, false, {}},
        {"mode", TOKEN, other, "allow", 1800, WRONG_TOKEN, {}, true, {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << " (" << c.kind << ")");
        test_support::TempDir data;
        std::optional<PermissionAnswer> got; // before the store, which answers its waiters as it goes
        CountingEvents events;
        // The drawn token is the case's own, and nullopt plays the failing random source. The
        // lambda refers to c, which outlives the store.
        Permissions store(Permissions::Options{.draw_token = [&] { return c.stored; }});
        // The clock is held before asking, so that the age is exactly c.age and the rows at 1799
        // and 1800 do not depend on how fast the test runs.
        store.clock().hold();
        auto asked = ask(store, events, question_of(c.kind), 3, "s");
        wait_answer(store, events, base::runtime::Runtime::global(), asked.id, std::move(asked.answer),
                    [&](PermissionAnswer a) { got = std::move(a); });
        store.clock().advance(std::chrono::seconds(c.age));
        // Asking has already counted one event; from here only those caused by the reply count.
        events.asked = 0;

        auto replied = reply_question(store, events, data.path.string(), asked.id, c.sent, c.option);
        if (c.failure) {
            ASSERT_FALSE(replied);
            EXPECT_EQ(replied.error(), *c.failure);
        } else {
            EXPECT_TRUE(replied);
        }
        // Compared right after the reply returns, so the waiter must have been called by then. For
        // a question still pending both sides are empty.
        EXPECT_EQ(got, c.waiter);
        EXPECT_EQ(Json::parse(questions_text(store)).size(), c.listed ? 1u : 0u);
        // The editor is told once when the question leaves the store, whether it was accepted or
        // expired, and not at all when the reply is turned down and the question stays.
        EXPECT_EQ(events.asked.load(), c.waiter ? 1 : 0);
        auto log = data.path / "permission-answers.log";
        // A refusal sent in time is logged as "refused". One that comes from age gives the waiter
        // the same answer but writes no log, since no user's answer was taken.
        if (c.logged) {
            Json entry = Json::parse(read_file(log));
            EXPECT_EQ(entry["answer"], *c.logged);
            EXPECT_EQ(entry["from"], "chat");
            EXPECT_EQ(entry["id"], asked.id);
        } else {
            EXPECT_FALSE(std::filesystem::exists(log));
        }
    }
}

// An id that was never asked gets NOT_WAITING and sends no event, as the list has not changed.
TEST(PermissionReply, AnIdNotPendingIsNotWaitedFor) {
    Permissions store;
    CountingEvents events;
    auto replied = reply_question(store, events, "", 0, TOKEN, std::nullopt);
    ASSERT_FALSE(replied);
    EXPECT_EQ(replied.error(), NOT_WAITING);
    EXPECT_EQ(events.asked.load(), 0);
}

TEST(PermissionReply, PendingRefusesTheExpiredAndGivesTheRestTheirTimeLeft) {
    std::vector<PermissionAnswer> got;
    CountingEvents events;
    Permissions store(Permissions::Options{.draw_token = [] { return TOKEN; }});
    store.clock().hold();
    auto old = ask(store, events, question_of("file"), 1, "");
    wait_answer(store, events, base::runtime::Runtime::global(), old.id, std::move(old.answer),
                [&](PermissionAnswer a) { got.push_back(std::move(a)); });
    store.clock().advance(std::chrono::seconds(1790));
    auto young = ask(store, events, question_of("tool"), 1, "s");
    // The extra 1500 microseconds put the age between two whole milliseconds, so that the rounding
    // of the time left shows in the result.
    store.clock().advance(std::chrono::seconds(10) + std::chrono::microseconds(1500));
    events.asked = 0;

    Json list = Json::parse(pending_text(store, events));
    // Listing alone answers the old question's waiter, without any reply being sent.
    EXPECT_EQ(got, (std::vector<PermissionAnswer>{answer::Refused{}}));
    EXPECT_EQ(events.asked.load(), 1);
    ASSERT_EQ(list.size(), 1u);
    // Members after the kind's, in order; the time left is counted from the exact age.
    auto keys = nlohmann::ordered_json::parse(pending_text(store, events))[0];
    std::vector<std::string> names;
    for (const auto& [key, value] : keys.items())
        names.push_back(key);
    // The tool question's own members, "agent" and "params", stand between the leading pair and
    // the closing pair. This second listing finds nothing left to expire, so it shows the same
    // question as the first.
    EXPECT_EQ(names, (std::vector<std::string>{"id", "kind", "agent", "params", "token", "expiresInMs"}));
    EXPECT_EQ(list[0]["id"], young.id);
    EXPECT_EQ(list[0]["token"], TOKEN);
    // 1,800,000 less 10,001.5 is 1,789,998.5, cut to 1,789,998. Cutting the age to 10,001 ms first
    // would give 1,789,999.
    EXPECT_EQ(list[0]["expiresInMs"], 1789998);
    // The permission window's list shows no token and ignores age.
    EXPECT_EQ(questions_text(store).find("token"), std::string::npos);
}

// The question offers "allow" and "reject-1", so the option sent here is one that reply_question
// would turn down as NOT_AN_OPTION.
TEST(PermissionReply, ThePermissionWindowAnswersAnyOptionWithoutAToken) {
    std::optional<PermissionAnswer> got;
    CountingEvents events;
    Permissions store;
    auto asked = ask(store, events, question_of("tool"), 1, "s");
    wait_answer(store, events, base::runtime::Runtime::global(), asked.id, std::move(asked.answer),
                [&](PermissionAnswer a) { got = std::move(a); });
    events.asked = 0;
    answer_question(store, events, 99, "never-offered"); // not pending: nothing happens
    EXPECT_EQ(events.asked.load(), 0);
    answer_question(store, events, asked.id, "never-offered");
    // The waiter receives the option unchanged, and it has done so by the time answer_question
    // returns.
    EXPECT_EQ(got, PermissionAnswer(answer::Chosen{"never-offered"}));
    EXPECT_EQ(events.asked.load(), 1);
}

// A token with one more character must not match on its common beginning.
TEST(PermissionReply, TokensCompareWholeAndAnEmptyStoredTokenMatchesNothing) {
    EXPECT_TRUE(token_matches(TOKEN, TOKEN));
    EXPECT_FALSE(token_matches(TOKEN, TOKEN + "0"));
    EXPECT_FALSE(token_matches(TOKEN, ""));
    // Two empty strings are equal but still do not match. Otherwise a question whose token could
    // not be drawn would accept a reply with an empty token.
    EXPECT_FALSE(token_matches("", ""));
}

// The entries are compared as text, so the sorted order of the members counts, nested ones
// included: the title {"b":1,"a":[2]} comes out with "a" first.
TEST(AnswerLog, EntryPerKind) {
    struct Case {
        PermissionQuestion question;
        std::string question_text;
    };
    // A tool's params come from the agent in whatever shape it sends. A title that is not a string
    // is kept as it is, while a toolCall that is missing or not an object, or params that are
    // null, give null for both title and toolKind. A work question's detail lines are left out.
    const Case cases[] = {
        {question::Tool{"Claude Code", TOOL_PARAMS},
         R"({"agent":"Claude Code","kind":"tool","title":"rm -rf /tmp/x","toolKind":"execute"})"},
        {question::Tool{"A", Json::parse(R"({"toolCall":{"title":{"b":1,"a":[2]}}})")},
         R"({"agent":"A","kind":"tool","title":{"a":[2],"b":1},"toolKind":null})"},
        {question::Tool{"A", Json::parse(R"({"options":[]})")},
         R"({"agent":"A","kind":"tool","title":null,"toolKind":null})"},
        {question::Tool{"A", Json::parse(R"({"toolCall":"text"})")},
         R"({"agent":"A","kind":"tool","title":null,"toolKind":null})"},
        {question::Tool{"A", nullptr}, R"({"agent":"A","kind":"tool","title":null,"toolKind":null})"},
        {question::Mode{"G", "yolo"}, R"({"agent":"G","kind":"mode","mode":"yolo"})"},
        {question::File{"c", "t", true, "/p"},
         R"({"client":"c","kind":"file","path":"/p","tool":"t","write":true})"},
        {question::Work{"a", "act", {"d1", "d2"}}, R"({"action":"act","agent":"a","kind":"work"})"},
    };
    // The id and the time are passed in, so the whole line can be foreseen: id 4 and "at" 123.
    for (const auto& c : cases)
        EXPECT_EQ(answer_log_entry(4, c.question, "refused", 123),
                  R"({"answer":"refused","at":123,"from":"chat","id":4,"question":)" + c.question_text + "}");
}

TEST(AnswerLog, AppendsLinesToAFileOnlyItsOwnerReads) {
    test_support::TempDir home;
    // Neither folder exists yet, so log_answer has to create the whole path before it opens the
    // file.
    auto data = home.path / "deep/com.meadowfern.glassriver";
    log_answer(data.string(), "{\"a\":1}");
    // The second call must add to the file and not replace it, each entry bringing its own
    // newline.
    log_answer(data.string(), "{\"b\":2}");
    EXPECT_EQ(read_file(data / "permission-answers.log"), "{\"a\":1}\n{\"b\":2}\n");
    struct stat info {};
    ASSERT_EQ(::stat((data / "permission-answers.log").c_str(), &info), 0);
    // Checked after two writes, so appending must leave the mode as it was set.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(AnswerLog, ALinkAtTheLogsNameIsNotFollowed) {
    test_support::TempDir home;
    auto target = home.path / "elsewhere";
    std::filesystem::create_symlink(target, home.path / "permission-answers.log");
    // The capture has to begin before log_answer and end before the checks, because the messages
    // are written to stderr during the call.
    testing::internal::CaptureStderr();
    log_answer(home.path.string(), "{\"a\":1}");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(target));
    // The answer is printed before the file is tried, so it can still be read on stderr when the
    // log cannot be written. The error's number and wording are those of Linux for ELOOP.
    EXPECT_EQ(err,
              "[permission] answered: {\"a\":1}\n"
              "[permission] could not log the answer: Too many levels of symbolic links (os error 40)\n");
}

} // namespace
