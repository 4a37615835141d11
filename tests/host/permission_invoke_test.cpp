// The permission commands through vantle-invoke-probe, one call at a time, over temporary XDG
// folders: the window rules, asking and listing, replies with their tokens, options and ages
// (the clock moved by the harness's advance_clock), the answer log, and forgetting a program.
#include "support/files.hpp"
#include "support/live_harness.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

using test_support::Exchange;

// vantle-invoke-probe kept running: each call waits for its answer before the next is written.
class Probe : public test_support::LiveHarness {
  public:
    // The probe's stderr is kept so that a test can look for the "[permission]" lines in err();
    // m_home is stored for log_path() alone.
    explicit Probe(const fs::path& home)
        : LiveHarness(home, {.program = test_support::bin("vantle-invoke-probe"), .keep_stderr = true}),
          m_home(home) {}

    // The default label "main" is the editor window's, so a call meant for the permission window
    // has to pass "permission" itself. With no arguments given, an empty object is sent rather
    // than null.
    Exchange call(const std::string& cmd, const Json& args = Json::object(), const std::string& label = "main") {
        return LiveHarness::call(cmd, args, label);
    }
    // One whole line (harness controls), waiting for its answer.
    Exchange send(const Json& line) { return call_line(line); }
    // The log need not exist: a test also uses this path to show that nothing was written.
    fs::path log_path() const { return m_home / "data/com.meadowfern.glassriver/permission-answers.log"; }

  private:
    fs::path m_home;
};

// A braced pair whose first item is a string makes nlohmann build an object, so ok(0) is {"ok":0}
// and ok(nullptr) is {"ok":null}. Tests compare the whole answer, so a stray extra member would
// fail them too.
Json ok(Json value) {
    return {{"ok", std::move(value)}};
}
Json error(const std::string& text) {
    return {{"error", text}};
}

// The event carries no question, only the news that the list changed. It comes both when a
// question is added and when one leaves, so the editor has to fetch permission_pending to learn
// which.
const Json ASKED = {{"event", "permission:asked"}, {"payload", nullptr}, {"target", "main"}};

// There is no "target" member, because the probe emits this event to all windows instead of to one
// label. The answer is either {"chosen": option} or one of the plain strings "refused" and
// "cancelled".
Json answer_event(uint64_t id, Json answer) {
    return {{"event", "test:permission-answer"}, {"payload", {{"id", id}, {"answer", std::move(answer)}}}};
}

Json mode_question(const std::string& agent = "Claude Code") {
    return {{"kind", "mode"}, {"agent", agent}, {"mode", "bypassPermissions"}};
}

// The owner is the number that test_permission_forget later goes by; the session plays no part in
// that choice.
Json ask_args(Json question, uint32_t owner, const std::string& session) {
    return {{"question", std::move(question)}, {"owner", owner}, {"session", session}};
}

// Moves the held clock forward by this much from where it stands, so two calls add up: 1799 and
// then 1 make 1800.
Json advance(double seconds) {
    return {{"harness", "advance_clock"}, {"seconds", seconds}};
}

using test_support::read_file;

