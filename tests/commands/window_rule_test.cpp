#include "base/serial_worker.hpp"
#include "commands/args.hpp"
#include "commands/command_table.hpp"
#include "commands/road.hpp"
#include "commands/window_rule.hpp"
#include "fixture.hpp"

#include <set>

using namespace vantle::commands;
using namespace commands_test;

namespace {

// Decodes one argument as T and drops the value, since only success matters here. A false result
// means the error text is already in the reply, so the caller must return without answering again.
template <class T> bool take(Args& args, const ArgSpec& spec, Call& call) {
    auto answer_failure = [&](const base::Error& error) {
        call.reply().error_text(error.message);
        return false;
    };
    if (spec.optional) {
        auto value = args.optional<T>(spec.key);
        return value ? true : answer_failure(value.error());
    }
    auto value = args.required<T>(spec.key);
    return value ? true : answer_failure(value.error());
}

// A stand-in body built from the command's row: it takes every argument in order by its table
// type, applies the row's window rule, and answers null. Real bodies are tested by their areas.
Road body_from_row(const CommandSpec& row) {
    // The body keeps a reference to the row, not a copy, so the row must outlive it. The test
    // below passes rows from find_command, which point into the command table.
    return [&row](Call& call) {
        Args args(call.request);
        // Arguments are decoded in table order, so the first bad one decides the error text and
        // the later ones are not looked at.
        for (const ArgSpec& spec : row.arguments()) {
            bool taken = false;
            // The type names must match the table's spelling exactly. A name not listed here is
            // decoded as Json by the last branch, so a table type that needs its own decoding
            // needs its own branch.
            if (spec.type == "string" || spec.type == "path")
                taken = take<std::string>(args, spec, call);
            else if (spec.type == "u16")
                taken = take<uint16_t>(args, spec, call);
            else if (spec.type == "u32")
                taken = take<uint32_t>(args, spec, call);
            else if (spec.type == "u64")
                taken = take<uint64_t>(args, spec, call);
            else if (spec.type == "boolean")
                taken = take<bool>(args, spec, call);
            else if (spec.type == "list of strings")
                taken = take<std::vector<std::string>>(args, spec, call);
            else
                taken = take<Json>(args, spec, call);
            if (!taken)
                return;
        }
        // The refusal holds a sentence when the call is forbidden and is empty when it may go on.
        // The services are passed because some rules also depend on a capability.
        if (auto refusal = check_window(call.request, row.window, call.services))
            return call.reply().error_text(std::string(*refusal));
        call.reply().json(nullptr);
    };
}

} // namespace

