// The JSON-RPC lines the host writes, the member lookups and request keys.

#include "host/jsonrpc.hpp"

#include <gtest/gtest.h>

#include <unordered_map>
#include <unordered_set>

using namespace vantle::host::jsonrpc;

namespace {

// Turns the JSON text of a test row into a value. Text that does not parse records a failure with
// that text and gives null, so the test runs on instead of reading an empty result.
Json parse(std::string_view text) {
    auto value = base::json::parse_json(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(Json());
}

} // namespace

TEST(JsonRpcLines, ErrorLineKeepsTheIdAsItCame) {
    // The id is kept as JSON text so that a row can tell the string "7" from the number 7, and 7
    // from 1.0, which must come back with its fraction.
    struct Case {
        std::string id; // as JSON text
        std::optional<std::string> data;
        std::string line;
    } cases[] = {
        {R"("7")", std::nullopt,
         R"({"jsonrpc":"2.0","id":"7","error":{"code":-32602,"message":"The mode was not allowed."}})"},
        {"7", std::nullopt,
         R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"The mode was not allowed."}})"},
        {"7", R"({"vantle":"mode-refused"})",
         R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"The mode was not allowed.","data":{"vantle":"mode-refused"}}})"},
        // Values the host builds are written with their members in key order.
        {R"({"b":1,"a":[true,null]})", R"({"z":1,"a":{"y":2,"b":3}})",
         R"({"jsonrpc":"2.0","id":{"a":[true,null],"b":1},"error":{"code":-32602,"message":"The mode was not allowed.","data":{"a":{"b":3,"y":2},"z":1}}})"},
        {"1.0", std::nullopt,
         R"({"jsonrpc":"2.0","id":1.0,"error":{"code":-32602,"message":"The mode was not allowed."}})"},
    };
    for (const auto& c : cases) {
        // Stays empty for a row without data, because the expected line then has no data member at
        // all, not one that is null.
        std::optional<Json> data;
        if (c.data)
            data = parse(*c.data);
        EXPECT_EQ(error_line(parse(c.id), "The mode was not allowed.", data), c.line);
    }
    // The message is a JSON string with the standard escapes.
    EXPECT_EQ(error_line(Json(1), "say \"hi\"\\\n\t"),
              R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"say \"hi\"\\\n\t"}})");
}

TEST(JsonRpcLines, ResultLine) {
    // The result is an object built by the host, so optionId is written before outcome although
    // the input has them the other way round.
    EXPECT_EQ(
        result_line(Json("vantle-1"), parse(R"({"outcome":{"outcome":"selected","optionId":"allow"}})")),
        R"({"jsonrpc":"2.0","id":"vantle-1","result":{"outcome":{"optionId":"allow","outcome":"selected"}}})");
    // 18446744073709551615 is the largest unsigned 64-bit number; going through a signed or
    // floating type would change its digits. An empty Json is written as null, so the result
    // member is still there.
    EXPECT_EQ(result_line(Json(18446744073709551615ull), Json()),
              R"({"jsonrpc":"2.0","id":18446744073709551615,"result":null})");
}

// Each row gives a whole message and what the lookups must find in it. An array has neither id nor
// params, and params may be of any JSON type.
TEST(JsonRpcMembers, IdParamsAndMember) {
    struct Case {
        std::string message;
        std::optional<std::string> id;     // as compact text
        std::optional<std::string> params; // as compact text
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":3,"method":"m","params":{"b":1,"a":2}})", "3", R"({"a":2,"b":1})"},
        {R"({"jsonrpc":"2.0","id":"x","method":"m"})", R"("x")", std::nullopt},
        // A null id counts as none, exactly like a notification.
        {R"({"jsonrpc":"2.0","id":null,"method":"m","params":[1]})", std::nullopt, "[1]"},
        {R"({"jsonrpc":"2.0","method":"m","params":"text"})", std::nullopt, R"("text")"},
        {R"({"id":{"deep":[1,2]}})", R"({"deep":[1,2]})", std::nullopt},
        {R"([1,2])", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Json message = parse(c.message);
        auto id = message_id(message);
        auto params = message_params(message);
        // Both sides are optional texts, so one comparison covers a value that is absent and a
        // value that differs.
        EXPECT_EQ(id ? std::optional(value_text(*id)) : std::nullopt, c.id) << c.message;
        EXPECT_EQ(params ? std::optional(value_text(*params)) : std::nullopt, c.params) << c.message;
    }
    // Two names that differ only in case: the lookup must take the exact one, find nothing for a
    // third spelling, and find nothing in a value that is not an object.
    Json params = parse(R"({"sessionId":"s1","SessionId":"s2"})");
    EXPECT_EQ(member(params, "sessionId"), Json("s1"));
    EXPECT_EQ(member(params, "sessionid"), std::nullopt);
    EXPECT_EQ(member(Json("text"), "sessionId"), std::nullopt);
}

TEST(JsonRpcMembers, ValueTextIsCompactInKeyOrder) {
    // Spaces between tokens go, keys are sorted at each depth, and the two UTF-8 bytes of the
    // accented letter stay as they are instead of becoming an escape.
    EXPECT_EQ(value_text(parse(" { \"b\" : [ 1 , {\"d\":1,\"c\":2} ], \"a\" : \"\xC3\xA9\" } ")),
              "{\"a\":\"\xC3\xA9\",\"b\":[1,{\"c\":2,\"d\":1}]}");
    // Byte order of the keys, not any other collation.
    EXPECT_EQ(value_text(parse(R"({"b":1,"B":2,"\u00e9":3,"a":4})")),
              "{\"B\":2,\"a\":4,\"b\":1,\"\xC3\xA9\":3}");
}

TEST(RequestKeys, EqualExactlyWhenTheirCompactTextsAre) {
    // The texts are 1, "1", 1.0 and 1 again: three different keys and one repeat, although 1 and
    // 1.0 are equal as numbers.
    RequestKey one(Json(1)), text_one(Json("1")), float_one(parse("1.0")), again(parse("1"));
    EXPECT_NE(one, text_one);
    EXPECT_NE(one, float_one);
    EXPECT_NE(text_one, float_one);
    EXPECT_EQ(one, again);
    EXPECT_EQ(RequestKey(parse(R"({"b":1,"a":2})")), RequestKey(parse(R"({"a":2,"b":1})")));

    // A map replaces the value and keeps the stored key; a set keeps what it has.
    std::unordered_map<RequestKey, std::string> map;
    map[one] = "first";
    map[text_one] = "text";
    map[float_one] = "float";
    // The key equals one, so this replaces "first" and the map stays at three entries.
    map.insert_or_assign(again, "second");
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at(one), "second");
    std::unordered_set<RequestKey> set{one, text_one};
    // The second member of the result is false because an equal key is already there, so the set
    // stays at two.
    EXPECT_FALSE(set.insert(again).second);
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(set.find(again)->id(), Json(1));
}
