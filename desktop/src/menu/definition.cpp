/*
 * Reads the menu definition from JSON text into groups and entries in two passes. TreeBuilder
 * first receives the parser's events and builds a tree of Node values, keeping repeated keys and
 * the place where each value ended. The read_ functions then walk that tree and check types,
 * repeated keys and required fields, stopping at the first fault. Until the end a fault carries a
 * count of characters read, which `placed` turns into a line and column before the error leaves
 * read_menu_definition. feature_shown stands apart and decides whether a feature word lets
 * something appear.
 */
#include "menu/definition.hpp"

#include "context/generated_tables.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <iterator>
#include <memory>
#include <utility>

namespace vantle::menu {

std::string placed_text(std::string_view message, size_t line, size_t column) {
    if (line == 0)
        return std::string(message);
    return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {

// Deeper nesting is refused before the recursive reading below could exhaust the stack.
constexpr size_t MAX_DEPTH = 128;

// A JSON value with the place where it ends, its object members in document order with
// repeated keys kept, so that the typed reading can tell a repeated key and say where a fault is.
struct Node;
struct Member;

struct Node {
    enum class Type { Null, Boolean, Integer, Float, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    std::string text; // a string's value, a number's digits
    std::vector<Node> items;
    // Member is still incomplete here, because it holds a Node by value. A std::vector may be
    // declared with such an element type, which is what lets the two types refer to each other.
    std::vector<Member> members;
    size_t end = 0; // characters read when the value was complete
};

struct Member {
    std::string key;
    // The count of characters read when the key was complete; a repeated key is reported there,
    // not at its value.
    size_t key_end = 0;
    Node value;
};

// Walks the text one character at a time, counting what the parser has read.
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The counter is reached through a pointer, so copies of the iterator made by the parser all
    // advance the same count. Equality compares positions only.
    CountingIterator(const char* at, size_t* read) : m_at(at), m_read(read) {}
    reference operator*() const { return *m_at; }
    CountingIterator& operator++() {
        ++m_at;
        ++*m_read;
        return *this;
    }
    CountingIterator operator++(int) {
        auto old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& other) const { return m_at == other.m_at; }

  private:
    const char* m_at;
    size_t* m_read;
};

// A fault of the text: its detail is the count of characters read up to it, turned into a
// line and column once the reading stops.
base::Error fault(DefinitionError kind, std::string message, size_t at) {
    base::Error error = base::Error::of(kind, std::move(message));
    // The detail is an int, so a larger count is capped instead of wrapping to a negative number.
    error.detail = static_cast<int>(std::min<size_t>(at, INT_MAX));
    return error;
}

// Handler for the parser's events; returning false from one stops the parse. Open arrays and
// objects wait on `m_stack`, and a finished value goes to the container on top, or becomes the
// root when none is open. For {"a": [1]}, the 1 joins the array, the closed array becomes member
// "a", and the closed object becomes the root.
class TreeBuilder {
  public:
    using json = nlohmann::json;
    // Keeps a reference to the running count, not a copy, so that each event sees how far the
    // parser has read. The counter must outlive the builder.
    TreeBuilder(const size_t& read, size_t text_size) : m_read(read), m_size(text_size) {}

    bool null() { return value(Node{.type = Node::Type::Null}); }
    bool boolean(bool b) { return value(Node{.type = Node::Type::Boolean, .boolean = b}); }
    bool number_integer(json::number_integer_t n) {
        return value(Node{.type = Node::Type::Integer, .text = std::to_string(n)});
    }
    bool number_unsigned(json::number_unsigned_t n) {
        return value(Node{.type = Node::Type::Integer, .text = std::to_string(n)});
    }
    // Keeps the digits as written in the text, so an error message shows them unrounded.
    bool number_float(json::number_float_t, const json::string_t& digits) {
        return value(Node{.type = Node::Type::Float, .text = digits});
    }
    bool string(json::string_t& s) { return value(Node{.type = Node::Type::String, .text = std::move(s)}); }
    bool binary(json::binary_t&) { return false; } // JSON text has none
    bool start_object(std::size_t) { return open(Node::Type::Object); }
    // The key waits in its object's own frame until the value is complete. A nested object has a
    // frame of its own and cannot overwrite it.
    bool key(json::string_t& k) {
        m_stack.back().pending_key = std::move(k);
        m_stack.back().pending_key_end = m_read;
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Node::Type::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        // An earlier fault is kept. Once the root exists the value was complete, so what follows
        // it is surplus, as in "[] x". Otherwise the position tells text that ended too soon, such
        // as "[", from a wrong character, such as "[?".
        if (!m_fault) {
            if (m_root)
                m_fault = fault(DefinitionError::Syntax, "trailing characters", position);
            else
                m_fault =
                    fault(DefinitionError::Syntax,
                          position >= m_size ? "EOF while parsing a value" : "expected value", position);
        }
        return false;
    }

    std::optional<base::Error>& failure() { return m_fault; }
    std::optional<Node>& root() { return m_root; }

  private:
    struct Frame {
        Node node;
        std::string pending_key;
        size_t pending_key_end = 0;
    };

    bool open(Node::Type type) {
        // The container that would be the 129th open at once is refused, before a frame is made
        // for it.
        if (m_stack.size() >= MAX_DEPTH) {
            m_fault = fault(DefinitionError::Syntax, "recursion limit exceeded", m_read);
            return false;
        }
        m_stack.push_back(Frame{Node{.type = type}, {}, 0});
        return true;
    }
    bool close() {
        // The node is moved out and its frame popped before value() runs, so that the finished
        // container is added to its parent and not to itself.
        Node done = std::move(m_stack.back().node);
        m_stack.pop_back();
        return value(std::move(done));
    }
    bool value(Node node) {
        // Stamped here for scalars and containers alike; for a container that is just after its
        // closing bracket.
        node.end = m_read;
        if (m_stack.empty()) {
            m_root = std::move(node);
            return true;
        }
        Frame& top = m_stack.back();
        if (top.node.type == Node::Type::Object)
            top.node.members.push_back(
                Member{std::move(top.pending_key), top.pending_key_end, std::move(node)});
        else
            top.node.items.push_back(std::move(node));
        return true;
    }

    const size_t& m_read;
    size_t m_size = 0;
    std::vector<Frame> m_stack;
    std::optional<Node> m_root;
    std::optional<base::Error> m_fault;
};

// How the reader names a value of the wrong type.
std::string unexpected_value(const Node& node) {
    switch (node.type) {
    case Node::Type::Null:
        return "null";
    case Node::Type::Boolean:
        return fmt::format("boolean `{}`", node.boolean ? "true" : "false");
    case Node::Type::Integer:
        return fmt::format("integer `{}`", node.text);
    case Node::Type::Float:
        return fmt::format("floating point `{}`", node.text);
    case Node::Type::String:
        // dump() adds the quotes and escapes, so a line break inside the string cannot break up
        // the message.
        return fmt::format("string {}", nlohmann::json(node.text).dump());
    case Node::Type::Array:
        return "sequence";
    case Node::Type::Object:
        return "map";
    }
    return "value";
}

// Points at the end of the offending value. A number where text belongs gives "invalid type:
// integer `5`, expected a string".
std::unexpected<base::Error> wrong_type(const Node& node, std::string_view expected) {
    return std::unexpected(
        fault(DefinitionError::Shape,
              fmt::format("invalid type: {}, expected {}", unexpected_value(node), expected), node.end));
}

using Read = base::Result<void>;

// An explicit null reads the same as a field left out.
Read read_optional_text(const Node& node, std::optional<std::string>& out) {
    if (node.type == Node::Type::Null) {
        out.reset();
        return {};
    }
    if (node.type != Node::Type::String)
        return wrong_type(node, "a string");
    out = node.text;
    return {};
}

// Unlike an optional text, a flag given as null is an error; leaving it out keeps the entry's
// default.
Read read_flag(const Node& node, bool& out) {
    if (node.type != Node::Type::Boolean)
        return wrong_type(node, "a boolean");
    out = node.boolean;
    return {};
}

// Each known key may come once; `seen` holds the keys met so far in one object.
Read first_time(const Member& member, std::vector<std::string_view>& seen) {
    // The views in `seen` point at keys inside the tree, which stays unchanged while the object is
    // read. Callers pass known keys only, so the list stays short and unknown keys may repeat.
    for (auto key : seen)
        if (key == member.key)
            return std::unexpected(fault(DefinitionError::Shape,
                                         fmt::format("duplicate field `{}`", member.key), member.key_end));
    seen.push_back(member.key);
    return {};
}

// Declared ahead because entries and their `sub` lists are read by two functions that call each
// other.
Read read_entries(const Node& node, std::vector<MenuEntry>& out);

// Every field is optional here, so {} is a valid entry. A known key sets `text` or `flag` to its
// destination; when both stay null, the key is "sub".
Read read_entry(const Node& node, MenuEntry& entry) {
    if (node.type != Node::Type::Object)
        return wrong_type(node, "struct MenuEntry");
    std::vector<std::string_view> seen;
    for (const auto& member : node.members) {
        std::optional<std::string>* text = nullptr;
        bool* flag = nullptr;
        const std::string& k = member.key;
        if (k == "type")
            text = &entry.type;
        else if (k == "id")
            text = &entry.id;
        else if (k == "label")
            text = &entry.label;
        else if (k == "accelerator")
            text = &entry.accelerator;
        else if (k == "macAccelerator")
            text = &entry.mac_accelerator;
        else if (k == "feature")
            text = &entry.feature;
        else if (k == "checkbox")
            flag = &entry.checkbox;
        else if (k == "disabled")
            flag = &entry.disabled;
        else if (k != "sub")
            continue; // not a field of the record
        // Checked before the value is read, so a second "id" is reported as a duplicate even if
        // its value also has the wrong type.
        if (auto once = first_time(member, seen); !once)
            return once;
        Read read = text   ? read_optional_text(member.value, *text)
                    : flag ? read_flag(member.value, *flag)
                           : read_entries(member.value, entry.sub);
        if (!read)
            return read;
    }
    return {};
}

// Replaces what `out` held. After a failure it contains the entries read before the faulty one,
// and the callers here give up the whole definition in that case.
Read read_entries(const Node& node, std::vector<MenuEntry>& out) {
    if (node.type != Node::Type::Array)
        return wrong_type(node, "a sequence");
    out.clear();
    for (const auto& item : node.items) {
        MenuEntry entry;
        if (auto read = read_entry(item, entry); !read)
            return read;
        out.push_back(std::move(entry));
    }
    return {};
}

Read read_group(const Node& node, MenuGroup& group) {
    if (node.type != Node::Type::Object)
        return wrong_type(node, "struct MenuGroup");
    std::vector<std::string_view> seen;
    bool has_label = false, has_items = false;
    for (const auto& member : node.members) {
        const std::string& k = member.key;
        if (k != "label" && k != "feature" && k != "items")
            continue;
        if (auto once = first_time(member, seen); !once)
            return once;
        Read read;
        if (k == "label") {
            // The label must be real text; null is refused here, while `feature` accepts it.
            if (member.value.type != Node::Type::String)
                return wrong_type(member.value, "a string");
            group.label = member.value.text;
            has_label = true;
        } else if (k == "feature") {
            read = read_optional_text(member.value, group.feature);
        } else {
            read = read_entries(member.value, group.items);
            has_items = true;
        }
        if (!read)
            return read;
    }
    // Required fields can be judged only after the loop, since members may come in any order. The
    // fault is placed at the end of the group, and a missing label is reported first when both are
    // absent.
    if (!has_label)
        return std::unexpected(fault(DefinitionError::Shape, "missing field `label`", node.end));
    if (!has_items)
        return std::unexpected(fault(DefinitionError::Shape, "missing field `items`", node.end));
    return {};
}

// The fault with the line and column (1-based) of the last character read: the line in the
// detail, both in the sentence.
base::Error placed(std::string_view text, base::Error fault) {
    size_t line = 1, column = 0;
    // Capped at the text's length, because a parse fault at the end of input may carry a position
    // beyond the last character.
    const size_t read = std::min(static_cast<size_t>(fault.detail), text.size());
    for (size_t i = 0; i < read; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    fault.message = placed_text(fault.message, line, column);
    // The detail changes meaning here from a character count to a line, so a fault must pass
    // through this function only once.
    fault.detail = static_cast<int>(std::min<size_t>(line, INT_MAX));
    return fault;
}

} // namespace

base::Result<Definition> read_menu_definition(std::string_view text) {
    size_t read = 0;
    TreeBuilder builder(read, text.size());
    CountingIterator first(text.data(), &read), last(text.data() + text.size(), &read);
    // The final `true` asks for strict parsing: anything but white space after the first value is
    // a fault. As the iterators advance they update `read`, which the builder uses for its
    // positions.
    const bool parsed =
        nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true);
    // The fallback gives the caller a located error even if the parse stopped without recording a
    // fault.
    if (!parsed || builder.failure() || !builder.root())
        return std::unexpected(
            placed(text, builder.failure().value_or(
                             fault(DefinitionError::Syntax, "EOF while parsing a value", text.size()))));
    const Node& root = *builder.root();
    if (root.type != Node::Type::Array)
        return std::unexpected(placed(text, wrong_type(root, "a sequence").error()));
    Definition groups;
    for (const auto& item : root.items) {
        MenuGroup group;
        if (auto done = read_group(item, group); !done)
            return std::unexpected(placed(text, done.error()));
        groups.push_back(std::move(group));
    }
    return groups;
}

// The built-in text takes the same path as any other, so a fault in it comes back as an ordinary
// error with line and column.
base::Result<Definition> load_menu_definition() {
    return read_menu_definition(context::tables::menu_definition_text);
}

// Without a feature word the item is shown. With one, an exact, case-sensitive match is needed, so
// an empty list of enabled words hides whatever names a feature.
bool feature_shown(const std::optional<std::string>& feature, const std::vector<std::string>& enabled_words) {
    if (!feature)
        return true;
    for (const auto& word : enabled_words)
        if (word == *feature)
            return true;
    return false;
}

} // namespace vantle::menu
