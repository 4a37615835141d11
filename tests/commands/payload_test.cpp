// The reader of a call's JSON arguments: the value of the plain reader, repeated keys noted for
// the record readers, arrays of byte values packed; and the record readers' use of both.
#include "commands/json_reader.hpp"
#include "shell/channel/payload.hpp"

#include <gtest/gtest.h>

using shell::Json;
using namespace vantle::commands;

namespace {

// The value as a reader that does not take packed arrays sees it.
Json plain(std::string_view text) {
    // An ASSERT cannot be used in a function that returns a value, so a failed read is reported
    // and null is returned before the payload is touched.
    auto payload = shell::read_payload(text);
    EXPECT_TRUE(payload) << text;
    if (!payload)
        return Json();
    // Turns packed bytes back into number arrays, without which the value would not equal the one
    // from Json::parse.
    shell::unpack_bytes(payload->value);
    return payload->value;
}

} // namespace

// Many texts sit at the edge of packing: 255 against 256, a negative number, a fraction, or a
// string after a first byte value. In `[1,256]` the misfit comes after a value that fits, in
// `[256,1]` before it, and both must come out as plain arrays. Repeated keys must give the last
// value, even when its type differs from the earlier ones.
TEST(Payload, GivesThePlainReadersValue) {
    const char* texts[] = {
        "null",
        "true",
        "0",
        "-0",
        "255",
        "256",
        "-1",
        "1.0",
        "1e2",
        "18446744073709551615",
        "\"x\"",
        "[]",
        "{}",
        "[0,1,2,255]",
        "[1,256]",
        "[256,1]",
        "[1,-1]",
        "[1,1.5]",
        "[-0]",
        "[1,\"a\",2]",
        "[1,[2,3],4]",
        "[[1,2],[3,[4]]]",
        "{\"a\":[1,2],\"b\":{\"c\":[3,300],\"d\":[]}}",
        "[{\"a\":1},2,3]",
        "{\"k\":1,\"k\":[1,2],\"k\":{\"x\":2}}",
        "{\"a\":{\"x\":1,\"x\":2},\"a\":[7]}",
        " [ 1 , 2 ] ",
        "\"\\u00e9\"",
    };
    for (const char* text : texts)
        EXPECT_EQ(plain(text), Json::parse(text)) << text;
}

TEST(Payload, RefusesWhatThePlainReaderRefuses) {
    for (const char* text :
         {"", " ", "{", "[1,]", "[1 2]", "1e500", "{\"a\":1}x", "[256", "nul", "{\"a\"}"}) {
        EXPECT_FALSE(shell::read_payload(text)) << text;
        // Checks the list itself against the plain reader, which returns a discarded value here
        // because its exceptions are turned off. `1e500` is refused because it overflows a double.
        EXPECT_TRUE(Json::parse(text, nullptr, false).is_discarded()) << text;
    }
}

// An array is packed when it has at least one element and all are integers from 0 to 255 written
// without a sign or fraction. Thus `[7]` is packed, while `[]`, `[-0]` and `[1,2.0]` stay arrays.
TEST(Payload, PacksArraysOfByteValuesOnly) {
    struct Case {
        const char* text;
        bool packed;
    } cases[] = {
        {"[0,1,255]", true}, {"[7]", true},       {"[]", false},      {"[1,256]", false},
        {"[1,-1]", false},   {"[-0]", false},     {"[1,2.0]", false}, {"[1,\"2\"]", false},
        {"[1,[2]]", false},  {"[1,null]", false},
    };
    for (const auto& c : cases) {
        auto payload = shell::read_payload(c.text);
        ASSERT_TRUE(payload) << c.text;
        EXPECT_EQ(shell::is_packed_bytes(payload->value), c.packed) << c.text;
    }
    // The note must stay unset when an array begins with a byte value and then turns out not to
    // fit.
    EXPECT_FALSE(shell::read_payload("[1,256]")->notes->packed);
    auto nested = shell::read_payload(R"({"request":{"body":[104,105]},"list":[[1],[2,300]]})");
    ASSERT_TRUE(nested);
    const auto& bytes = nested->value["request"]["body"];
    ASSERT_TRUE(shell::is_packed_bytes(bytes));
    EXPECT_EQ(bytes.get_binary(), (std::vector<uint8_t>{104, 105}));
    // Each inner array is judged alone: `[1]` is packed while its neighbour `[2,300]` is not, and
    // one packed array anywhere sets the note for the whole payload.
    EXPECT_TRUE(shell::is_packed_bytes(nested->value["list"][0]));
    EXPECT_TRUE(nested->value["list"][1].is_array());
    EXPECT_TRUE(nested->notes->packed);
}