// Shows the order of the checks from both sides: well-formed arguments from the wrong window get
// the window's error, while malformed arguments from the wrong window get the argument's error.
TEST(PermissionInvoke, WindowRulesComeAfterTheArguments) {
    test_support::TempDir home;
    Probe probe(home.path);
    const std::string permission_only = "Only the permission window answers agents.";
    const std::string editor_only = "Only the editor answers agents.";
    EXPECT_EQ(probe.call("permission_questions", {}, "main").answer, error(permission_only));
    EXPECT_EQ(probe.call("permission_answer", {{"id", 0}}, "updater").answer, error(permission_only));
    EXPECT_EQ(probe.call("permission_pending", {}, "permission").answer, error(editor_only));
    EXPECT_EQ(probe.call("permission_pending", {}, "updater").answer, error(editor_only));
    // Both arguments have the right types, so only the window rule can refuse here. No question 0
    // exists either, so the rule must also come before the lookup, which would have said that the
    // agent no longer waits.
    EXPECT_EQ(probe.call("permission_reply", {{"id", 0}, {"token", ""}}, "permission").answer,
              error(editor_only));
    EXPECT_EQ(probe.call("permission_questions", {}, "permission").answer, ok(Json::array()));
    EXPECT_EQ(probe.call("permission_pending", {}, "main").answer, ok(Json::array()));

    struct Case {
        Json id;
        std::string reason;
    };
    // The three ways an id fails to be a u64: below zero, with a fraction, and a number written as
    // a string. The reasons are compared word for word.
    const Case bad_ids[] = {
        {-1, "invalid value: integer `-1`, expected u64"},
        {1.5, "invalid type: floating point `1.5`, expected u64"},
        {"3", "invalid type: string \"3\", expected u64"},
    };
    for (const auto& c : bad_ids) {
        SCOPED_TRACE(c.id.dump());
        // Both calls come from the window that may not use the command. If the window rule were
        // looked at first, the answer would be the "Only the ..." text and not the one about `id`.
        EXPECT_EQ(probe.call("permission_reply", {{"id", c.id}, {"token", "t"}}, "permission").answer,
                  error("invalid args `id` for command `permission_reply`: " + c.reason));
        EXPECT_EQ(probe.call("permission_answer", {{"id", c.id}}, "main").answer,
                  error("invalid args `id` for command `permission_answer`: " + c.reason));
    }
    EXPECT_EQ(probe.call("permission_reply", {{"id", 1}}, "permission").answer,
              error("invalid args `token` for command `permission_reply`: command permission_reply missing "
                    "required key token"));
    // The option may be left out, as other tests do, but when it is present it must be a string.
    EXPECT_EQ(
        probe.call("permission_answer", {{"id", 1}, {"option", 5}}, "main").answer,
        error("invalid args `option` for command `permission_answer`: invalid type: integer `5`, expected "
              "a string"));
}

TEST(PermissionInvoke, AskedQuestionsAreListedForEachWindow) {
    test_support::TempDir home;
    Probe probe(home.path);
    Json tool = {{"kind", "tool"},
                 {"agent", "Codex"},
                 {"params", {{"toolCall", {{"title", "ls"}}}, {"options", Json::array()}}}};
    Json file = {{"kind", "file"}, {"client", "c"}, {"tool", "t"}, {"write", true}, {"path", "/p"}};
    // Ids start at 0 and rise by one with each question, whatever its kind, so the loop counter
    // serves as the expected id.
    for (uint64_t id = 0; id < 3; ++id) {
        Json question = id == 0 ? mode_question() : id == 1 ? tool : file;
        auto asked = probe.call("test_permission_ask", ask_args(question, 1, "s"));
        EXPECT_EQ(asked.answer, ok(id));
        EXPECT_EQ(asked.events, std::vector<Json>{ASKED});
    }
    auto pending = probe.call("permission_pending").answer["ok"];
    ASSERT_EQ(pending.size(), 3u);
    // "id" and "kind" lead, the kind's own members follow, and "token" and "expiresInMs" close.
    // Plain Json sorts its keys and would hide this, so the text is parsed again below as
    // ordered_json.
    const std::vector<std::vector<std::string>> members = {
        {"id", "kind", "agent", "mode", "token", "expiresInMs"},
        {"id", "kind", "agent", "params", "token", "expiresInMs"},
        {"id", "kind", "client", "tool", "write", "path", "token", "expiresInMs"},
    };
    // The members' order as written.
    auto ordered = nlohmann::ordered_json::parse(probe.call("permission_pending").text)["ok"];
    for (size_t i = 0; i < 3; ++i) {
        std::vector<std::string> names;
        for (const auto& [key, value] : ordered[i].items())
            names.push_back(key);
        EXPECT_EQ(names, members[i]);
    }
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pending[i]["id"], i);
        // Only the length is checked, as the token differs from run to run.
        EXPECT_EQ(pending[i]["token"].get<std::string>().size(), 32u);
        // 30 minutes in milliseconds: 1800 s * 1000, with an age of 0.
        EXPECT_EQ(pending[i]["expiresInMs"], 1800000); // the probe's clock stands still
    }
    auto listed = probe.call("permission_questions", {}, "permission").answer["ok"];
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0],
              Json::parse(R"({"id":0,"kind":"mode","agent":"Claude Code","mode":"bypassPermissions"})"));
    EXPECT_EQ(listed[1]["params"], tool["params"]);
    // The search covers the whole list, nested params included. It works because none of the three
    // questions uses the word "token" itself; a sample question that did would fail here without
    // any token being shown.
    EXPECT_EQ(listed.dump().find("token"), std::string::npos);
}

