/*
 * Decodes the git records sent by the editor and takes file contents over without copying them. A
 * signature and a single file are read by the two Reader functions, as an object or as an array. A
 * whole list goes through Input::take, which tries the editor's plain shape first and, if that
 * does not fit, lifts the contents out, lets the general decoder read the emptied list and puts
 * the contents into its result. The request's JSON is changed on the way, so the order of these
 * steps matters.
 */
#include "git/commands/readers.hpp"

#include "base/error.hpp"

#include <optional>

namespace vantle::commands {

base::Result<git::GitSignature> Reader<git::GitSignature>::read(const Json& value) {
    if (value.is_object()) {
        git::GitSignature signature;
        // Members are taken in the object's order, as a record reader meets them.
        bool has_name = false, has_email = false;
        for (const auto& [key, member] : value.items()) {
            if (key != "name" && key != "email")
                continue;
            // The check for a repeated key comes before the member's own type check, so a repeated
            // name is reported as a duplicate even if its value is not a string.
            if (given_twice(value, key))
                return std::unexpected(duplicate_field(key));
            auto text = Reader<std::string>::read(member);
            if (!text)
                return std::unexpected(text.error());
            (key == "name" ? signature.name : signature.email) = std::move(*text);
            (key == "name" ? has_name : has_email) = true;
        }
        // Missing fields are looked for after the loop, name first: an empty object is reported as
        // lacking "name", not "email".
        if (!has_name)
            return std::unexpected(missing_field("name"));
        if (!has_email)
            return std::unexpected(missing_field("email"));
        return signature;
    }
    if (value.is_array()) {
        constexpr std::string_view expected = "struct GitSignature with 2 elements";
        std::string fields[2];
        // Elements are read before the length is judged. For ["Ann"] the first is read, then i = 1
        // reaches the size and the failure gives length 1; for [5] the wrong type of the first
        // element is reported instead.
        for (size_t i = 0; i < 2; ++i) {
            if (i >= value.size())
                return std::unexpected(invalid_length(value.size(), expected));
            auto text = Reader<std::string>::read(value[i]);
            if (!text)
                return std::unexpected(text.error());
            fields[i] = std::move(*text);
        }
        // A list that is too long fails only here, after its first two elements have been read as
        // strings.
        if (value.size() != 2)
            return std::unexpected(invalid_length(value.size(), expected));
        return git::GitSignature{std::move(fields[0]), std::move(fields[1])};
    }
    return std::unexpected(invalid_type(value, "struct GitSignature"));
}

base::Result<git::GitFileIn> Reader<git::GitFileIn>::read(const Json& value) {
    git::GitFileIn file;
    if (value.is_object()) {
        file.path = TRY(read_field<std::string>(value, "path"));
        file.text = TRY(read_optional_field<std::string>(value, "text"));
        file.base64 = TRY(read_optional_field<std::string>(value, "base64"));
        return file;
    }
    if (value.is_array()) {
        if (value.empty())
            return std::unexpected(invalid_length(0, "struct GitFileIn with 3 elements"));
        // Unlike in a signature, too many elements are refused before any is read.
        if (value.size() > 3)
            return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
        file.path = TRY(Reader<std::string>::read(value[0]));
        // The trailing elements may be left out: ["a.txt"] gives a file with a path and with
        // neither text nor base64.
        if (value.size() > 1)
            file.text = TRY(Reader<std::optional<std::string>>::read(value[1]));
        if (value.size() > 2)
            file.base64 = TRY(Reader<std::optional<std::string>>::read(value[2]));
        return file;
    }
    return std::unexpected(invalid_type(value, "struct GitFileIn"));
}

namespace {

// A content lifted out of the request, with the index of its record and the field it goes back to.
struct TakenContent {
    size_t record;
    bool base64;
    std::string content;
};

std::vector<TakenContent> take_contents(Json& files) {
    std::vector<TakenContent> taken;
    if (!files.is_array())
        return taken;
    for (size_t i = 0; i < files.size(); ++i) {
        Json& record = files[i];
        auto take = [&](Json& field, bool base64) {
            if (!field.is_string())
                return;
            auto& text = field.get_ref<std::string&>();
            taken.push_back({i, base64, std::move(text)});
            // A moved-from string has an unspecified value; clearing it makes sure that the
            // decoder finds an empty string, still of the right type.
            text.clear();
        };
        if (record.is_object()) {
            for (auto [key, base64] : {std::pair{"text", false}, std::pair{"base64", true}})
                if (auto field = record.find(key); field != record.end())
                    take(*field, base64);
        } else if (record.is_array() && record.size() <= 3) {
            // Position 0 is the path and stays in place; 1 is the text and 2 the base64. Arrays of
            // more than three elements are skipped, since the reader refuses them anyway.
            for (size_t at = 1; at < record.size(); ++at)
                take(record[at], at == 2);
        }
    }
    return taken;
}

// The editor's own shape, an object per record with a text "path" and a text or null "text" and
// "base64", taken over in one pass over each record's members. At anything else the list is put
// back as it was sent, for the general reader and its failures; nullopt then.
std::optional<git::TakenFiles> take_plain_records(Json& files) {
    if (!files.is_array())
        return std::nullopt;
    auto& records = files.get_ref<Json::array_t&>();
    struct Source {
        std::string* path = nullptr;
        std::string* text = nullptr;
        std::string* base64 = nullptr;
    };
    // Remembers where each record's strings live in the request, so that they can be moved back.
    // The pointers stay valid because the list and its objects are neither grown nor shrunk
    // meanwhile.
    std::vector<Source> sources(records.size());
    git::TakenFiles taken;
    taken.files.resize(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        Source& source = sources[i];
        bool plain = records[i].is_object();
        if (plain)
            for (auto& [key, member] : records[i].get_ref<Json::object_t&>()) {
                if (key != "path" && key != "text" && key != "base64")
                    continue;
                // A null text or base64 counts as not given. A null path falls through to the
                // string test and makes the record not plain.
                if (member.is_null() && key != "path")
                    continue;
                if (!member.is_string()) {
                    plain = false;
                    break;
                }
                (key == "path"   ? source.path
                 : key == "text" ? source.text
                                 : source.base64) = &member.get_ref<std::string&>();
            }
        if (!plain || !source.path) {
            // Only the records before i have been emptied; record i has been looked at but not
            // moved from. With [{"path":"a","text":"x"},{"path":5}] the loop stops at i = 1 and
            // gives "a" and "x" back to record 0.
            for (size_t j = 0; j < i; ++j) {
                git::GitFileIn& file = taken.files[j];
                *sources[j].path = std::move(file.path);
                if (file.text)
                    *sources[j].text = std::move(*file.text);
                if (file.base64)
                    *sources[j].base64 = std::move(*file.base64);
            }
            return std::nullopt;
        }
        git::GitFileIn& file = taken.files[i];
        file.path = std::move(*source.path);
        if (source.text)
            file.text = std::move(*source.text);
        if (source.base64)
            file.base64 = std::move(*source.base64);
    }
    return taken;
}

} // namespace

base::Result<git::TakenFiles> Input<git::TakenFiles>::take(Call& call, const Args& args,
                                                           std::span<const ArgSpec> keys) {
    const std::string_view key = keys[0].key;
    Json* files = nullptr;
    if (Json* payload = std::get_if<Json>(&call.request.payload); payload && payload->is_object())
        if (auto member = payload->find(key); member != payload->end())
            files = &*member;
    // Absent, or no JSON payload at all: the decoder answers it.
    if (!files)
        return git::TakenFiles{TRY(args.required<std::vector<git::GitFileIn>>(key))};
    if (auto plain = take_plain_records(*files))
        return std::move(*plain);
    // This has to come before the decoding: args.required builds its own strings, and by now the
    // contents are empty, so only the paths are copied.
    auto contents = take_contents(*files);
    git::TakenFiles taken{TRY(args.required<std::vector<git::GitFileIn>>(key))};
    for (auto& content : contents) {
        // The decoder returns one file per record in the same order, so the record's index finds
        // its file. If the decoding fails, TRY has returned already and this loop is not reached.
        git::GitFileIn& file = taken.files[content.record];
        (content.base64 ? file.base64 : file.text) = std::move(content.content);
    }
    return taken;
}

} // namespace vantle::commands
