/*
 * Turns the JSON of a program request into a ProgramRequest, or into a worded reason for refusing
 * it. split_tag first separates the kind from the rest of the value, variant_index turns the
 * kind's name into a position, and read_kind uses that position to choose a table of fields.
 * read_fields then walks the table over the object's members or the array's elements and stores
 * each value through the field's own setter. The package reader runs the same split and field walk
 * on its nested value. No state is kept between calls, and the first failing step ends the read.
 */
#include "host/commands/program_request_reader.hpp"

#include <array>
#include <fmt/format.h>
#include <functional>
#include <span>

namespace vantle::commands {

namespace {

using host::ProgramRequest;

// A path is read as a string, with its own expectation.
struct PathText {
    std::string text;
};

// The conversion is chosen at compile time. The path cases stand apart so that a value of the
// wrong type is refused with the expectation "path string"; other types go to their Reader.
template <class T> base::Result<T> read_value(const Json& v) {
    if constexpr (std::is_same_v<T, PathText>) {
        if (!v.is_string())
            return std::unexpected(invalid_type(v, "path string"));
        return PathText{v.get<std::string>()};
    } else if constexpr (std::is_same_v<T, std::optional<PathText>>) {
        // Null is a success with nothing in it. A value that is neither null nor text still fails,
        // through the PathText case.
        if (v.is_null())
            return std::optional<PathText>();
        return std::optional<PathText>(TRY(read_value<PathText>(v)));
    } else {
        return Reader<T>::read(v);
    }
}

// One field of a struct variant: its key, whether absence is allowed, and how it is stored.
template <class Record> struct Field {
    std::string_view key;
    bool needed;
    // Converts the value and stores it in the record. The converted type is hidden inside the
    // function, so fields of different types can sit in one vector.
    std::function<base::Result<void>(Record&, const Json&)> read;
};

template <class Record, class T, class Set> Field<Record> field(std::string_view key, bool needed, Set set) {
    // The setter runs only once the conversion has succeeded, so a value that fails leaves the
    // record's member as it was.
    return Field<Record>{key, needed, [set](Record& record, const Json& v) -> base::Result<void> {
                             set(record, TRY(read_value<T>(v)));
                             return {};
                         }};
}

// The kind and what follows it: the object's members other than "kind" (read in place, so that
// what the call gave twice stays known) or the elements after the first (an array).
struct Tagged {
    Json tag;
    Json rest;                    // the array form's elements after the kind
    // Points into the value given to split_tag, so that value must outlive this Tagged. It is null
    // in the array form.
    const Json* object = nullptr; // the object form
    bool as_array = false;
};

// The fields of a struct variant from the members set aside (object form, in key order) or
// from the elements after the kind (array form). `optional_tail` fields may be left off the end
// of the array form.
template <class Record>
base::Result<Record> read_fields(const std::vector<Field<Record>>& fields, const Tagged& tagged,
                                 std::string_view description, size_t optional_tail = 0) {
    const Json& rest = tagged.rest;
    const bool as_array = tagged.as_array;
    // A member whose field is absent keeps what Record starts with.
    Record record;
    if (as_array) {
        size_t given = rest.size();
        // With two fields and an optional tail of 1, as for Agent, one element after the kind is
        // enough. The tail must not exceed the number of fields, or this unsigned subtraction
        // wraps.
        size_t needed = fields.size() - optional_tail;
        // Elements are read before their count is judged, so a badly typed element is reported
        // ahead of a wrong length. The bound on `given` keeps a short array from being indexed
        // past its end.
        for (size_t i = 0; i < fields.size() && i < given; ++i)
            TRY(fields[i].read(record, rest[i]));
        if (given < needed)
            return std::unexpected(invalid_length(given, description));
        // An Install array of three elements has two after the kind against one field, and is
        // refused with "1 element in sequence".
        if (given > fields.size())
            return std::unexpected(invalid_length(
                given, fields.size() == 1 ? std::string("1 element in sequence")
                                          : fmt::format("{} elements in sequence", fields.size())));
        return record;
    }
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : tagged.object->items()) {
        if (key == "kind")
            continue;
        // A key that matches no field leaves this loop without an error, so unknown members are
        // passed over.
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key != key)
                continue;
            // Asked before the value is read, so a repeated key is reported as a duplicate even
            // when its value also has the wrong type.
            if (given_twice(*tagged.object, key))
                return std::unexpected(duplicate_field(key));
            TRY(fields[i].read(record, value));
            seen[i] = true;
            break;
        }
    }
    // This follows table order, so the first absent field in the table is the one named: an
    // McpServer object with only "port" is refused for "tokenlessClients".
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].needed && !seen[i])
            return std::unexpected(missing_field(fields[i].key));
    return record;
}

