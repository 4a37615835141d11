/*
 * Holds the editor's commands as one constant array and answers lookups in it by name. The
 * compiler checks the array's length and its strict name order, and find_command relies on that
 * order for its binary search. A row stores arguments and headers in fixed-size arrays padded with
 * empty entries, which the two CommandSpec methods cut off. table_mismatches starts from the other
 * side, the commands a dispatcher has installed, and reports where they disagree with their rows.
 * The data is constant with static storage, so spans and row pointers into it stay valid for the
 * whole run.
 */
#include "commands/command_table.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace vantle::commands {

namespace {

// Rows stand in byte order of their names, where '_' sorts before the lower-case letters:
// skill_folder_file precedes skill_folders because '_' is 0x5F and 's' is 0x73. The worker is left
// at its empty default, since no row here is Serial. The nested braces are the std::array, the
// plain array inside it and then one ArgSpec each. Arguments must fill their array from the front,
// in the order they are decoded, and an empty {} leaves all entries with empty keys.
// git_commit_on_ref uses all five places, so a sixth argument would need a larger array in
// CommandSpec.
constexpr CommandSpec TABLE[] = {
    {"agent_config_preview",
     {{{"target", "AgentConfigTarget", false}, {"port", "u16", false}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"agent_config_write",
     {{{"target", "AgentConfigTarget", false},
       {"port", "u16", false},
       {"approve", "boolean", false},
       {"digest", "string", false}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"agent_lookup", {}, {}, Kind::Task, WindowRule::Any},
    {"agent_workspace", {}, {}, Kind::Now, WindowRule::Any},
    {"allow_kept_file", {{{"name", "string", false}}}, {}, Kind::Now, WindowRule::MainDocuments},
    {"allow_save_partial", {{{"path", "path", false}}}, {}, Kind::Now, WindowRule::MainDocuments},
    {"allow_sibling",
     {{{"path", "path", false}, {"name", "string", false}}},
     {},
     Kind::Now,
     WindowRule::MainDocuments},
    {"cancel_http_request", {{{"id", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"cancel_web_page_render", {{{"id", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"chatgpt_oauth_cancel", {{{"state", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"chatgpt_oauth_listen",
     {{{"state", "string", false}, {"pages", "CallbackPages", false}}},
     {},
     Kind::Task,
     WindowRule::Any},
    {"chatgpt_oauth_wait", {}, {}, Kind::Task, WindowRule::Any},
    {"check_for_update",
     {{{"channel", "\"stable\" or \"nightly\"", false}}},
     {},
     Kind::Task,
     WindowRule::Update},
    {"claude_code_old_entries", {}, {}, Kind::Now, WindowRule::Any},
    {"clipboard_image_files", {}, {}, Kind::Task, WindowRule::MainDocuments},
    {"compress_fig_canvas",
     {},
     {"x-fig-schema-length", "x-fig-version", "x-fig-compression-level", "x-fig-kind"},
     Kind::Raw,
     WindowRule::Any},
    {"credential_access_paused", {}, {}, Kind::Task, WindowRule::Any},
    {"credential_read", {{{"reference", "CredentialRef", false}}}, {}, Kind::Task, WindowRule::Any},
    {"credential_remove", {{{"reference", "CredentialRef", false}}}, {}, Kind::Task, WindowRule::Any},
    {"credential_retry_access", {}, {}, Kind::Task, WindowRule::Any},
    {"credential_status", {{{"reference", "CredentialRef", false}}}, {}, Kind::Task, WindowRule::Any},
    {"credential_store_availability", {}, {}, Kind::Task, WindowRule::Any},
    {"credential_write",
     {{{"reference", "CredentialRef", false}, {"value", "string", false}}},
     {},
     Kind::Task,
     WindowRule::Any},
    {"drag_out_file", {}, {"x-file-name", "x-icon-length"}, Kind::Raw, WindowRule::Any},
    {"family_font_files", {{{"family", "string", false}}}, {}, Kind::Task, WindowRule::Any},
    {"font_files", {}, {}, Kind::Task, WindowRule::Any},
    {"git_commit",
     {{{"dir", "path", false}, {"message", "string", false}, {"author", "GitSignature", true}}},
     {},
     Kind::Task,
     WindowRule::MainGit},
    {"git_commit_on_ref",
     {{{"dir", "path", false},
       {"refName", "string", false},
       {"files", "list of GitFileIn", false},
       {"message", "string", false},
       {"author", "GitSignature", true}}},
     {},
     Kind::Task,
     WindowRule::MainGit},
    {"git_fetch", {{{"dir", "path", false}}}, {}, Kind::Task, WindowRule::MainGit},
    {"git_identity", {{{"dir", "path", false}}}, {}, Kind::Task, WindowRule::MainGit},
    {"git_init", {{{"folder", "path", false}}}, {}, Kind::Task, WindowRule::MainGit},
    {"git_list_designs", {{{"root", "path", false}}}, {}, Kind::Task, WindowRule::MainGit},
    {"git_log", {{{"dir", "path", false}, {"limit", "u32", false}}}, {}, Kind::Task, WindowRule::MainGit},
    {"git_open", {{{"dir", "path", false}}}, {}, Kind::Task, WindowRule::MainGit},
    {"git_place",
     {{{"dir", "path", false},
       {"name", "string", false},
       {"keep", "boolean", false},
       {"message", "string", false},
       {"author", "GitSignature", true}}},
     {},
     Kind::Task,
     WindowRule::MainGit},
    {"git_pull", {{{"dir", "path", false}}}, {}, Kind::Task, WindowRule::MainGit},
    {"git_push", {{{"dir", "path", false}, {"branch", "string", true}}}, {}, Kind::Task, WindowRule::MainGit},
    {"git_read_folder", {{{"dir", "path", false}}}, {}, Kind::Task, WindowRule::MainGit},
    {"git_read_tree",
     {{{"dir", "path", false}, {"rev", "string", false}}},
     {},
     Kind::Task,
     WindowRule::MainGit},
    {"git_remote_state", {{{"dir", "path", false}}}, {}, Kind::Task, WindowRule::MainGit},
    {"git_status", {{{"dir", "path", false}}}, {}, Kind::Task, WindowRule::MainGit},
    {"git_unwatch", {{{"dir", "path", false}}}, {}, Kind::Task, WindowRule::MainGit},
    {"git_watch", {{{"dir", "path", false}}}, {}, Kind::Task, WindowRule::MainGit},
    {"git_write_folder",
     {{{"dir", "path", false}, {"files", "list of GitFileIn", false}}},
     {},
     Kind::Task,
     WindowRule::MainGit},
    {"host_kill", {{{"id", "u32", false}}}, {}, Kind::Now, WindowRule::MainAndHost},
    {"host_start",
     {{{"program", "ProgramRequest", false}, {"events", "channel of HostEvent", false}}},
     {},
     Kind::Task,
     WindowRule::MainAndHost},
    {"host_write",
     {{{"id", "u32", false}, {"data", "string", false}}},
     {},
     Kind::Task,
     WindowRule::MainAndHost},
    {"image_remove_background", {}, {}, Kind::Raw, WindowRule::Any},
    {"image_remove_background_available", {}, {}, Kind::Now, WindowRule::Any},
    {"mcp_launcher", {}, {}, Kind::Now, WindowRule::Any},
    {"mcp_lookup", {}, {}, Kind::Now, WindowRule::Any},
    {"mcp_stdio_approval", {{{"id", "string", false}}}, {}, Kind::Now, WindowRule::MainAndHost},
    {"mcp_stdio_approve",
     {{{"id", "string", false}, {"server", "UserMcpServer", false}, {"keepEnv", "boolean", true}}},
     {},
     Kind::Now,
     WindowRule::MainAndHost},
    {"mcp_stdio_forget", {{{"id", "string", false}}}, {}, Kind::Now, WindowRule::MainAndHost},
    {"mcp_tokens", {}, {}, Kind::Now, WindowRule::MainAndHost},
    {"missing_recent_files", {{{"paths", "list of strings", false}}}, {}, Kind::Task, WindowRule::Any},
    {"native_menu_checked", {{{"id", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"nearby_announce", {{{"tags", "list of strings", false}}}, {}, Kind::Task, WindowRule::MainNearby},
    {"open_cursor_install", {{{"port", "u16", false}}}, {}, Kind::Now, WindowRule::Any},
    {"open_external_url", {{{"url", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"open_updater_window", {{{"title", "string", false}}}, {}, Kind::Task, WindowRule::MainUpdateWindow},
    {"path_matches_suffix",
     {{{"candidate", "string", false}, {"suffix", "string", false}}},
     {},
     Kind::Task,
     WindowRule::Any},
    {"permission_answer",
     {{{"id", "u64", false}, {"option", "string", true}}},
     {},
     Kind::Now,
     WindowRule::Permission},
    {"permission_pending", {}, {}, Kind::Now, WindowRule::MainAnswers},
    {"permission_questions", {}, {}, Kind::Now, WindowRule::Permission},
    {"permission_reply",
     {{{"id", "u64", false}, {"token", "string", false}, {"option", "string", true}}},
     {},
     Kind::Now,
     WindowRule::MainAnswers},
    {"project_skill_folders", {{{"dir", "path", false}}}, {}, Kind::Task, WindowRule::Any},
    {"proxy_http_request",
     {{{"request", "ProxyHttpRequest", false}, {"onBody", "channel of ProxyHttpEvent", false}}},
     {},
     Kind::Task,
     WindowRule::Any},
    {"read_clipboard_image_file", {{{"path", "path", false}}}, {}, Kind::Task, WindowRule::MainDocuments},
    {"read_document_asset",
     {{{"document", "path", false}, {"relative", "string", false}}},
     {},
     Kind::Task,
     WindowRule::MainDocuments},
    {"read_font_file",
     {{{"path", "string", false}, {"ranges", "list of [offset, length] pairs", false}}},
     {},
     Kind::Task,
     WindowRule::Any},
    {"render_web_page", {{{"request", "RenderRequest", false}}}, {}, Kind::Task, WindowRule::Any},
    {"screen_color_sample", {}, {}, Kind::Task, WindowRule::MainColours},
    {"set_interface_scale", {{{"percent", "u16", false}}}, {}, Kind::Now, WindowRule::MainInterfaceScale},
    {"set_menu_bar_shown", {{{"shown", "boolean", false}}}, {}, Kind::Now, WindowRule::MainMenuBar},
    {"set_native_menu_accelerators",
     {{{"accelerators", "object mapping menu item id to string or null", false}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"set_native_menu_checked",
     {{{"id", "string", false}, {"checked", "boolean", false}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"set_native_menu_disabled", {{{"ids", "list of strings", false}}}, {}, Kind::Now, WindowRule::Any},
    {"set_native_menu_features", {{{"features", "list of strings", false}}}, {}, Kind::Now, WindowRule::Any},
    {"set_native_menu_label",
     {{{"id", "string", false}, {"label", "string", false}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"set_recent_files", {{{"paths", "list of strings", false}}}, {}, Kind::Now, WindowRule::Any},
    {"sf_symbols_catalogue", {}, {}, Kind::Task, WindowRule::Any},
    {"sf_symbols_render", {{{"request", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"sharing_disabled_by_env", {}, {}, Kind::Now, WindowRule::Any},
    {"skill_folder_file",
     {{{"dir", "path", false}, {"path", "string", false}}},
     {},
     Kind::Task,
     WindowRule::Any},
    {"skill_folders", {{{"root", "path", false}}}, {}, Kind::Task, WindowRule::Any},
    {"take_last_panic", {}, {}, Kind::Now, WindowRule::Any},
    {"take_pending_cloud_links", {}, {}, Kind::Now, WindowRule::Any},
    {"take_pending_open", {}, {}, Kind::Now, WindowRule::Any},
    {"take_pending_rooms", {}, {}, Kind::Now, WindowRule::Any},
    {"webview_version", {}, {}, Kind::Now, WindowRule::Any},
};

// Compares each row with the one before it by a strict less-than, so two equal names fail just as
// a wrong order does. Neighbours are enough: if each pair rises, the whole table rises, and no
// name can occur twice.
constexpr bool sorted_and_unique() {
    // Starts at 1 because the body looks back at i - 1; a table of one row has no pair to check
    // and passes.
    for (size_t i = 1; i < std::size(TABLE); ++i)
        if (!(TABLE[i - 1].name < TABLE[i].name))
            return false;
    return true;
}
// The array takes its size from the rows, so a row added or lost in an edit stops the build until
// this number agrees again.
static_assert(std::size(TABLE) == 91);
// In an unsorted table find_command could miss rows that exist. Checking here turns a misplaced
// row into a build error instead of a failed lookup at run time.
static_assert(sorted_and_unique(), "the table is searched by name");

// Gives the word for a kind in the mismatch messages. The views point at string literals, so they
// stay valid after the call.
std::string_view kind_name(Kind kind) {
    switch (kind) {
    case Kind::Now:
        return "now";
    case Kind::Task:
        return "task";
    case Kind::Raw:
        return "raw";
    }
    return "?";
}

} // namespace

// Yields the used front part of args by stopping at the first empty key. agent_config_write fills
// four of the five places and gives a span of 4; agent_lookup fills none and gives an empty span.
// A row with a gap would lose the arguments after the gap. The span points into this row, so the
// row must outlive it.
std::span<const ArgSpec> CommandSpec::arguments() const {
    // When all five places are used, as in git_place, no empty key is found and the search returns
    // end(), so the span covers the whole array.
    auto end = std::find_if(args.begin(), args.end(), [](const ArgSpec& a) { return a.key.empty(); });
    return {args.begin(), end};
}

// Cuts off the unused tail in the same way, here at the first empty entry. compress_fig_canvas
// fills all four places, so nothing is cut from it.
std::span<const std::string_view> CommandSpec::header_fields() const {
    auto end = std::find(headers.begin(), headers.end(), std::string_view());
    return {headers.begin(), end};
}

// The array converts to a span over all its rows without copying them. A dispatcher may therefore
// keep the span, and pointers to single rows, for as long as it lives.
std::span<const CommandSpec> command_table() {
    return TABLE;
}

// Binary search over the sorted names: at most seven comparisons for 91 rows, and no allocation.
const CommandSpec* find_command(std::string_view name) {
    // Finds the first row whose name is not less than the wanted one. That is the place where the
    // name would stand, not proof that it is there: a search for "git" stops at git_commit, the
    // first name after it in order.
    auto it = std::lower_bound(std::begin(TABLE), std::end(TABLE), name,
                               [](const CommandSpec& row, std::string_view n) { return row.name < n; });
    // The end test has to come first, because a name that sorts after webview_version lands past
    // the last row, where there is nothing to read. The equality test then turns a near hit such
    // as "git" into nullptr.
    return it != std::end(TABLE) && it->name == name ? &*it : nullptr;
}

// Returns one sentence for each installed command that disagrees with the table, and an empty list
// when none does. The check runs only from dispatcher to table, so a row whose body is not
// installed goes unreported, as a build may install fewer commands than the table lists.
std::vector<std::string> table_mismatches(const Dispatcher& dispatcher) {
    std::vector<std::string> problems;
    dispatcher.for_each([&](std::string_view name, Kind kind) {
        // Searches the built-in table alone, so a command whose row came in through
        // Dispatcher::add_table is reported as not in the table.
        const CommandSpec* row = find_command(name);
        // Kinds can be compared only when there is a row, so an unknown name gives one message and
        // the null pointer is not followed.
        if (!row)
            problems.push_back(fmt::format("{} is not in the command table", name));
        else if (row->kind != kind)
            problems.push_back(fmt::format("{} is installed as {} but the table says {}", name,
                                           kind_name(kind), kind_name(row->kind)));
    });
    // The dispatcher keeps its commands in an unordered map, so without sorting the same
    // mismatches could be listed in a different order from run to run.
    std::sort(problems.begin(), problems.end());
    return problems;
}

} // namespace vantle::commands
