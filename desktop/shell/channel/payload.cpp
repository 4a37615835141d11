#include "shell/channel/payload.hpp"

#include <algorithm>

namespace shell {

namespace {

// Builds the value from the reader's events, as nlohmann's own tree builder does, noting repeated
// keys and packing arrays of byte values as they arrive.
class PayloadBuilder {
  public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    PayloadBuilder(Json& root, PayloadNotes& notes) : m_root(root), m_notes(notes) {}

    bool null() { return place(Json(nullptr)); }
    bool boolean(bool value) { return place(Json(value)); }
    bool number_integer(number_integer_t value) { return place(Json(value)); }
    bool number_unsigned(number_unsigned_t value) {
        if (!m_open.empty() && m_open.back().packing && value <= 255) {
            m_open.back().bytes.push_back(static_cast<uint8_t>(value));
            return true;
        }
        return place(Json(value));
    }
    bool number_float(number_float_t value, const string_t&) { return place(Json(value)); }
    bool string(string_t& value) { return place(Json(std::move(value))); }
    bool binary(binary_t& value) { return place(Json(std::move(value))); }

    bool start_object(std::size_t) {
        Json* node = place_node(Json(Json::value_t::object));
        m_open.push_back({node, nullptr, false, {}});
        return true;
    }
    bool key(string_t& key) {
        Open& open = m_open.back();
        auto& members = *open.node->get_ptr<Json::object_t*>();
        auto [it, inserted] = members.try_emplace(key);
        if (!inserted) {
            // The last value wins, as in the plain reader; the replaced one is kept so that no
            // object it holds gives its address to another while the notes name it.
            m_notes.kept.push_back(std::move(it->second));
            it->second = Json();
            auto& repeated = m_notes.repeated_keys[&members];
            if (std::find(repeated.begin(), repeated.end(), key) == repeated.end())
                repeated.push_back(key);
        }
        open.member = &it->second;
        return true;
    }
    bool end_object() {
        m_open.pop_back();
        return true;
    }

    bool start_array(std::size_t) {
        Json* node = place_node(Json(Json::value_t::array));
        m_open.push_back({node, nullptr, true, {}});
        return true;
    }
    bool end_array() {
        Open& open = m_open.back();
        if (open.packing && !open.bytes.empty()) {
            *open.node = Json::binary(std::move(open.bytes), packed_bytes_subtype);
            m_notes.packed = true;
        }
        m_open.pop_back();
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  private:
    struct Open {
        Json* node;
        Json* member;               // objects: where the next member's value goes
        bool packing;               // arrays: every element so far was a byte value
        std::vector<uint8_t> bytes; // arrays: those elements while packing
    };

    bool place(Json value) {
        place_node(std::move(value));
        return true;
    }

    // Puts a value where the open array or object takes its next one, and gives its place.
    Json* place_node(Json value) {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Open& open = m_open.back();
        if (open.member) {
            *open.member = std::move(value);
            Json* placed = open.member;
            open.member = nullptr;
            return placed;
        }
        auto& elements = *open.node->get_ptr<Json::array_t*>();
        if (open.packing) {
            // Not a byte value: the elements so far become plain values after all.
            open.packing = false;
            elements.reserve(open.bytes.size() + 1);
            for (uint8_t byte : open.bytes)
                elements.emplace_back(static_cast<number_unsigned_t>(byte));
            open.bytes = {};
        }
        elements.push_back(std::move(value));
        return &elements.back();
    }

    Json& m_root;
    PayloadNotes& m_notes;
    std::vector<Open> m_open;
};

} // namespace

bool PayloadNotes::repeated(const Json& object, std::string_view key) const {
    const auto* members = object.get_ptr<const Json::object_t*>();
    if (!members)
        return false;
    auto it = repeated_keys.find(members);
    return it != repeated_keys.end() &&
           std::find(it->second.begin(), it->second.end(), key) != it->second.end();
}

std::optional<JsonPayload> read_payload(std::string_view text) {
    JsonPayload payload{Json(), std::make_shared<PayloadNotes>()};
    PayloadBuilder builder(payload.value, *payload.notes);
    if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, /*strict=*/true))
        return std::nullopt;
    return payload;
}

bool is_packed_bytes(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == packed_bytes_subtype;
}

void unpack_bytes(Json& value) {
    // A loop over a list of places, not recursion: payloads may nest deeply.
    std::vector<Json*> pending{&value};
    while (!pending.empty()) {
        Json* node = pending.back();
        pending.pop_back();
        if (is_packed_bytes(*node)) {
            const auto& bytes = node->get_binary();
            Json::array_t elements;
            elements.reserve(bytes.size());
            for (uint8_t byte : bytes)
                elements.emplace_back(static_cast<Json::number_unsigned_t>(byte));
            *node = Json(std::move(elements));
        } else if (node->is_object()) {
            for (auto& [key, member] : node->items())
                pending.push_back(&member);
        } else if (node->is_array()) {
            for (auto& element : *node)
                pending.push_back(&element);
        }
    }
}

} // namespace shell
