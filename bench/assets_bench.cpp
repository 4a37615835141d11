// Embedded assets at the size of the real editor: a synthetic web folder of 644 files (about
// 40 MB of scripts, pages, styles, fonts, images and WebAssembly) is packed as the build does,
// then looked up and served as the private scheme does.
//
// Reported: generator wall time, program size added, lookup time per path (goal: under 1 µs) and
// serving throughput of a 2 MB script (goal: at least 300 MB/s of decompressed output).

#include "asset_pack.hpp"
#include "shell/app/assets.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace {

// main writes the synthetic folder into a temporary directory, packs it under a clock, then lays
// the compressed files end to end in memory as one bundle. The benchmark functions reach that
// bundle through g_packed, so main must set it before running them. They work from memory and
// never touch the folder. Random content is drawn from this one generator with a fixed seed, so
// adding or reordering a file also changes the content of the files after it.
std::mt19937_64 rng(20261217);

const char* const words[] = {"const",  "let",    "function", "return", "if",    "else",  "for",    "while",
                             "=>",     "{",      "}",        "(",      ")",     ";",     "=",      "this",
                             "props",  "state",  "render",   "node",   "frame", "layer", "canvas", "width",
                             "height", "export", "import",   "from",   "async", "await", "null",   "true",
                             "false",  "new",    "Map",      "Set",    "value", "index", "length", "push"};

// Minified-script-like text: mostly common tokens, some unique identifiers and numbers.
std::string script_text(size_t size) {
    std::string out;
    // The longest token, "function" and its separator, takes 9 bytes, so the loop passes size by
    // at most 8 and the buffer doesn't grow.
    out.reserve(size + 32);
    std::uniform_int_distribution<size_t> pick(0, std::size(words) - 1);
    std::uniform_int_distribution<int> kind(0, 9);
    while (out.size() < size) {
        // Out of ten kinds, 0 gives an identifier, 1 a decimal number and the other eight a common
        // word, so about 80% of the tokens repeat and compress well.
        switch (kind(rng)) {
        case 0:
            out += "_" + std::to_string(rng() % 100000);
            break;
        case 1:
            out += std::to_string(rng() % 1000) + "." + std::to_string(rng() % 100);
            break;
        default:
            out += words[pick(rng)];
        }
        out += (rng() % 16 == 0) ? '\n' : ' ';
    }
    // The last token may run past size; cutting it makes the file length exact.
    out.resize(size);
    return out;
}

