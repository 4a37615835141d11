// git's index file as the stat cache reads it: a small and a large index (the large one has its
// checksum verified while it is parsed) are read whole, and either is refused when a byte of its
// entries or of its checksum has changed.

#include "base/runtime.hpp"
#include "git/index_file.hpp"
#include "git/support/repo_fixture.hpp"

#include <fstream>

using namespace git_test;

namespace {

// A repository whose index holds `count` entries below "d.vantle", all naming one blob; written
// by git itself, without files on disk.
std::string index_of(const TempDir& tmp, int count) {
    std::string repo = tmp / "repo";
    init_repo(repo);
    std::string blob = git(repo, {"hash-object", "-w", "--stdin"});
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "100644 " + blob + "\td.vantle/pages/" + std::to_string(i % 100) + "/node-" +
                 std::to_string(i) + ".json\n";
    auto result = test_support::run({git_program(), "-C", repo, "update-index", "--index-info"},
                                    {.input = lines, .timeout_ms = 60000});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return repo + "/.git/index";
}

void flip(const std::string& path, size_t at) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(at));
    char c = 0;
    file.get(c);
    file.seekp(static_cast<std::streamoff>(at));
    file.put(static_cast<char>(c ^ 0x20));
}

} // namespace

TEST(GitIndexFile, ReadWholeAndRefusedWhenAnyByteChanged) {
    for (int count : {10, 16000}) {
        TempDir tmp;
        std::string path = index_of(tmp, count);
        size_t size = fs::file_size(path);
        if (count > 10) {
            ASSERT_GE(size, 1u << 20) << "the large index must be large enough to be verified beside";
        }
        vantle::git::IndexFile index;
        ASSERT_EQ(vantle::git::read_index_file(path, "d.vantle", {}, index, base::runtime::Runtime::global()),
                  vantle::git::IndexFileState::Read);
        EXPECT_EQ(index.entries.size(), static_cast<size_t>(count));

        for (size_t at : {size / 2, size - 3}) { // inside an entry, inside the checksum
            std::string copy = tmp / ("copy-" + std::to_string(at));
            fs::copy_file(path, copy);
            flip(copy, at);
            vantle::git::IndexFile changed;
            EXPECT_EQ(
                vantle::git::read_index_file(copy, "d.vantle", {}, changed, base::runtime::Runtime::global()),
                vantle::git::IndexFileState::Refused)
                << count << " entries, byte " << at;
        }
    }
}