TEST(WindowRules, CommandWindowCapabilityToAnswer) {
    // Each row names a command, the label of the calling window, two capabilities, the arguments
    // sent and the exact answer. For example, host_kill with id 1 from permission gives the
    // capability sentence when host_processes is false and "Only the editor starts programs." when
    // it is true, so the capability is tested before the window.
    struct Case {
        const char* command;
        const char* label;
        bool host_processes;
        bool self_update;
        Json payload;
        Json answer;
    } cases[] = {
        // A bad argument is answered with its decode error whatever the window.
        {"allow_kept_file",
         "permission",
         true,
         true,
         {{"name", 5}},
         error("invalid args `name` for command `allow_kept_file`: invalid type: integer `5`, expected a "
               "string")},
        {"allow_kept_file",
         "permission",
         true,
         true,
         {{"name", "a.txt"}},
         error("Only the editor reaches documents.")},
        {"allow_kept_file", "main", true, true, {{"name", "a.txt"}}, ok(nullptr)},
        {"read_document_asset",
         "updater",
         true,
         true,
         {{"document", "/d"}, {"relative", "x"}},
         error("Only the editor reaches documents.")},
        {"git_status", "permission", true, true, Json::object(),
         error("invalid args `dir` for command `git_status`: command git_status missing required key dir")},
        {"git_status",
         "permission",
         true,
         true,
         {{"dir", "/x"}},
         error("Only the editor reaches git folders.")},
        {"git_log",
         "web-page-1",
         true,
         true,
         {{"dir", "/x"}, {"limit", 1}},
         error("Only the editor reaches git folders.")},
        {"git_push", "main", true, true, {{"dir", "/x"}}, ok(nullptr)},
        // Main and host: the capability sentence first, whatever the window.
        {"host_kill",
         "main",
         false,
         true,
         {{"id", 1}},
         error("This package of Vantle does not start other programs.")},
        {"host_kill",
         "permission",
         false,
         true,
         {{"id", 1}},
         error("This package of Vantle does not start other programs.")},
        {"host_kill", "permission", true, true, {{"id", 1}}, error("Only the editor starts programs.")},
        {"host_kill",
         "permission",
         false,
         true,
         {{"id", -1}},
         error("invalid args `id` for command `host_kill`: invalid value: integer `-1`, expected u32")},
        {"host_kill", "main", true, false, {{"id", 1}}, ok(nullptr)},
        {"mcp_tokens", "updater", true, true, Json::object(), error("Only the editor starts programs.")},
        {"permission_answer",
         "main",
         true,
         true,
         {{"id", 1}},
         error("Only the permission window answers agents.")},
        {"permission_answer", "permission", true, true, {{"id", 1}}, ok(nullptr)},
        {"permission_questions", "main", true, true, Json::object(),
         error("Only the permission window answers agents.")},
        {"permission_reply",
         "permission",
         true,
         true,
         {{"id", 1}, {"token", "t"}},
         error("Only the editor answers agents.")},
        {"permission_pending", "main", true, true, Json::object(), ok(nullptr)},
        {"nearby_announce",
         "permission",
         true,
         true,
         {{"tags", {"a"}}},
         error("Only the editor finds people nearby.")},
        {"open_updater_window",
         "updater",
         true,
         true,
         {{"title", "t"}},
         error("Only the editor opens the Software Update window.")},
        {"set_interface_scale",
         "permission",
         true,
         true,
         {{"percent", 100}},
         error("Only the editor window has an interface scale")},
        {"set_menu_bar_shown",
         "permission",
         true,
         true,
         {{"shown", 1}},
         error("invalid args `shown` for command `set_menu_bar_shown`: invalid type: integer `1`, expected a "
               "boolean")},
        {"set_menu_bar_shown",
         "permission",
         true,
         true,
         {{"shown", true}},
         error("Only the editor sets its menu bar")},
        {"screen_color_sample", "permission", true, true, Json::object(),
         error("only the editor picks colours from the screen")},
        // Update: the capability only; any window.
        {"check_for_update",
         "main",
         true,
         false,
         {{"channel", "stable"}},
         error("This build does not update itself")},
        {"check_for_update", "permission", true, true, {{"channel", "stable"}}, ok(nullptr)},
        {"take_pending_open", "permission", false, false, Json::array({1}), ok(nullptr)},
        {"webview_version", "web-page-3", true, true, Json::object(), ok(nullptr)},
    };
    for (auto& c : cases) {
        // A fresh fixture per case keeps capabilities and installed bodies out of the next one.
        // The fields are named because the options declare them in the opposite order from Case.
        Fixture f({.self_update = c.self_update, .host_processes = c.host_processes});
        const CommandSpec* row = find_command(c.command);
        ASSERT_TRUE(row) << c.command;
        // A serial row runs on its named worker, which the area adds before its bodies.
        std::optional<base::runtime::SerialWorker> worker;
        if (row->kind == Kind::Serial) {
            // Built only for serial rows, but held in the optional outside this block so that it
            // still exists while the command runs. Being declared after the fixture, it is
            // destroyed before the fixture whose runtime it uses.
            worker.emplace(f.services.runtime);
            f.dispatcher.add_worker(row->worker, *worker);
        }
        f.dispatcher.install(*row, body_from_row(*row));
        EXPECT_EQ(f.run(c.command, c.payload, c.label), c.answer)
            << c.command << " from " << c.label << " with " << c.payload.dump();
    }
}

// Uses the overload without services. It can decide a rule by label alone, but MainAndHost and
// Update also depend on capabilities it is not given, so asking for them panics instead of giving
// half an answer.
TEST(WindowRules, LabelOnlyCheckRefusesCapabilityRules) {
    shell::CommandRequest request;
    EXPECT_EQ(check_window(request, WindowRule::MainGit), "Only the editor reaches git folders.");
    EXPECT_THROW(check_window(request, WindowRule::MainAndHost), base::PanicError);
    EXPECT_THROW(check_window(request, WindowRule::Update), base::PanicError);
}

