// Line framing and chunk decoding of the host's program streams.

#include "host/lines.hpp"

#include <gtest/gtest.h>

using namespace vantle::host::lines;

namespace {

const std::string fffd = "\xEF\xBF\xBD";

std::vector<LineBatch> split_all(LineBuffer& buffer, const std::vector<std::string>& chunks) {
    std::vector<LineBatch> batches;
    for (const auto& chunk : chunks)
        batches.push_back(split_lines(buffer, chunk));
    return batches;
}

} // namespace

TEST(SplitLines, CutsAtLineFeedsOnly) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::vector<std::string>> lines; // per chunk
        std::string held;                            // left at the end
    } cases[] = {
        {{"a\r\nb\n"}, {{"a\r", "b"}}, ""},
        {{"ab", "c\n"}, {{}, {"abc"}}, ""},
        {{"\n\nx\n"}, {{"", "", "x"}}, ""},
        {{"one\ntw", "o\nthr", "ee"}, {{"one"}, {"two"}, {}}, "three"},
        {{""}, {{}}, ""},
        // Bytes that are not UTF-8 become U+FFFD, one per maximal invalid subpart.
        {{"a\xFF"
          "b\xE2\x82\n"},
         {{"a" + fffd + "b" + fffd}},
         ""},
        // A character cut between chunks is whole again in its line.
        {{"\xE2\x82", "\xAC\n"}, {{}, {"\xE2\x82\xAC"}}, ""},
    };
    for (const auto& c : cases) {
        LineBuffer buffer;
        auto batches = split_all(buffer, c.chunks);
        ASSERT_EQ(batches.size(), c.lines.size());
        for (size_t i = 0; i < batches.size(); ++i) {
            EXPECT_EQ(batches[i].lines, c.lines[i]) << c.chunks[0] << " chunk " << i;
            EXPECT_FALSE(batches[i].dropped);
        }
        EXPECT_EQ(buffer.held, c.held);
        EXPECT_FALSE(buffer.skipping);
    }
}

TEST(SplitLines, ALineAtTheLimitIsKeptOneByteMoreIsDroppedOnce) {
    {
        // Exactly the limit, in one chunk and then in two.
        std::string line(line_limit, 'x');
        LineBuffer buffer;
        auto whole = split_lines(buffer, line + "\nnext\n");
        EXPECT_FALSE(whole.dropped);
        ASSERT_EQ(whole.lines.size(), 2u);
        EXPECT_EQ(whole.lines[0].size(), line_limit);
        EXPECT_EQ(whole.lines[1], "next");
        whole = {};

        EXPECT_TRUE(split_lines(buffer, std::string_view(line).substr(0, 1000)).lines.empty());
        auto rest = split_lines(buffer, std::string_view(line).substr(1000));
        EXPECT_TRUE(rest.lines.empty());
        auto end = split_lines(buffer, "\n");
        EXPECT_FALSE(end.dropped);
        ASSERT_EQ(end.lines.size(), 1u);
        EXPECT_EQ(end.lines[0].size(), line_limit);
        // The storage goes back to the kept size.
        EXPECT_EQ(buffer.held.capacity(), kept_capacity);
    }
    {
        // One byte more, within one chunk: dropped, and the next line is normal.
        std::string line(line_limit + 1, 'y');
        LineBuffer buffer;
        auto batch = split_lines(buffer, line + "\nnext\n");
        EXPECT_TRUE(batch.dropped);
        EXPECT_EQ(batch.lines, std::vector<std::string>{"next"});
    }
    {
        // Passing the limit over several chunks without a line feed: dropped once, in the
        // call that passed it; the rest up to its line feed yields nothing.
        LineBuffer buffer;
        std::string half(line_limit / 2, 'z');
        auto first = split_lines(buffer, half);
        EXPECT_FALSE(first.dropped);
        auto second = split_lines(buffer, half + "z");
        EXPECT_TRUE(second.dropped);
        EXPECT_TRUE(second.lines.empty());
        EXPECT_TRUE(buffer.skipping);
        EXPECT_TRUE(buffer.held.empty());
        EXPECT_LE(buffer.held.capacity(), kept_capacity);
        auto tail = split_lines(buffer, "more of it");
        EXPECT_FALSE(tail.dropped);
        EXPECT_TRUE(tail.lines.empty());
        auto end = split_lines(buffer, "end\nnormal\n");
        EXPECT_FALSE(end.dropped);
        EXPECT_EQ(end.lines, std::vector<std::string>{"normal"});
        EXPECT_FALSE(buffer.skipping);
    }
}

TEST(SplitLines, SmallStorageIsKeptForTheNextLine) {
    LineBuffer buffer;
    split_lines(buffer, std::string(2000, 'a'));
    auto capacity = buffer.held.capacity();
    auto batch = split_lines(buffer, "\n");
    ASSERT_EQ(batch.lines.size(), 1u);
    EXPECT_EQ(batch.lines[0].size(), 2000u);
    EXPECT_TRUE(buffer.held.empty());
    EXPECT_EQ(buffer.held.capacity(), capacity);
}