// Repeats are noted per object, so a key given twice in one list element says nothing about the
// same key in its neighbour.
TEST(Payload, NotesRepeatedKeysOfEachObjectAndKeepsTheLast) {
    auto payload = shell::read_payload(
        R"({"author":{"name":"a","name":"b","email":"e@x"},"dir":"x","dir":"y","list":[{"k":1},{"k":1,"k":2}]})");
    ASSERT_TRUE(payload);
    // Moved, as a request is on its way to its body: the notes still know the objects.
    Json value = std::move(payload->value);
    const auto& notes = *payload->notes;
    EXPECT_EQ(value["author"]["name"], "b");
    EXPECT_TRUE(notes.repeated(value["author"], "name"));
    EXPECT_FALSE(notes.repeated(value["author"], "email"));
    EXPECT_TRUE(notes.repeated(value, "dir"));
    EXPECT_EQ(value["dir"], "y");
    EXPECT_FALSE(notes.repeated(value["list"][0], "k"));
    EXPECT_TRUE(notes.repeated(value["list"][1], "k"));
    // Asking about a value that is no object, here a string, answers false.
    EXPECT_FALSE(notes.repeated(value["dir"], "k"));
}

// Only the field being read is checked. A repeated `email` goes unnoticed while `name` is read, so
// that case reports the missing name. With 5 and then "b" for `name`, the repeat is the error,
// although the kept value has the right type.
TEST(Payload, RecordReadersRefuseAMemberGivenTwice) {
    struct Case {
        const char* text;
        std::string answer; // the reason, or "ok:" and the field's value
    } cases[] = {
        {R"({"name":"a","email":"e"})", "ok:a"},
        {R"({"name":"a","name":"b","email":"e"})", "duplicate field `name`"},
        {R"({"name":5,"name":"b"})", "duplicate field `name`"},
        {R"({"email":"e","email":"f"})", "missing field `name`"},
        {R"({"other":1,"other":2,"name":"a"})", "ok:a"},
    };
    for (const auto& c : cases) {
        auto payload = shell::read_payload(c.text);
        ASSERT_TRUE(payload) << c.text;
        // Puts the notes in view of the record readers until the end of the block. It gets a plain
        // pointer, so the payload has to outlive it; being declared later, the scope ends first.
        RepeatedKeysScope scope(payload->notes.get());
        auto name = read_field<std::string>(payload->value, "name");
        EXPECT_EQ(name ? "ok:" + *name : name.error().message, c.answer) << c.text;
    }
    // Without the notes in view (a value built in code, a reader outside the decoder), the last
    // value counts as it always has.
    auto payload = shell::read_payload(R"({"name":"a","name":"b"})");
    ASSERT_TRUE(payload);
    EXPECT_EQ(read_field<std::string>(payload->value, "name").value(), "b");
    // From here on the same payload is refused for the field that was just read without complaint.
    RepeatedKeysScope scope(payload->notes.get());
    EXPECT_EQ(read_optional_field<std::string>(payload->value, "name").error(), "duplicate field `name`");
    // A field that is absent is no error for the optional reader, even with the notes in view.
    EXPECT_EQ(read_optional_field<std::string>(payload->value, "other").value(), std::nullopt);
}

// Both values go through the same readers and must give equal errors, so that a caller cannot tell
// from an answer whether its array was packed.
TEST(Payload, ReadersAnswerPackedArraysAsTheArraysTheyStandFor) {
    auto packed = shell::read_payload("[1,2]");
    auto spread = Json::parse("[1,2]");
    ASSERT_TRUE(packed);
    EXPECT_EQ(describe_found(packed->value), describe_found(spread));
    EXPECT_EQ(read_json<std::string>(packed->value).error(), read_json<std::string>(spread).error());
    EXPECT_EQ(read_json<std::vector<std::string>>(packed->value).error(),
              read_json<std::vector<std::string>>(spread).error());
    EXPECT_EQ(read_json<std::vector<uint16_t>>(packed->value).value(), (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ((read_json<std::map<std::string, bool>>(packed->value).error()),
              (read_json<std::map<std::string, bool>>(spread).error()));
    EXPECT_EQ(read_json<uint64_t>(packed->value).error(), read_json<uint64_t>(spread).error());
    // A reader that asks for plain JSON gets the number array back and not the binary value; the
    // dumped text below confirms it.
    EXPECT_EQ(read_json<Json>(packed->value).value(), spread);
    EXPECT_EQ(read_json<Json>(packed->value).value().dump(), "[1,2]");
}