// An empty array fails in the same way as an object without "kind", since neither offers anything
// to choose a variant by.
base::Result<Tagged> split_tag(const Json& v, std::string_view expectation) {
    if (v.is_object()) {
        auto kind = v.find("kind");
        if (kind == v.end())
            return std::unexpected(missing_field("kind"));
        if (given_twice(v, "kind"))
            return std::unexpected(duplicate_field("kind"));
        // The kind is copied but the object is only pointed at, so read_fields meets "kind" again
        // and has to step over it.
        return Tagged{*kind, Json(), &v, false};
    }
    if (v.is_array()) {
        if (v.empty())
            return std::unexpected(missing_field("kind"));
        Json rest = Json::array();
        // Starting at 1 makes rest[0] line up with the first field: ["adapter", "codex"] gives the
        // tag "adapter" and the rest ["codex"].
        for (size_t i = 1; i < v.size(); ++i)
            rest.push_back(v[i]);
        return Tagged{v[0], std::move(rest), nullptr, true};
    }
    return std::unexpected(invalid_type(v, expectation));
}

// The index of a variant named by `tag`, a string among `names`.
base::Result<size_t> variant_index(const Json& tag, std::span<const std::string_view> names) {
    if (!tag.is_string())
        return std::unexpected(invalid_type(tag, "variant identifier"));
    const auto& text = tag.get_ref<const std::string&>();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == text)
            return i;
    return std::unexpected(unknown_variant(text, std::vector<std::string_view>(names.begin(), names.end())));
}

// A unit enumeration: its name, or an object whose one member is the name with null or {}.
template <class E>
base::Result<E> read_unit_enum(const Json& v, std::span<const std::string_view> names,
                               std::span<const E> values) {
    // Names and values are parallel lists: a match at position i returns values[i], so both must
    // keep the same order and length.
    auto find = [&](const std::string& name) -> base::Result<E> {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return values[i];
        return std::unexpected(
            unknown_variant(name, std::vector<std::string_view>(names.begin(), names.end())));
    };
    if (v.is_string())
        return find(v.get<std::string>());
    if (v.is_object()) {
        // An empty object or one with two members is refused before any lookup, as neither singles
        // out one name.
        if (v.size() != 1)
            return std::unexpected(invalid_value(v, "map with a single key"));
        auto member = v.begin();
        // The name is looked up before its content is judged: {"other": 5} fails on the name,
        // {"codex": 5} on the content.
        auto value = find(member.key());
        if (!value)
            return value;
        // {"codex": {}} reads like "codex", while {"codex": []} is refused because an empty array
        // is not an empty object.
        if (!member->is_null() && !(member->is_object() && member->empty()))
            return std::unexpected(invalid_type(*member, "unit"));
        return value;
    }
    return std::unexpected(invalid_type(v, "string or map"));
}

// The order must follow host::all_agent_kinds, because the AgentKind reader pairs the two by
// position.
constexpr std::array<std::string_view, 6> agent_names = {"claude-code", "codex",  "gemini-cli",
                                                         "antigravity", "cursor", "grok-build"};
// Paired by position with scope_values, so a new scope needs an entry at the same place in both.
constexpr std::array<std::string_view, 2> scope_names = {"document", "selection"};
constexpr std::array<host::McpScope, 2> scope_values = {host::McpScope::Document, host::McpScope::Selection};

namespace r = host::request;