// Follows one question through its refusals to its acceptance. Each refused reply must leave the
// question pending, or the later steps would get the "no longer waits" error instead.
TEST(PermissionInvoke, AReplyNeedsTheTokenAndIsLogged) {
    test_support::TempDir home;
    Probe probe(home.path);
    Json tool = {{"kind", "tool"},
                 {"agent", "Claude Code"},
                 {"params",
                  {{"sessionId", "s"},
                   {"toolCall", {{"title", "rm -rf build"}, {"kind", "execute"}}},
                   {"options", {{{"optionId", "allow-once"}, {"kind", "allow_once"}}}}}}};
    ASSERT_EQ(probe.call("test_permission_ask", ask_args(tool, 1, "s")).answer, ok(0));
    std::string token = probe.call("permission_pending").answer["ok"][0]["token"];
    std::string wrong = token;
    // Changes one character and keeps the length at 32, so the refusal can only come from the
    // content. An 'a' becomes 'b' and anything else becomes 'a', so the copy differs whatever
    // token was drawn.
    wrong[5] = wrong[5] == 'a' ? 'b' : 'a';

    auto refused = probe.call("permission_reply", {{"id", 0}, {"token", wrong}, {"option", "allow-once"}});
    EXPECT_EQ(refused.answer, error("This answer is not for that question."));
    EXPECT_TRUE(refused.events.empty());
    EXPECT_EQ(probe.call("permission_questions", {}, "permission").answer["ok"].size(), 1u);
    // The token is right here, but the agent offered only "allow-once". The option must equal an
    // offered optionId exactly; "allow" is merely its beginning.
    EXPECT_EQ(probe.call("permission_reply", {{"id", 0}, {"token", token}, {"option", "allow"}}).answer,
              error("That is not one of the question's answers."));

    auto accepted = probe.call("permission_reply", {{"id", 0}, {"token", token}, {"option", "allow-once"}});
    EXPECT_EQ(accepted.answer, ok(nullptr));
    // The waiting agent gets its answer first, and only then is the editor told that its list
    // changed.
    EXPECT_EQ(accepted.events, (std::vector<Json>{answer_event(0, {{"chosen", "allow-once"}}), ASKED}));
    // The token was right a moment ago, but the question left the store with the accepted answer,
    // so the same reply cannot be taken twice.
    EXPECT_EQ(probe.call("permission_reply", {{"id", 0}, {"token", token}}).answer,
              error("The agent no longer waits for this answer."));

    std::string log = read_file(probe.log_path());
    ASSERT_FALSE(log.empty());
    // The entry must end its own line, so that the next one appended starts on a fresh line.
    ASSERT_EQ(log.back(), '\n');
    std::string line = log.substr(0, log.size() - 1);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    Json entry = Json::parse(line);
    EXPECT_EQ(line, entry.dump()); // compact, members sorted
    EXPECT_EQ(entry["answer"], "allow-once");
    EXPECT_EQ(entry["from"], "chat");
    EXPECT_EQ(entry["id"], 0);
    // The log keeps a summary of the params: the title and kind of the tool call, the latter
    // renamed "toolKind" since "kind" already names the question's kind. The sessionId and the
    // options are left out.
    EXPECT_EQ(entry["question"], Json::parse(R"({"agent":"Claude Code","kind":"tool","title":"rm -rf build",
        "toolKind":"execute"})"));
    EXPECT_GT(entry["at"].get<int64_t>(), 0);
    EXPECT_NE(probe.err().find("[permission] answered: " + line + "\n"), std::string::npos) << probe.err();
    // The word struct is needed because stat is also the name of the function called below.
    struct stat info {};
    ASSERT_EQ(::stat(probe.log_path().c_str(), &info), 0);
    // The mask 07777 drops the file type bits but keeps setuid, setgid and sticky, so the mode
    // must be exactly read and write for the owner.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// The link points at a file that does not exist, so an open that followed it and created the file
// would leave "target" behind. The link has to be in place before the first reply, which writes
// the log.
TEST(PermissionInvoke, ALinkAtTheLogsNameIsNotFollowed) {
    test_support::TempDir home;
    fs::path data = home.path / "data/com.meadowfern.glassriver";
    fs::create_directories(data);
    fs::create_symlink(home.path / "target", data / "permission-answers.log");
    Probe probe(home.path);
    ASSERT_EQ(probe.call("test_permission_ask", ask_args(mode_question(), 1, "s")).answer, ok(0));
    std::string token = probe.call("permission_pending").answer["ok"][0]["token"];
    // A log that cannot be written does not undo the reply: the command still succeeds and the
    // failure goes to stderr. The missing option makes this a refusal, which is logged like any
    // other answer.
    EXPECT_EQ(probe.call("permission_reply", {{"id", 0}, {"token", token}}).answer, ok(nullptr));
    EXPECT_FALSE(fs::exists(home.path / "target"));
    EXPECT_NE(probe.err().find("[permission] could not log the answer: Too many levels of symbolic links (os "
                               "error 40)\n"),
              std::string::npos)
        << probe.err();
}

// Pins both sides of the limit with two questions of the same age: the first is answered at 1799
// s, the second one second later.
TEST(PermissionInvoke, RepliesAreTakenUpTo1799Seconds) {
    test_support::TempDir home;
    Probe probe(home.path);
    ASSERT_EQ(probe.call("test_permission_ask", ask_args(mode_question(), 1, "s")).answer, ok(0));
    ASSERT_EQ(probe.call("test_permission_ask", ask_args(mode_question(), 1, "s")).answer, ok(1));
    auto pending = probe.call("permission_pending").answer["ok"];
    std::string first = pending[0]["token"], second = pending[1]["token"];

    EXPECT_EQ(probe.send(advance(1799)).answer, ok(nullptr));
    // 1,800,000 ms less the age of 1,799,000 ms leaves 1000.
    EXPECT_EQ(probe.call("permission_pending").answer["ok"][0]["expiresInMs"], 1000);
    EXPECT_EQ(probe.call("permission_reply", {{"id", 0}, {"token", first}, {"option", "allow"}}).answer,
              ok(nullptr));
    EXPECT_EQ(probe.send(advance(1)).answer, ok(nullptr));
    auto late = probe.call("permission_reply", {{"id", 1}, {"token", second}, {"option", "allow"}});
    EXPECT_EQ(late.answer, error("The question waited too long and was refused."));
    // The late reply itself ends the question. The agent is told "refused" even though the editor
    // sent "allow", and the reply returns an error so the user learns that the choice did not
    // count.
    EXPECT_EQ(late.events, (std::vector<Json>{answer_event(1, "refused"), ASKED}));
    EXPECT_EQ(probe.call("permission_questions", {}, "permission").answer, ok(Json::array()));
    std::string log = read_file(probe.log_path());
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1); // only the answer in time
    EXPECT_EQ(Json::parse(log.substr(0, log.find('\n')))["id"], 0);
}