TEST(CommandTable, RowsFollowTheProtocol) {
    auto table = command_table();
    // The four kind counts below add up to this total: 29 + 11 + 48 + 3 = 91. Adding or removing a
    // row means changing both the total and one of the counts.
    ASSERT_EQ(table.size(), 91u);
    std::map<Kind, int> kinds;
    std::map<WindowRule, std::set<std::string_view>> rules;
    for (const CommandSpec& row : table) {
        ++kinds[row.kind];
        rules[row.window].insert(row.name);
        // Both limits are met by real names: git_log has 7 characters and
        // image_remove_background_available has 33.
        EXPECT_GE(row.name.size(), 7u) << row.name;
        EXPECT_LE(row.name.size(), 33u) << row.name;
        EXPECT_EQ(row.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos)
            << row.name;
        // Lookup must return this very row, not an equal copy. A name used twice would fail here,
        // since the lookup gives one address for both rows.
        EXPECT_EQ(find_command(row.name), &row);
        // Comparing two booleans tests both directions: a Raw row has header fields or is
        // image_remove_background, and a row of another kind is neither. The git_ check below
        // works the same way.
        EXPECT_EQ(row.kind == Kind::Raw,
                  !row.header_fields().empty() || row.name == "image_remove_background")
            << row.name;
        EXPECT_EQ(row.name.starts_with("git_"), row.window == WindowRule::MainGit) << row.name;
    }
    EXPECT_EQ(kinds[Kind::Now], 29);
    EXPECT_EQ(kinds[Kind::Serial], 11);
    EXPECT_EQ(kinds[Kind::Task], 48);
    EXPECT_EQ(kinds[Kind::Raw], 3);
    EXPECT_EQ(rules[WindowRule::MainGit].size(), 18u);
    EXPECT_EQ(rules[WindowRule::MainDocuments],
              (std::set<std::string_view>{"allow_kept_file", "allow_save_partial", "allow_sibling",
                                          "clipboard_image_files", "read_clipboard_image_file",
                                          "read_document_asset"}));
    EXPECT_EQ(rules[WindowRule::MainAndHost],
              (std::set<std::string_view>{"host_kill", "host_start", "host_write", "mcp_stdio_approval",
                                          "mcp_stdio_approve", "mcp_stdio_forget", "mcp_tokens"}));
    EXPECT_EQ(rules[WindowRule::Permission],
              (std::set<std::string_view>{"permission_answer", "permission_questions"}));

    // Near misses of real names: wrong case, a trailing space, a hyphen, one letter short, and
    // nothing at all. Lookup takes exact names only.
    for (const char* name : {"Git_log", "git_log ", "git-log", "image_remove_backgroun", ""})
        EXPECT_EQ(find_command(name), nullptr) << name;
    EXPECT_EQ(find_command("image_remove_background")->kind, Kind::Raw);
    EXPECT_EQ(find_command("image_remove_background_available")->kind, Kind::Now);

    const CommandSpec* place = find_command("git_place");
    ASSERT_EQ(place->arguments().size(), 5u);
    EXPECT_EQ(place->arguments()[4].key, "author");
    EXPECT_TRUE(place->arguments()[4].optional);
    EXPECT_EQ(find_command("compress_fig_canvas")->header_fields().size(), 4u);
}

// add compares a body's parameters with the row of that name and throws when they disagree. The
// leading Call& is not counted, so null_body, with one string, fits a row with one required string
// argument.
TEST(CommandTable, BodiesThatDisagreeWithTheTableStopStartUp) {
    Fixture f;
    auto null_body = [](Call& call, std::string) { call.reply().json(nullptr); };
    EXPECT_THROW(add(f.dispatcher, "not_a_command", [](Call&) {}), base::PanicError);
    // git_status takes one argument, git_log one: a body taking none or two is refused.
    EXPECT_THROW(add(f.dispatcher, "git_status", [](Call&) {}), base::PanicError);
    EXPECT_THROW(add(f.dispatcher, "git_status", [](Call&, std::string, std::string) {}), base::PanicError);
    // git_push's branch may be absent: its parameter must be optional, and only it.
    EXPECT_THROW(add(f.dispatcher, "git_push", [](Call&, std::string, std::string) {}), base::PanicError);
    EXPECT_THROW(add(f.dispatcher, "git_status", [](Call&, std::optional<std::string>) {}), base::PanicError);
    // The refused attempts above left nothing registered for git_status, so a matching body is
    // accepted now. The same call on the next line is refused because the command already has a
    // body.
    add(f.dispatcher, "git_status", null_body);
    EXPECT_THROW(add(f.dispatcher, "git_status", null_body), base::PanicError);
    EXPECT_TRUE(f.dispatcher.has("git_status"));
    EXPECT_FALSE(f.dispatcher.has("not_a_command"));
}