// The case numbers are positions in kind_names, so reordering that list would send a request to
// another variant's fields. Within a case, the order of the fields is the order of the array
// form's elements.
base::Result<ProgramRequest> read_kind(size_t kind, const Tagged& tagged) {
    // A failed read passes through with its reason unchanged; a finished record becomes the
    // matching alternative of ProgramRequest.
    auto wrap = [](auto record) -> base::Result<ProgramRequest> {
        return ProgramRequest(TRY(std::move(record)));
    };
    switch (kind) {
    case 0:
        // refusesTools may be left off in both forms: the `false` on its field allows it for
        // objects, the tail of 1 for arrays.
        return wrap(read_fields<r::Agent>(
            {field<r::Agent, host::AgentKind>("agent", true,
                                              [](r::Agent& a, host::AgentKind k) { a.agent = k; }),
             field<r::Agent, bool>("refusesTools", false, [](r::Agent& a, bool b) { a.refuses_tools = b; })},
            tagged, "struct variant ProgramRequest::Agent with 2 elements", 1));
    case 1:
        return wrap(
            read_fields<r::SignIn>({field<r::SignIn, host::AgentKind>(
                                       "agent", true, [](r::SignIn& a, host::AgentKind k) { a.agent = k; })},
                                   tagged, "struct variant ProgramRequest::SignIn with 1 element"));
    case 2:
        return wrap(read_fields<r::Install>(
            {field<r::Install, host::Package>("package", true,
                                              [](r::Install& a, host::Package p) { a.package = p; })},
            tagged, "struct variant ProgramRequest::Install with 1 element"));
    case 3:
        return wrap(read_fields<r::McpServer>(
            {field<r::McpServer, uint16_t>("port", true, [](r::McpServer& m, uint16_t p) { m.port = p; }),
             field<r::McpServer, bool>("tokenlessClients", true,
                                       [](r::McpServer& m, bool b) { m.tokenless_clients = b; }),
             field<r::McpServer, PathText>("root", true,
                                           [](r::McpServer& m, PathText p) { m.root = std::move(p.text); }),
             field<r::McpServer, std::vector<std::string>>(
                 "disabledTools", true,
                 [](r::McpServer& m, std::vector<std::string> t) { m.disabled_tools = std::move(t); }),
             field<r::McpServer, host::McpScope>("scope", true,
                                                 [](r::McpServer& m, host::McpScope s) { m.scope = s; })},
            tagged, "struct variant ProgramRequest::McpServer with 5 elements"));
    case 4:
        // An object may omit both members, but with no optional tail an array must still hold two
        // elements after the kind.
        return wrap(read_fields<r::Harness>(
            {field<r::Harness, std::optional<std::string>>(
                 "apiKey", false,
                 [](r::Harness& h, std::optional<std::string> k) { h.api_key = std::move(k); }),
             field<r::Harness, std::optional<PathText>>("agentDir", false,
                                                        [](r::Harness& h, std::optional<PathText> d) {
                                                            // The optional is unwrapped by hand because it holds
                                                            // a PathText, while agent_dir takes the text inside
                                                            // it.
                                                            if (d)
                                                                h.agent_dir = std::move(d->text);
                                                            else
                                                                h.agent_dir.reset();
                                                        })},
            tagged, "struct variant ProgramRequest::Harness with 2 elements"));
    case 5:
        return wrap(read_fields<r::AddToClaudeCode>(
            {field<r::AddToClaudeCode, std::optional<uint16_t>>(
                "port", false, [](r::AddToClaudeCode& a, std::optional<uint16_t> p) { a.port = p; })},
            tagged, "struct variant ProgramRequest::AddToClaudeCode with 1 element"));
    case 6:
        return wrap(read_fields<r::RemoveFromClaudeCode>(
            {field<r::RemoveFromClaudeCode, std::string>(
                "name", true, [](r::RemoveFromClaudeCode& a, std::string n) { a.name = std::move(n); })},
            tagged, "struct variant ProgramRequest::RemoveFromClaudeCode with 1 element"));
    default:
        // As the default, this also takes any position above 7, so a kind added to kind_names
        // needs its own case.
        return wrap(read_fields<r::McpStdio>(
            {field<r::McpStdio, std::string>("server", true,
                                             [](r::McpStdio& a, std::string s) { a.server = std::move(s); })},
            tagged, "struct variant ProgramRequest::McpStdio with 1 element"));
    }
}

} // namespace

base::Result<host::Package> Reader<host::Package>::read(const Json& v) {
    Tagged tagged = TRY(split_tag(v, "internally tagged enum Package"));
    const Json& tag = tagged.tag;
    // The one package kind may also be named by its index.
    if (tag.is_number_unsigned() || (tag.is_number_integer() && tag.get<int64_t>() >= 0)) {
        if (tag.get<uint64_t>() != 0)
            return std::unexpected(invalid_value(tag, "variant index 0 <= i < 1"));
    } else {
        constexpr std::array<std::string_view, 1> package_names = {"adapter"};
        // Only success matters here; with a single name the index has nothing left to choose.
        TRY(variant_index(tag, package_names));
    }
    return read_fields<host::Package>(
        {field<host::Package, host::AgentKind>("agent", true,
                                               [](host::Package& p, host::AgentKind k) { p.agent = k; })},
        tagged, "struct variant Package::Adapter with 1 element");
}

base::Result<host::AgentKind> Reader<host::AgentKind>::read(const Json& v) {
    return read_unit_enum<host::AgentKind>(v, agent_names, host::all_agent_kinds);
}

base::Result<host::McpScope> Reader<host::McpScope>::read(const Json& v) {
    return read_unit_enum<host::McpScope>(v, scope_names, scope_values);
}

} // namespace vantle::commands

namespace vantle::host {

base::Result<ProgramRequest> read_program_request(const commands::Json& program) {
    commands::Tagged tagged = TRY(commands::split_tag(program, "internally tagged enum ProgramRequest"));
    // Unlike a package's kind, a request's kind must be text, since variant_index refuses numbers.
    size_t kind = TRY(commands::variant_index(tagged.tag, kind_names));
    return commands::read_kind(kind, tagged);
}

} // namespace vantle::host