// The first question is asked at 0 s and the second at 1790 s. After ten more seconds their ages
// are 1800 s and 10 s, so one is just expired and the other is not.
TEST(PermissionInvoke, TheEditorsListRefusesExpiredQuestions) {
    test_support::TempDir home;
    Probe probe(home.path);
    ASSERT_EQ(probe.call("test_permission_ask", ask_args(mode_question(), 1, "s")).answer, ok(0));
    EXPECT_EQ(probe.send(advance(1790)).answer, ok(nullptr));
    ASSERT_EQ(probe.call("test_permission_ask", ask_args(mode_question(), 1, "s")).answer, ok(1));
    EXPECT_EQ(probe.send(advance(10)).answer, ok(nullptr));
    // The permission window does not look at the time.
    EXPECT_EQ(probe.call("permission_questions", {}, "permission").answer["ok"].size(), 2u);
    auto listed = probe.call("permission_pending");
    // Reading the list is what expires the old question here: no timer has fired, and the refusal
    // comes among the events of this very call.
    EXPECT_EQ(listed.events, (std::vector<Json>{answer_event(0, "refused"), ASKED}));
    ASSERT_EQ(listed.answer["ok"].size(), 1u);
    EXPECT_EQ(listed.answer["ok"][0]["id"], 1);
    // 1,800,000 ms less the second question's age of 10,000 ms.
    EXPECT_EQ(listed.answer["ok"][0]["expiresInMs"], 1790000);
}