TEST(DecodeChunk, CarriesACutCharacterAndReplacesWhatIsInvalid) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> texts;
        std::string finished; // what finishing the carry gives
    } cases[] = {
        {{"\xE2\x82", "\xAC"}, {"", "\xE2\x82\xAC"}, ""},
        {{"\xE2", "\x82",
          "\xAC"
          "!"},
         {"", "", "\xE2\x82\xAC!"},
         ""},
        {{"\xFF"
          "A"},
         {fffd + "A"},
         ""},
        {{"\xED\xA0\x80"}, {fffd + fffd + fffd}, ""},
        {{"ok\xF0\x9F"}, {"ok"}, fffd},
        {{"\xF0\x9F", "\x98", "\x80"}, {"", "", "\xF0\x9F\x98\x80"}, ""},
        // A carried start that the next chunk refutes: one U+FFFD, and the byte that refuted
        // it is decoded afresh.
        {{"\xE2\x82", "A"}, {"", fffd + "A"}, ""},
        {{"\xE2", "\xE2\x82\xAC"}, {"", fffd + "\xE2\x82\xAC"}, ""},
        // A byte that can never start a character is not carried.
        {{"a\x80"}, {"a" + fffd}, ""},
        {{"\xC0"}, {fffd}, ""},
        {{"\xF5"}, {fffd}, ""},
        {{"plain text"}, {"plain text"}, ""},
        {{""}, {""}, ""},
    };
    for (const auto& c : cases) {
        Utf8Carry carry;
        std::vector<std::string> texts;
        for (const auto& chunk : c.chunks)
            texts.push_back(decode_chunk(carry, chunk));
        EXPECT_EQ(texts, c.texts) << c.chunks[0];
        EXPECT_LE(carry.bytes.size(), 3u);
        EXPECT_EQ(finish_carry(carry), c.finished) << c.chunks[0];
        EXPECT_TRUE(carry.bytes.empty());
    }
}

TEST(JoinLines, EachLineEndsInALineFeed) {
    EXPECT_EQ(join_lines({"a", "b"}), "a\nb\n");
    EXPECT_EQ(join_lines({}), "");
    EXPECT_EQ(join_lines({""}), "\n");
}

// The forwarding forms give, chunk by chunk, the same texts, drops and held bytes as split_lines.
TEST(ForwardLines, GiveWhatSplitLinesGives) {
    // Made one at a time: the lines at the limit are large.
    auto make = [](size_t n) -> std::vector<std::string> {
        const std::string long_line(kept_capacity * 3, 'k');
        switch (n) {
        case 0:
            return {"a\r\nb\n"};
        case 1:
            return {"ab", "c\n"};
        case 2:
            return {"\n\nx\n"};
        case 3:
            return {"one\ntw", "o\nthr", "ee"};
        case 4:
            return {""};
        case 5:
            return {"a\xFF"
                    "b\xE2\x82\nc\xC3\nd\n"};
        case 6:
            return {"\xE2\x82", "\xAC\n", "x\xF0\x9F\n\xF0\x9F\x98\x80\n"};
        case 7:
            return {"first\n" + std::string(line_limit, 'L') + "\nlast\n"};
        case 8:
            return {"first\n" + std::string(line_limit + 1, 'O') + "\nlast\nrest"};
        case 9:
            return {std::string(1000, 'O'), std::string(line_limit - 999, 'O'), "tail\nafter\n"};
        case 10:
            return {long_line.substr(0, 100), long_line.substr(100), "\nend\n"};
        case 11:
            return {long_line.substr(0, 100), long_line.substr(100) + "\xFF", "\nend\n"};
        default:
            return {};
        }
    };
    for (size_t n = 0;; ++n) {
        auto chunks = make(n);
        if (chunks.empty())
            break;
        LineBuffer split, forward, each;
        for (size_t i = 0; i < chunks.size(); ++i) {
            const std::string& chunk = chunks[i];
            std::string expected;
            bool dropped = false;
            {
                LineBatch batch = split_lines(split, chunk);
                dropped = batch.dropped;
                for (const auto& line : batch.lines)
                    expected += line + "\n";
            }
            {
                std::string forwarded;
                EXPECT_EQ(forward_lines(forward, chunk, forwarded), dropped)
                    << "case " << n << " chunk " << i;
                EXPECT_TRUE(forwarded == expected) << "case " << n << " chunk " << i;
            }
            std::string taken;
            EXPECT_EQ(for_each_line(each, chunk,
                                    [&](std::string_view text) {
                                        taken += text;
                                        taken += '\n';
                                    }),
                      dropped)
                << "case " << n << " chunk " << i;
            EXPECT_TRUE(taken == expected) << "case " << n << " chunk " << i;
        }
        EXPECT_TRUE(forward.held == split.held && each.held == split.held) << "case " << n;
        EXPECT_EQ(forward.skipping, split.skipping) << "case " << n;
        EXPECT_EQ(each.skipping, split.skipping) << "case " << n;
    }
}
