/*
 * Judges the text of a server configuration and returns nothing or one refusing sentence, so a
 * caller can show the reason as it stands. validate_server runs the checks in a fixed order,
 * command, arguments, inline code, then environment, and stops at the first failure. It reduces
 * the command to a bare lower-case name through program_name, and that name is used both for the
 * shell list and for the interpreter options. The tables hold their entries in the letter case the
 * helpers convert to, so a new entry must follow it.
 */
#include "host/user_mcp/server.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace vantle::host::user_mcp {

namespace {

// Counted in bytes, for the command and for each argument and environment value: 4096 bytes pass,
// 4097 are refused.
constexpr size_t text_limit = 4096;
constexpr size_t argument_count_limit = 64;
constexpr size_t variable_count_limit = 32;
constexpr size_t name_limit = 128;

// Compared with the result of program_name, so an entry must be lower case and carry neither a
// path nor an .exe ending.
constexpr std::string_view shells[] = {"sh",   "nu",   "su",    "zsh",       "ksh",       "csh",  "cmd",
                                       "env",  "bash", "fish",  "dash",      "tcsh",      "pwsh", "sudo",
                                       "doas", "open", "xargs", "osascript", "powershell"};

constexpr std::string_view refused_variables[] = {"PATH",         "ENV",          "BASH_ENV",    "NODE_PATH",
                                                  "NODE_OPTIONS", "DENO_OPTIONS", "BUN_OPTIONS", "PYTHONPATH",
                                                  "PYTHONHOME",   "PYTHONSTARTUP"};
constexpr std::string_view refused_prefixes[] = {"LD_", "DYLD_", "VANTLE_"};

// A std::string can carry a NUL in its middle, but a C string ends there, so the program started
// could differ from the text that was checked.
bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

std::string ascii_upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return upper;
}

bool is_variable_name(std::string_view name) {
    if (name.empty() || name.size() > name_limit || (name[0] >= '0' && name[0] <= '9'))
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// The listed names must match whole, the prefixes only at the start: ld_preload becomes LD_PRELOAD
// and is refused by LD_, while MY_PATH passes.
bool changes_how_programs_start(std::string_view name) {
    std::string upper = ascii_upper(name);
    for (auto refused : refused_variables)
        if (upper == refused)
            return true;
    for (auto prefix : refused_prefixes)
        if (upper.starts_with(prefix))
            return true;
    return false;
}

std::string launcher_list() {
    std::string list;
    for (auto launcher : KNOWN_LAUNCHERS) {
        if (!list.empty())
            list += ", ";
        list += launcher;
    }
    return list;
}

} // namespace

std::string program_name(std::string_view command) {
    std::string_view last;
    // Empty and "." parts are skipped, so "/opt/bin/Python3.EXE/." still yields Python3.EXE, which
    // the steps below turn into python3.
    for (auto part : base::text::split(command, '/'))
        if (!part.empty() && part != ".")
            last = part;
    std::string name(last.empty() || last == ".." ? command : last);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    // One ending is removed, not several: tool.cmd.exe becomes tool.cmd.
    if (name.size() >= 4 && (name.ends_with(".exe") || name.ends_with(".cmd") || name.ends_with(".bat")))
        name.resize(name.size() - 4);
    return name;
}

std::optional<std::string> runs_inline_code(std::string_view program, const std::vector<std::string>& args) {
    // Cuts a joined value off, so "--eval=1+1" is compared as "--eval"; without an equals sign the
    // whole argument is kept.
    auto option_of = [](std::string_view argument) { return argument.substr(0, argument.find('=')); };
    if (program == "node" || program == "bun") {
        for (const auto& argument : args) {
            auto option = option_of(argument);
            if (option == "-e" || option == "--eval" || option == "-p" || option == "--print")
                return argument;
        }
    } else if (program == "python" || program == "python3") {
        for (const auto& argument : args)
            if (option_of(argument) == "-c")
                return argument;
    } else if (program == "deno") {
        // These are subcommands rather than options, so they count in the first position only.
        if (!args.empty() && (args[0] == "eval" || args[0] == "repl"))
            return args[0];
    }
    return std::nullopt;
}

base::Result<void> validate_server(const UserMcpServer& server) {
    const std::string& command = server.command;
    if (command.empty() || base::text::trim(command).size() != command.size() ||
        command.size() > text_limit || holds_nul(command))
        return base::fail("Enter the program that starts the server, such as npx.");
    std::string name = program_name(command);
    if (!command.starts_with('/')) {
        // Compares the command as typed, not its reduced name, so NPX or npx.cmd without a path is
        // refused.
        if (std::find(std::begin(KNOWN_LAUNCHERS), std::end(KNOWN_LAUNCHERS), command) ==
            std::end(KNOWN_LAUNCHERS))
            return base::fail(
                fmt::format("{} cannot start a server. Use one of {}, or the full path to a program.",
                            command, launcher_list()));
    } else if (std::find(std::begin(shells), std::end(shells), name) != std::end(shells)) {
        return base::fail(fmt::format("{} is a shell; name the server's own program.", command));
    }
    if (server.args.size() > argument_count_limit ||
        std::any_of(server.args.begin(), server.args.end(),
                    [](const std::string& a) { return a.size() > text_limit || holds_nul(a); }))
        return base::fail("The server has too many or too long arguments.");
    // Uses the reduced name, so /usr/bin/python3 is held to the same rule as python3.
    if (auto code = runs_inline_code(name, server.args))
        return base::fail(fmt::format(
            "{} runs code written into the command line; point the server at its package or file.", *code));
    if (server.env.size() > variable_count_limit)
        return base::fail("The server has too many environment variables.");
    for (const auto& [variable, value] : server.env) {
        if (!is_variable_name(variable))
            return base::fail(fmt::format("{} is not an environment variable name.", variable));
        if (changes_how_programs_start(variable))
            return base::fail(
                fmt::format("{} changes how programs start, so a server cannot set it.", variable));
        if (value.size() > text_limit || holds_nul(value))
            return base::fail(fmt::format("The value of {} is too long.", variable));
    }
    return {};
}

} // namespace vantle::host::user_mcp
