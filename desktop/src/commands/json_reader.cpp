/*
 * Converts JSON values to C++ types and words the errors for values that do not fit. The typed
 * readers check the JSON type first and the integer ones then the range, so a wrong kind of value
 * gives invalid_type and a number out of range gives invalid_value. Beside this, a per-thread
 * pointer leads to the notes on repeated keys: RepeatedKeysScope sets it for its lifetime and
 * given_twice consults it.
 */
#include "commands/json_reader.hpp"

#include "base/text.hpp"

#include <fmt/format.h>
#include <limits>

namespace vantle::commands {

namespace {

// One pointer per thread, since calls are decoded on the main thread and on workers, and each
// needs the notes of its own payload.
thread_local const shell::PayloadNotes* t_notes = nullptr;

// A float written the way the reader writes it: always with a decimal point or exponent.
std::string float_text(double d) {
    std::string s = fmt::format("{}", d);
    // A whole number such as 3 becomes "3.0", so the message does not show it as an integer; the n
    // in the set leaves nan and inf as they are.
    if (s.find_first_of(".eEn") == std::string::npos)
        s += ".0";
    return s;
}

template <class T> base::Result<T> read_unsigned(const Json& v, std::string_view name) {
    // A non-negative number may be stored as signed, so both forms are accepted. For u16, 65535
    // passes, 65536 and -1 are invalid values, and 1.0 is an invalid type because it is a float.
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
        auto n = v.get<uint64_t>();
        if (n > std::numeric_limits<T>::max())
            return std::unexpected(invalid_value(v, name));
        return static_cast<T>(n);
    }
    if (v.is_number_integer()) // negative
        return std::unexpected(invalid_value(v, name));
    return std::unexpected(invalid_type(v, name));
}

template <class T> base::Result<T> read_signed(const Json& v, std::string_view name) {
    // Unsigned has to be tested first: is_number_integer() is true for it as well, and a value
    // above the int64 range would change when read as signed.
    if (v.is_number_unsigned()) {
        if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<T>::max()))
            return std::unexpected(invalid_value(v, name));
        return static_cast<T>(v.get<uint64_t>());
    }
    if (v.is_number_integer()) {
        auto n = v.get<int64_t>();
        if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
            return std::unexpected(invalid_value(v, name));
        return static_cast<T>(n);
    }
    return std::unexpected(invalid_type(v, name));
}

} // namespace

std::string describe_found(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", v.get<int64_t>());
    case Json::value_t::number_float:
        return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Json::value_t::string:
        return "string " + base::text::quote(v.get<std::string>());
    case Json::value_t::array:
    case Json::value_t::binary: // a packed byte array
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "unknown value";
    }
}

base::Error invalid_type(const Json& found, std::string_view wanted) {
    return base::Error{fmt::format("invalid type: {}, expected {}", describe_found(found), wanted)};
}

base::Error invalid_value(const Json& found, std::string_view wanted) {
    return base::Error{fmt::format("invalid value: {}, expected {}", describe_found(found), wanted)};
}

base::Error invalid_length(size_t n, std::string_view wanted) {
    return base::Error{fmt::format("invalid length {}, expected {}", n, wanted)};
}

base::Error missing_field(std::string_view field) {
    return base::Error{fmt::format("missing field `{}`", field)};
}

base::Error unknown_variant(std::string_view tag, const std::vector<std::string_view>& tags) {
    std::string expected;
    if (tags.empty())
        expected = "there are no variants";
    else if (tags.size() == 1)
        expected = fmt::format("`{}`", tags[0]);
    else if (tags.size() == 2)
        expected = fmt::format("`{}` or `{}`", tags[0], tags[1]);
    else {
        // From three tags on they are listed with commas: one of `a`, `b`, `c`.
        expected = "one of ";
        for (size_t i = 0; i < tags.size(); ++i)
            expected += fmt::format("{}`{}`", i ? ", " : "", tags[i]);
    }
    return base::Error{fmt::format("unknown variant `{}`, expected {}", tag, expected)};
}

base::Error duplicate_field(std::string_view field) {
    return base::Error{fmt::format("duplicate field `{}`", field)};
}

bool given_twice(const Json& object, std::string_view key) {
    // With no notes in force, a key counts as given once.
    return t_notes && t_notes->repeated(object, key);
}

// Remembers the notes already in force, so scopes can nest; a null pointer switches the lookup off
// until this scope ends.
RepeatedKeysScope::RepeatedKeysScope(const shell::PayloadNotes* notes) : m_outer(t_notes) {
    t_notes = notes;
}

// Scopes must end on the thread that began them and in reverse order, or the wrong notes are put
// back.
RepeatedKeysScope::~RepeatedKeysScope() {
    t_notes = m_outer;
}

base::Result<Json> Reader<Json>::read(const Json& v) {
    // unpack_bytes works in place and the input is const, so the change is made on a copy.
    Json copy = v;
    shell::unpack_bytes(copy);
    return copy;
}

base::Result<std::string> Reader<std::string>::read(const Json& v) {
    if (!v.is_string())
        return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}

base::Result<bool> Reader<bool>::read(const Json& v) {
    if (!v.is_boolean())
        return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

base::Result<uint16_t> Reader<uint16_t>::read(const Json& v) {
    return read_unsigned<uint16_t>(v, "u16");
}
base::Result<uint32_t> Reader<uint32_t>::read(const Json& v) {
    return read_unsigned<uint32_t>(v, "u32");
}
base::Result<uint64_t> Reader<uint64_t>::read(const Json& v) {
    return read_unsigned<uint64_t>(v, "u64");
}

base::Result<int32_t> Reader<int32_t>::read(const Json& v) {
    return read_signed<int32_t>(v, "i32");
}

base::Result<double> Reader<double>::read(const Json& v) {
    // Integers are accepted too, so 3 reads as 3.0; beyond 2^53 a whole number may be rounded.
    if (!v.is_number())
        return std::unexpected(invalid_type(v, "f64"));
    return v.get<double>();
}

} // namespace vantle::commands
