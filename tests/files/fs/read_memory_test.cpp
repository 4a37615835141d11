// Whole-file reads through the real command harness, measured: a large file costs its own size
// in memory once, not once per copy on its way to the page. The harness stands for the page, so
// it too must write a bytes answer out as it encodes it. Memory is a correctness property here:
// four copies of a large file end in the out-of-memory killer.
#include "base/crypto.hpp"

#include "support/invoke.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t MiB = 1024 * 1024;
// Large beside the harness's own memory, small enough for a test.
constexpr uint64_t SIZE = 128 * MiB;

// A file of `size` bytes that is a hole but for a marker at each end: it takes no disk space
// and reads as zeros.
void make_sparse(const fs::path& path, uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "tail", 4, off_t(size - 4)), 4);
    ::close(fd);
}

// Text of `size` bytes with the escapes ordinary text has: line breaks, quotes, tabs, non-ASCII.
std::string text_of(uint64_t size) {
    const std::string line = "let name = \"Grüße\";\tcount += 1; // a line of text\n";
    std::string text;
    text.reserve(size);
    while (text.size() + line.size() <= size)
        text += line;
    text.append(size - text.size(), 'x');
    return text;
}

// The answer line a bytes reply of the file's content must be, hashed piece by piece.
test_support::StreamHash bytes_answer(const fs::path& file) {
    test_support::StreamHash hash;
    hash.add("{\"bytes\":\"");
    std::ifstream in(file, std::ios::binary);
    std::string piece(3 * 16 * 1024, '\0');
    while (in.read(piece.data(), std::streamsize(piece.size())) || in.gcount() > 0)
        hash.add(base::crypto::base64_encode(std::string_view(piece).substr(0, size_t(in.gcount()))));
    hash.add("\"}");
    return hash;
}

test_support::StreamHash json_answer(const Json& value) {
    test_support::StreamHash hash;
    hash.add("{\"ok\":");
    hash.add(value.dump());
    hash.add("}");
    return hash;
}

Json call(const std::string& cmd, Json args) {
    return Json{{"cmd", cmd}, {"args", std::move(args)}};
}

class WholeFileReads : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(home / "run");
        fs::create_directories(files);
    }
    test_support::TempDir tmp{"vantle-fs-memory"};
    fs::path home = tmp.path / "home";
    fs::path files = tmp.path / "files";
};

} // namespace

TEST_F(WholeFileReads, ALargeFileIsHeldOnceOnItsWayToThePage) {
    const fs::path binary = files / "big.bin";
    make_sparse(binary, SIZE);
    const fs::path text_file = files / "big.txt";
    std::string text = text_of(SIZE);
    std::ofstream(text_file, std::ios::binary) << text;
    // The document whose asset is read: only the document is granted.
    const fs::path document = files / "design.vantle";
    std::ofstream(document) << "{}";
    const fs::path asset = files / "big.png";
    make_sparse(asset, SIZE);

    struct Case {
        const char* name;
        Json measured;
        test_support::StreamHash expected;
    };
    const std::vector<Case> cases = {
        {"read_file", call("plugin:fs|read_file", {{"path", binary.string()}}), bytes_answer(binary)},
        {"read_text_file", call("plugin:fs|read_text_file", {{"path", text_file.string()}}),
         json_answer(Json(std::move(text)))},
        {"read_document_asset",
         call("read_document_asset", {{"document", document.string()}, {"relative", "big.png"}}),
         bytes_answer(asset)},
    };
    for (const Case& c : cases) {
        auto run =
            test_support::run_for_peak(home, {"--label", "main", "--grant-folder", files.string()},
                                       call("plugin:fs|exists", {{"path", binary.string()}}), c.measured);
        ASSERT_EQ(run.first_answer, R"({"ok":true})") << c.name;
        ASSERT_TRUE(run.answered) << c.name;
        EXPECT_EQ(run.answer, c.expected) << c.name << ": " << run.answer_head;
        // The file once, and room for the answer's escapes; a second copy would be twice the size.
        EXPECT_LT(run.growth(), SIZE * 3 / 2)
            << c.name << ": grew by " << run.growth() / MiB << " MiB for a file of " << SIZE / MiB << " MiB";
    }
}

// The harness writes a bytes answer as it encodes it, in pieces; the line is the Base64 of the
// whole, as one line, whatever the size: empty, within one piece, across several with a rest.
TEST_F(WholeFileReads, ABytesAnswerIsOneLineOfTheWholeBase64) {
    std::string random = base::crypto::random_bytes(3 * 16 * 1024 * 4 + 2).value();
    const std::vector<std::string> contents = {"", "abcd", random};
    std::string input;
    for (size_t i = 0; i < contents.size(); ++i) {
        std::ofstream(files / std::to_string(i), std::ios::binary) << contents[i];
        input += call("plugin:fs|read_file", {{"path", (files / std::to_string(i)).string()}}).dump() + "\n";
    }
    auto run = test_support::run_harness(
        input, {.args = {"--label", "main", "--grant-folder", files.string()}, .home = home});
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    std::string expected;
    for (const auto& content : contents)
        expected += "{\"bytes\":\"" + base::crypto::base64_encode(content) + "\"}\n";
    EXPECT_EQ(run.result.out, expected);
}