TEST(PermissionInvoke, ThePermissionWindowAnswersByIdAlone) {
    test_support::TempDir home;
    Probe probe(home.path);
    ASSERT_EQ(probe.call("test_permission_ask", ask_args(mode_question(), 1, "s")).answer, ok(0));
    // An id that is not pending is passed over in silence, where permission_reply would return an
    // error.
    auto none = probe.call("permission_answer", {{"id", 7}, {"option", "x"}}, "permission");
    EXPECT_EQ(none.answer, ok(nullptr));
    EXPECT_TRUE(none.events.empty());
    // The option is handed to the agent as it stands: unlike permission_reply, this command
    // neither asks for a token nor compares the option with those offered.
    auto answered = probe.call("permission_answer", {{"id", 0}, {"option", "never-offered"}}, "permission");
    EXPECT_EQ(answered.answer, ok(nullptr));
    EXPECT_EQ(answered.events, (std::vector<Json>{answer_event(0, {{"chosen", "never-offered"}}), ASKED}));
    // The answer log records the editor's replies only, so this route leaves no file.
    EXPECT_FALSE(fs::exists(probe.log_path()));
}

// The owners are 1, 2, 1, 1 and the sessions a, a, b, a. Forgetting owner 1 takes ids 0, 2 and 3
// across both sessions.
TEST(PermissionInvoke, ForgettingAProgramCancelsItsQuestionsInAskOrder) {
    test_support::TempDir home;
    Probe probe(home.path);
    ASSERT_EQ(probe.call("test_permission_ask", ask_args(mode_question(), 1, "a")).answer, ok(0));
    ASSERT_EQ(probe.call("test_permission_ask", ask_args(mode_question(), 2, "a")).answer, ok(1));
    ASSERT_EQ(probe.call("test_permission_ask", ask_args(mode_question(), 1, "b")).answer, ok(2));
    ASSERT_EQ(probe.call("test_permission_ask", ask_args(mode_question(), 1, "a")).answer, ok(3));
    auto forgot = probe.call("test_permission_forget", {{"owner", 1}});
    EXPECT_EQ(forgot.answer, ok(nullptr));
    // The agents hear in the order they asked, and the editor gets a single ASKED at the end, not
    // one for each question removed.
    EXPECT_EQ(forgot.events, (std::vector<Json>{answer_event(0, "cancelled"), answer_event(2, "cancelled"),
                                                answer_event(3, "cancelled"), ASKED}));
    auto listed = probe.call("permission_questions", {}, "permission").answer["ok"];
    ASSERT_EQ(listed.size(), 1u);
    // Question 1 shares session "a" with the forgotten ones and stays, because it belongs to owner
    // 2.
    EXPECT_EQ(listed[0]["id"], 1);
    // A later question of the forgotten program is cancelled at once and never listed.
    auto late = probe.call("test_permission_ask", ask_args(mode_question(), 1, "a"));
    EXPECT_EQ(late.answer, ok(4));
    // The order is the reverse of a normal ending: asking announces the question first, and the
    // probe starts waiting only afterwards, when it finds the answer already there.
    EXPECT_EQ(late.events, (std::vector<Json>{ASKED, answer_event(4, "cancelled")}));
    EXPECT_EQ(probe.call("permission_questions", {}, "permission").answer["ok"].size(), 1u);
}

// Control lines are refused with an error answer and the probe keeps running, so the second line
// can still be sent.
TEST(PermissionInvoke, AControlLineWithABadVerbOrValueIsRefused) {
    test_support::TempDir home;
    Probe probe(home.path);
    EXPECT_EQ(probe.send({{"harness", "stop_time"}}).answer,
              error("invalid input line: unknown harness verb \"stop_time\""));
    EXPECT_EQ(probe.send({{"harness", "advance_clock"}, {"seconds", -1}}).answer,
              error("advance_clock takes \"seconds\": a number, 0 or more"));
}

} // namespace
