// Reading a descriptor to its end into one buffer, a text turned into its JSON string in that
// same buffer or another, and the nesting scan that runs before a parse.
#include "base/json_text.hpp"
#include "base/read_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

// Owns both ends. The writer thread may close the write end early and then sets it to -1, which
// keeps the destructor from closing that number a second time.
struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        ::close(read);
        if (write >= 0)
            ::close(write);
    }
};

// `size` bytes through a pipe from a thread of its own, each byte telling its place.
std::string through_pipe(size_t size, const base::files::ReadToEnd& options,
                         base::Result<std::string>& read) {
    std::string data(size, '\0');
    // The first term repeats after 256 bytes and the second shifts it every 251, so a lost or
    // swapped block changes the data: place 0 holds 0, place 256 holds 1.
    for (size_t i = 0; i < size; ++i)
        data[i] = char(i * 7 + i / 251);
    Pipe pipe;
    // A pipe takes a limited amount before a write blocks, so writing and reading the larger sizes
    // on one thread would never finish.
    std::thread writer([&] {
        std::string_view rest = data;
        while (!rest.empty()) {
            ssize_t n = ::write(pipe.write, rest.data(), rest.size());
            if (n <= 0)
                break;
            rest.remove_prefix(size_t(n));
        }
        ::close(pipe.write);
        pipe.write = -1;
    });
    read = base::files::read_to_end(pipe.read, options);
    // A refused read stops early: what is left is drained so that the writer ends.
    char sink[65536];
    while (::read(pipe.read, sink, sizeof sink) > 0) {
    }
    // The join comes before the Pipe is destroyed, so the destructor sees the -1 and the thread no
    // longer uses the descriptor.
    writer.join();
    return data;
}

} // namespace

TEST(ReadToEnd, ReadsWhateverTheExpectedSizeSaysAndHoldsToTheLimit) {
    struct Case {
        size_t size;
        base::files::ReadToEnd options;
        bool too_large;
    };
    // The expected size is merely a hint and may be wrong both ways, while the limit is exact:
    // 1000 bytes pass a limit of 1000 and 1001 do not.
    const Case cases[] = {
        {0, {.expected = 0}, false},
        {1000, {.expected = 1000}, false},
        // The source grew after it was measured, or shrank.
        {3 << 20, {.expected = 10}, false},
        {1000, {.expected = 1 << 20}, false},
        {1000, {.expected = 0, .limit = 1000}, false},
        {1001, {.expected = 0, .limit = 1000}, true},
        {1 << 20, {.expected = 5, .limit = 4096}, true},
        {1000, {.expected = 1000, .room = 1 << 20}, false},
    };
    for (const Case& c : cases) {
        // Starts as an empty success because through_pipe assigns the real outcome through the
        // reference.
        base::Result<std::string> read = std::string();
        const std::string data = through_pipe(c.size, c.options, read);
        if (c.too_large) {
            ASSERT_FALSE(read) << c.size;
            EXPECT_TRUE(base::files::is_too_large(read.error())) << c.size;
        } else {
            ASSERT_TRUE(read) << c.size << ": " << read.error().message;
            EXPECT_EQ(*read, data) << c.size;
            // The room comes on top of the content: the last case reads 1000 bytes and must have
            // space for 1048576 more, so a caller can append without a new allocation.
            EXPECT_GE(read->capacity(), c.size + c.options.room) << c.size;
        }
    }
}

TEST(ReadToEnd, AFailedReadNamesItsError) {
    // Opening a folder for reading works and the first read from it fails, which gives a
    // dependable read error.
    const int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto read = base::files::read_to_end(fd, {});
    ::close(fd);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().sys_errno, EISDIR);
}

TEST(QuoteInPlace, WritesWhatTheJsonWriterWritesInTheSameBuffer) {
    std::vector<std::string> texts = {"",
                                      "plain",
                                      "a \"quote\" and a \\ backslash",
                                      "/ and \x7f stay",
                                      "Grüße, 日本語, 🎨",
                                      "line\nbreak\ttab\rreturn\bback\fform"};
    // All ASCII characters including NUL, so the short, the numbered and the absent escapes are
    // all met.
    std::string controls;
    for (int c = 0; c < 0x80; ++c)
        controls += char(c);
    texts.push_back(controls);
    for (const std::string& text : texts) {
        const std::string expected = base::json::to_compact(base::json::Json(text));
        // With room for the escapes: the answer is made where the text was.
        std::string roomy = text;
        // The quoted form is longer than the text, if only by its two quotes. Reserving that size
        // first means no reallocation is needed, which the comparison of buffer addresses then
        // checks.
        roomy.reserve(expected.size());
        const char* buffer = roomy.data();
        base::json::quote_in_place(roomy);
        EXPECT_EQ(roomy, expected);
        EXPECT_EQ(roomy.data(), buffer) << expected;
        // Without: one buffer of the final size.
        std::string tight = text;
        // Now the string has to grow, so just the content is compared and not the address.
        tight.shrink_to_fit();
        base::json::quote_in_place(tight);
        EXPECT_EQ(tight, expected);
    }
}

TEST(Quote, EachFormWritesWhatTheJsonWriterWrites) {
    std::string every_ascii;
    for (int c = 0; c < 0x80; ++c)
        every_ascii += char(c);
    const std::string texts[] = {"", "plain", "a \"quote\" and a \\ backslash", "Grüße, 日本語, 🎨",
                                 every_ascii + every_ascii + "€ tail"};
    for (const std::string& text : texts) {
        const std::string expected = base::json::to_compact(base::json::Json(text));
        EXPECT_EQ(base::json::quote(text), expected);
        std::string appended = "before";
        base::json::append_escaped(appended, text);
        // append_escaped adds no quotes of its own and keeps what the string already held, so the
        // first and last character of the expected text are cut off.
        EXPECT_EQ(appended, "before" + expected.substr(1, expected.size() - 2));
    }
    // Bytes that are not UTF-8 are written as they are, not replaced.
    EXPECT_EQ(base::json::quote("a\xff\n"), "\"a\xff\\n\"");
}

TEST(TooDeepAt, CountsOnlyBracketsOutsideStrings) {
    const std::string deepest(128, '[');
    struct Case {
        std::string text;
        int limit;
        std::optional<size_t> offset;
    };
    // The offset is one past the bracket that goes too deep: in "[[]]" with limit 1 that bracket
    // is at index 1 and the answer is 2. In the fourth case the brackets in strings are skipped,
    // also after an escaped quote, and the brace at index 16 gives 17.
    const Case cases[] = {
        {"[]", 1, std::nullopt},
        {"[[]]", 1, 2},
        {R"({"a":[1]})", 1, 6},
        {R"(["[[[", "\"[[", {}])", 1, 17},
        {R"(["[[[", "\"[[", 1])", 1, std::nullopt},
        {"[[]][[]]", 2, std::nullopt},
        {deepest + std::string(128, ']'), base::json::MAX_DEPTH, std::nullopt},
        {deepest + "[", base::json::MAX_DEPTH, 129},
    };
    for (const Case& c : cases)
        EXPECT_EQ(base::json::too_deep_at(c.text, c.limit), c.offset) << c.text;
    // The parser keeps the same bound: 129 levels are refused, 128 are accepted.
    EXPECT_FALSE(base::json::parse_json(deepest + "[]" + std::string(128, ']')));
    EXPECT_TRUE(base::json::parse_json(deepest + std::string(128, ']')));
}
