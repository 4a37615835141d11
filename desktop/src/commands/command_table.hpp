#pragma once
// The editor's command table: for each of the 91 commands its name, the payload keys it takes
// in order (with their types as the editor's protocol names them), the header fields of the
// raw-body commands, its kind and its window rule. It is the one reference that bodies and
// tests check against; the dispatcher handles only names whose body this build installs.

#include "commands/window_rule.hpp"

#include <array>
#include <span>
#include <string_view>

namespace vantle::commands {

// Now: answered on the main thread inside the dispatcher's call. Task: run on the blocking
// pool. Raw: a task whose body takes the request's bytes and header fields as they came.
// Serial: run on the serial worker the row names, one call after another in call order (work
// on one file or log that must not overlap).
enum class Kind { Now, Task, Raw, Serial };

struct ArgSpec {
    std::string_view key;
    std::string_view type;
    bool optional = false; // an absent member or null is accepted
};

// A request header field of a raw-body command: its lower-case name and the type its value is
// read as ("string", "u64", "u32", "i32", "i64").
struct HeaderSpec {
    std::string_view name;
    std::string_view type;
};

struct CommandSpec {
    std::string_view name;
    std::array<ArgSpec, 5> args;       // in the order taken; unused entries have an empty key
    std::array<HeaderSpec, 4> headers; // raw-body commands only; unused entries have an empty name
    Kind kind;
    WindowRule window;
    std::string_view worker = {}; // the serial worker of a Serial row

    std::span<const ArgSpec> arguments() const;
    std::span<const HeaderSpec> header_fields() const;
};

// Sorted by name.
std::span<const CommandSpec> command_table();

// The row of `name` (byte for byte, case-sensitive); nullptr for a name not in the table.
const CommandSpec* find_command(std::string_view name);

} // namespace vantle::commands