// Binary content with some structure, like fonts or compiled modules: runs of random bytes
// mixed with repeated blocks.
std::string binary_data(size_t size, std::string_view magic = {}) {
    // The magic counts towards size, so a file with an 8-byte header is still exactly size bytes
    // long.
    std::string out(magic);
    std::string block(256, '\0');
    for (auto& c : block)
        c = static_cast<char>(rng());
    while (out.size() < size) {
        // About one run in three repeats the block chosen for this call, which a compressor can
        // shorten; the other runs are fresh random bytes, which it can't.
        if (rng() % 3 == 0) {
            out += block;
        } else {
            for (int i = 0; i < 256; ++i)
                out += static_cast<char>(rng());
        }
    }
    out.resize(size);
    return out;
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement and can
// be read as soon as write returns.
void write(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

struct Synthetic {
    fs::path root;
    size_t files = 0;
    uint64_t bytes = 0;
    std::string big_script; // the 2 MB script's key

    void add(const std::string& key, const std::string& data) {
        // Keys begin with a slash. Joined as it stands, "/assets/x.js" would be an absolute path
        // and replace root, so the slash is dropped first.
        write(root / key.substr(1), data);
        ++files;
        bytes += data.size();
    }
};

Synthetic make_web_folder(const fs::path& root) {
    Synthetic web{root};
    web.big_script = "/assets/index-5a1c9e.js";
    web.add(web.big_script, script_text(2 * 1024 * 1024));
    // Sizes run from 20,000 to 59,999 bytes, so these chunks come to about 24 MB, more than half
    // of the folder.
    for (int i = 0; i < 594; ++i) // 595 scripts in all
        web.add("/assets/chunk-" + std::to_string(i) + "-a1b2c3.js", script_text(20000 + rng() % 40000));
    const char* pages[] = {"/index.html",
                           "/pages/updater.html",
                           "/pages/permission.html",
                           "/pages/chat.html",
                           "/pages/presenter.html",
                           "/pages/prototype.html",
                           "/oauth/mcp.html",
                           "/oauth/openrouter.html",
                           "/oauth/mcp-desktop.html",
                           "/oauth/openrouter-desktop.html"};
    // script_text holds no "<", so the filler stays plain text and can't open a tag inside the
    // page.
    for (const char* page : pages)
        web.add(page, "<!doctype html><html><head><style>body{margin:0}</style></head><body>" +
                          script_text(5000) + "</body></html>");
    // The explicit length of 8 is needed because the header starts with a zero byte: built from
    // the bare literal, the view would be empty.
    web.add("/assets/engine-9f8e.wasm", binary_data(6 * 1024 * 1024, std::string_view("\0asm\1\0\0\0", 8)));
    web.add("/assets/shaper-1d2c.wasm", binary_data(444394, std::string_view("\0asm\1\0\0\0", 8)));
    web.add("/assets/layout-3b4a.wasm", binary_data(258502, std::string_view("\0asm\1\0\0\0", 8)));
    web.add("/assets/index-77aa.css", script_text(380034));
    for (int i = 0; i < 5; ++i)
        web.add("/assets/font-" + std::to_string(i) + ".ttf", binary_data(515544));
    for (int i = 0; i < 7; ++i)
        web.add("/assets/font-" + std::to_string(i) + ".woff2", binary_data(34856));
    for (int i = 0; i < 9; ++i)
        web.add("/brand/mark-" + std::to_string(i) + ".svg",
                "<svg xmlns=\"http://www.w3.org/2000/svg\">" + script_text(2000) + "</svg>");
    for (int i = 0; i < 7; ++i)
        web.add("/brand/icon-" + std::to_string(i) + ".png", binary_data(14291));
    web.add("/favicon.ico", binary_data(15086));
    web.add("/manifest.webmanifest", "{\"name\":\"Vantle\"}");
    web.add("/.vite/manifest.json", script_text(233960));
    web.add("/assets/words-0c0c.dic", script_text(551762));
    web.add("/demo.fig", binary_data(346971));
    web.add("/LICENSES.md", script_text(796903));
    web.add("/_redirects", "/* /index.html 200\n");
    return web;
}

// Owns the packed files and the views onto them: hashes points into web.script_hashes and
// bundle.data into data. Once bundle is set, web and the vectors must not change, and the whole
// must outlive the benchmarks.
struct Packed {
    tools::PackedWeb web;
    std::vector<shell::AssetEntry> index;
    std::vector<uint8_t> data;
    std::vector<std::string_view> hashes;
    shell::AssetBundle bundle;
};

// Points at a local of main, which stays alive until the benchmarks have run; the functions below
// use it without a null check.
Packed* g_packed = nullptr;

// Asks for the packed keys in turn, so each lookup is a hit and the time is an average over the
// whole index, not one favoured path. The index must not be empty.
void bm_lookup(benchmark::State& state) {
    shell::EmbeddedAssets assets(g_packed->bundle);
    const auto& index = g_packed->index;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(assets.find(index[i].key));
        // Wraps with a comparison instead of a division inside the timed loop: with 644 entries,
        // 643 is followed by 0.
        i = i + 1 == index.size() ? 0 : i + 1;
    }
}

void bm_serve_script(benchmark::State& state, std::string key) {
    shell::EmbeddedAssets assets(g_packed->bundle);
    const shell::ContentSecurityPolicy policy = {{"script-src", "'self'"}};
    size_t bytes = 0;
    for (auto _ : state) {
        auto response = shell::serve_asset(assets, key, policy, {}, "n");
        // Adds up the bodies as served, so the throughput counts bytes handed out, not compressed
        // bytes read.
        bytes += response.body.size();
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The decoder alone on the same stream, for comparison with serving.
void bm_decode_only(benchmark::State& state, std::string key) {
    shell::EmbeddedAssets assets(g_packed->bundle);
    const shell::AssetEntry* entry = assets.find(key);
    // Cuts this file's compressed bytes out of the shared data, using the offset recorded in main.
    // The key must be in the index, since entry is used directly.
    const auto stream = g_packed->bundle.data.subspan(entry->offset, entry->size);
    size_t bytes = 0;
    for (auto _ : state) {
        auto body = shell::brotli_decode(stream, entry->original_size);
        bytes += body->size();
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

} // namespace

int main(int argc, char** argv) {
    // Takes the benchmark library's own flags out of argv before anything else runs.
    benchmark::Initialize(&argc, argv);
    // mkdtemp replaces the six X characters in place, so the template has to be a writable string.
    std::string tmpl = (fs::temp_directory_path() / "vantle-bench-assets-XXXXXX").string();
    const fs::path tmp = ::mkdtemp(tmpl.data());

    const Synthetic synthetic = make_web_folder(tmp / "web");
    std::printf("synthetic web folder: %zu files, %.1f MB\n", synthetic.files, synthetic.bytes / 1e6);

    Packed packed;
    // hardware_concurrency may return 0 when the count is unknown; the packer then gets one
    // thread.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    const auto start = std::chrono::steady_clock::now();
    // The synthetic files are already on disk here, so the time covers packing and writing the
    // embedding but not making the input.
    packed.web = tools::pack_web_folder(tmp / "web", 11, threads);
    tools::write_embedding(packed.web, tmp / "out", "bench_web");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("generator wall time (quality 11, %u threads): %.2f s\n", threads, seconds);

    uint64_t index_bytes = 0;
    for (const auto& file : packed.web.files) {
        // The offset is the data's size before this file is appended, so the entry must be pushed
        // first. Compressed sizes of 300 and 500 bytes give offsets 0 and 300, and 800 bytes of
        // data.
        packed.index.push_back({file.key, packed.data.size(), file.compressed.size(), file.original_size});
        packed.data.insert(packed.data.end(), file.compressed.begin(), file.compressed.end());
        index_bytes += sizeof(shell::AssetEntry) + file.key.size();
    }
    for (const auto& hash : packed.web.script_hashes) {
        packed.hashes.push_back(hash);
        index_bytes += sizeof(std::string_view) + hash.size();
    }
    // Set only after the loops above: a later push_back could move a vector's storage and leave
    // the bundle pointing at freed memory.
    packed.bundle = {.index = packed.index, .data = packed.data, .script_hashes = packed.hashes};
    // Megabytes are decimal here, so the script of 2 * 1024 * 1024 bytes counts as 2.10 MB.
    std::printf("program size added: %.2f MB (%.2f MB compressed data, %.1f KB index and hashes)\n",
                (packed.data.size() + index_bytes) / 1e6, packed.data.size() / 1e6, index_bytes / 1e3);
    for (const auto& file : packed.web.files) {
        if (file.key == synthetic.big_script)
            std::printf("2 MB script: %.2f MB compressed (ratio %.2f)\n", file.compressed.size() / 1e6,
                        double(file.original_size) / file.compressed.size());
    }
    // Shows the figures so far before the long benchmark runs, even when the output goes to a
    // pipe.
    std::fflush(stdout);

    g_packed = &packed;
    benchmark::RegisterBenchmark("lookup per path (goal < 1 us)", bm_lookup);
    benchmark::RegisterBenchmark("serve 2 MB script (goal >= 300 MB/s)", bm_serve_script,
                                 synthetic.big_script)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("brotli decode alone, same script", bm_decode_only, synthetic.big_script)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(tmp);
    return 0;
}
