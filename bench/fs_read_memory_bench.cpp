// Benchmark: the peak memory of the command harness (which stands for the page) through one whole
// read of a 1 GiB file, beside the file's size, in the same run: read_file of a sparse file,
// read_text_file of ordinary text, read_document_asset of a sparse asset. Goals: read_file at
// most 1.2 times the file, read_text_file at most 2 times.
//
//   bench_fs_read_memory
//
// The peak is the program's whole resident high-water mark (VmHWM), its own start-up included;
// the growth is what the call added to what it held before.

#include "base/crypto.hpp"
#include "base/json_text.hpp"
#include "support/peak_memory.hpp"

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t SIZE = 1024 * MiB;
constexpr size_t PIECE = 3 * 16 * 1024;

void make_sparse(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::pwrite(fd, "head", 4, 0) != 4 || ::pwrite(fd, "tail", 4, off_t(SIZE - 4)) != 4) {
        std::perror("bench_fs_read_memory: sparse file");
        std::exit(1);
    }
    ::close(fd);
}

test_support::StreamHash bytes_answer(const fs::path& file) {
    test_support::StreamHash hash;
    hash.add("{\"bytes\":\"");
    std::ifstream in(file, std::ios::binary);
    std::string piece(PIECE, '\0');
    while (in.read(piece.data(), std::streamsize(piece.size())) || in.gcount() > 0)
        hash.add(base::crypto::base64_encode(std::string_view(piece).substr(0, size_t(in.gcount()))));
    hash.add("\"}");
    return hash;
}

// Writes SIZE bytes of text made of whole lines (a line break or quote every few dozen bytes)
// and gives the hash of the answer read_text_file must give for it.
test_support::StreamHash make_text(const fs::path& path) {
    const std::string line = "let name = \"Grüße\";\tcount += 1; // a line of ordinary text\n";
    std::string block;
    while (block.size() + line.size() <= MiB)
        block += line;
    std::string tail(MiB - block.size(), 'x');
    block += tail;
    std::string escaped = block;
    base::json::quote_in_place(escaped);
    const std::string_view inner = std::string_view(escaped).substr(1, escaped.size() - 2);
    std::ofstream out(path, std::ios::binary);
    test_support::StreamHash hash;
    hash.add("{\"ok\":\"");
    for (uint64_t written = 0; written < SIZE; written += block.size()) {
        out << block;
        hash.add(inner);
    }
    hash.add("\"}");
    return hash;
}

} // namespace

int main() {
    char pattern[] = "/tmp/vantle-bench-fs-memory.XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    const fs::path home = root / "home", files = root / "files";
    fs::create_directories(home / "run");
    fs::create_directories(files);
    make_sparse(files / "big.bin");
    make_sparse(files / "big.png");
    std::ofstream(files / "design.vantle") << "{}";
    const auto text_answer = make_text(files / "big.txt");

    struct Case {
        const char* name;
        Json call;
        test_support::StreamHash expected;
        double goal;
    };
    const Case cases[] = {
        {"read_file",
         {{"cmd", "plugin:fs|read_file"}, {"args", {{"path", (files / "big.bin").string()}}}},
         bytes_answer(files / "big.bin"),
         1.2},
        {"read_text_file",
         {{"cmd", "plugin:fs|read_text_file"}, {"args", {{"path", (files / "big.txt").string()}}}},
         text_answer,
         2.0},
        {"read_document_asset",
         {{"cmd", "read_document_asset"},
          {"args", {{"document", (files / "design.vantle").string()}, {"relative", "big.png"}}}},
         bytes_answer(files / "big.png"),
         1.2},
    };
    int status = 0;
    std::printf(
        "1024 MiB file; peak = the harness's resident high-water mark, growth = what the call added\n");
    for (const Case& c : cases) {
        auto run = test_support::run_for_peak(
            home, {"--label", "main", "--grant-folder", files.string()},
            {{"cmd", "plugin:fs|exists"}, {"args", {{"path", (files / "big.bin").string()}}}}, c.call,
            std::chrono::seconds(600));
        if (!run.answered || run.answer != c.expected) {
            std::fprintf(stderr, "bench_fs_read_memory: %s answered wrongly: %s\n", c.name,
                         run.answer_head.c_str());
            status = 1;
            continue;
        }
        std::printf("%-20s file %5llu MiB, peak %5llu MiB (%.2fx the file, goal <= %.1f), growth %5llu MiB\n",
                    c.name, static_cast<unsigned long long>(SIZE / MiB),
                    static_cast<unsigned long long>(run.peak / MiB), double(run.peak) / double(SIZE), c.goal,
                    static_cast<unsigned long long>(run.growth() / MiB));
    }
    fs::remove_all(root);
    return status;
}
