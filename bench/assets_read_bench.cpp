// read_document_asset of a 50 MB file through the dispatcher, beside `cat` of the same file to
// /dev/null in the same run (the page cache warm for both). Goal: at most 1.5 times `cat`.
// A third row reads the file into a new buffer of its size with plain read(2) and nothing
// else: the least any reply that holds the whole file costs, since `cat` reuses one small buffer
// that stays in the cache while a reply needs 50 MB of fresh, zero-filled memory.

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "bench_support.hpp"
#include "commands/dispatcher.hpp"
#include "files/commands.hpp"
#include "shell/files/file_scope.hpp"
#include "support/waiting_caller.hpp"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <unistd.h>

using namespace vantle;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The three rows handle the same file, made once by a shared Setup that also holds the dispatcher
// and the state behind it. The command row sends a request through Setup::call and takes the reply
// from the caller object; the others start a process or read directly. Each row checks its own
// outcome and stops with an error if it falls short, so a partial read never counts as a fast one.
constexpr size_t ASSET_BYTES = 50u * 1024 * 1024;

using test_support::NoEvents;
using test_support::WaitingCaller;

// Members are initialised in the order declared: services needs state, events and paths, and
// dispatcher needs services, so the order must stay.
struct Setup {
    std::string root;
    std::string document;
    std::string asset;
    shell::ManagedState state;
    NoEvents events;
    shell::Paths paths;
    // The function passed last runs its work at once on the calling thread, as there is no main
    // loop here to hand it to.
    commands::Services services{state, events, paths, base::runtime::Runtime::global(),
                                [](std::function<void()> f) { f(); }};
    commands::Dispatcher dispatcher{services};
    std::shared_ptr<WaitingCaller> caller = std::make_shared<WaitingCaller>();
    uint64_t next_id = 1;

    Setup() {
        std::string pattern = (fs::temp_directory_path() / "vantle-bench-assets.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        // Resolves symbolic links in the temporary folder's path, so document and asset are both
        // built from its real location.
        root = fs::canonical(pattern).string();
        // The document itself is never written; its path alone serves as the command's argument
        // and as the file allowed in the scope.
        document = root + "/poster.vantle";
        asset = root + "/img/big.png";
        fs::create_directories(root + "/img");
        const std::string bytes = bench::random_bytes(ASSET_BYTES);
        std::ofstream(asset, std::ios::binary) << bytes;

        // The scope must exist before state.get below asks for it.
        state.emplace<shell::FileScope>();
        files::install(dispatcher, state);
        (void)state.get<shell::FileScope>().allow_file(document);
    }
    ~Setup() {
        // With an error code the removal reports failure instead of throwing, which in a
        // destructor would end the program.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Sends one request under a fresh id and takes its reply before returning, so calls never
    // overlap on the shared caller.
    shell::CommandReply call(const std::string& name, Json args) {
        shell::CommandRequest request{name, std::move(args), {}, shell::Responder(caller, next_id++)};
        dispatcher.dispatch(std::move(request));
        return caller->take();
    }
};

// Built on first use. The rows call it before their timed loop, so creating the 50 MB file isn't
// measured.
Setup& setup() {
    static Setup instance;
    return instance;
}

void BM_ReadDocumentAsset(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        auto reply =
            s.call("read_document_asset", Json{{"document", s.document}, {"relative", "img/big.png"}});
        // Checks the kind and length only; the bytes aren't compared, which would add to the
        // measured time.
        if (reply.kind != shell::CommandReply::Kind::Bytes || reply.body.size() != ASSET_BYTES)
            return state.SkipWithError("the asset did not come back whole");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ASSET_BYTES));
}

void BM_CatToDevNull(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        // Starting the process and waiting for it are both inside the timed loop, so they are part
        // of cat's figure.
        auto child = base::process::spawn(
            {.program = "/usr/bin/cat", .argv = {"cat", s.asset}, .stdout_mode = base::process::Stdio::Null});
        // A failed start is turned into the same result type as a failed wait, so one check covers
        // both.
        auto status =
            child ? child->wait() : base::Result<base::process::ExitStatus>(std::unexpected(child.error()));
        if (!status || !status->success())
            return state.SkipWithError("cat failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ASSET_BYTES));
}

void BM_PlainReadIntoNewBuffer(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        int fd = ::open(s.asset.c_str(), O_RDONLY | O_CLOEXEC);
        // Made anew in each round, so allocating and zero-filling the memory is timed along with
        // the reads.
        std::string bytes(ASSET_BYTES, '\0');
        size_t filled = 0;
        // read may return less than asked, so each call continues at filled. End of file or an
        // error ends the loop, and so does a failed open, whose descriptor of -1 makes the first
        // read fail; the length check then reports it.
        while (filled < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (n <= 0)
                break;
            filled += static_cast<size_t>(n);
        }
        ::close(fd);
        if (filled != ASSET_BYTES)
            return state.SkipWithError("short read");
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ASSET_BYTES));
}

} // namespace

// Wall time is needed because cat's work happens in another process, whose CPU time isn't counted
// for this one. Each row runs for at least two seconds.
BENCHMARK(BM_CatToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_PlainReadIntoNewBuffer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ReadDocumentAsset)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_MAIN();
