// The signature check, the download and the install of an update, in this process: keys and
// signatures made by the real minisign, the release served by a real HTTP server on 127.0.0.1,
// and the failures of the install on real file systems (a folder in the way, a read-only tmpfs, a
// full tmpfs; mounting needs root, as CI is).
#include "signing.hpp"

#include "base/crypto.hpp"
#include "support/temp_dir.hpp"
#include "updates/appimage.hpp"
#include "updates/install.hpp"
#include "updates/minisign.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace vantle::updates;
using test_support::read_file;
using test_support::SigningKey;
using test_support::write_file;

namespace {

// Exercises the update code from the signature check up to the file on disk, without a harness
// process. A Release writes its bytes, signs them, serves them and fills in the Update that
// download_update takes; the result owns a verified temporary file, which install_over moves onto
// the target. Seen records the progress callbacks, and Tmpfs supplies file systems that refuse
// writes. Servers run on their own threads and must be stopped and joined before their objects go.
// The last two tests cover AppImage detection and the holder that keeps one download.
std::string random_bytes(size_t n) {
    return base::crypto::random_bytes(n).value();
}

// A loopback server with one file under "/release".
class ReleaseServer {
  public:
    explicit ReleaseServer(std::string body) : m_body(std::move(body)) {
        m_server.Get("/release", [this](const httplib::Request&, httplib::Response& response) {
            // Handlers run on the server's threads while the test thread reads the count, hence
            // the atomic.
            ++m_requests;
            response.set_content(m_body, "application/octet-stream");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Waits until the server runs, because stop() has no effect before that. A test that ended
        // at once would otherwise block in the destructor's join.
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    // stop() makes listen_after_bind return, which ends the thread; joining first would wait for
    // ever.
    ~ReleaseServer() {
        m_server.stop();
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/release"; }
    int requests() const { return m_requests.load(); }

  private:
    httplib::Server m_server;
    std::thread m_thread;
    std::string m_body;
    int m_port = 0;
    std::atomic<int> m_requests = 0;
};

// A release signed by `key`, served, and the Update the check would have offered for it.
struct Release {
    // First member, so it is destroyed after the server and is ready when the constructor writes
    // the file to be signed.
    test_support::TempDir dir{"vantle-release"};
    std::string bytes;
    std::unique_ptr<ReleaseServer> server;
    Update update;

    // `trusted` puts another key's public half into the Update while `key` still signs. The
    // signature is then genuine but made by a key the Update does not name.
    Release(const SigningKey& key, std::string content, bool legacy = false,
            const SigningKey* trusted = nullptr)
        : bytes(std::move(content)) {
        write_file(dir.path / "release", bytes);
        server = std::make_unique<ReleaseServer>(bytes);
        update.current_version = "1.0.0";
        update.version = "1.1.0";
        update.download_url = server->url();
        update.signature = key.sign(dir.path / "release", legacy);
        update.pubkey = (trusted ? *trusted : key).public_text();
        update.plain_http = base::curl::PlainHttp::LoopbackOnly;
    }
};

struct Seen {
    std::vector<std::string> events;
    size_t chunk_total = 0;
    // The callbacks hold `this`, so the Seen must stay in place for as long as the download runs.
    DownloadProgress progress() {
        return {.started =
                    [this](std::optional<uint64_t> length) {
                        events.push_back("started " + (length ? std::to_string(*length) : "null"));
                    },
                .chunk =
                    [this](size_t n) {
                        chunk_total += n;
                        // Runs of chunks collapse into one entry, since their number depends on
                        // how the network splits the body. Chunks of 100000, 100000 and 107200
                        // bytes leave a single "progress" and a chunk_total of 307200.
                        if (events.empty() || events.back() != "progress")
                            events.push_back("progress");
                    },
                .finished = [this] { events.push_back("finished"); }};
    }
};

// The entries of a folder by name.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

mode_t mode_of(const fs::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    // Keeps the permission bits and drops the file type: 0100600 becomes 0600. After a failed stat
    // the zeroed struct gives 0.
    return st.st_mode & 07777;
}

// A tmpfs mounted for one test; unmounted at the end.
class Tmpfs {
  public:
    Tmpfs(const fs::path& where, const std::string& options) : m_where(where) {
        fs::create_directories(where);
        // Mounting without the privilege fails and leaves `mounted` false. That is not an error
        // here: the caller reads the flag and skips.
        mounted = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    // Runs before the TempDir declared ahead of it is destroyed, so the folder is no longer a
    // mount point when it is removed. MNT_DETACH lets the unmount succeed even if a file in it is
    // still open.
    ~Tmpfs() {
        if (mounted)
            ::umount2(m_where.c_str(), MNT_DETACH);
    }
    bool remount_read_only() {
        // Changes the existing mount and keeps its files, so whatever the test needs there must be
        // written beforehand.
        return ::mount("tmpfs", m_where.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    bool mounted = false;

  private:
    fs::path m_where;
};

// Flips one byte of the base64-encoded line `line` (from 0) of a signature text.
std::string flip_in_signature(const std::string& signature, size_t line, size_t byte) {
    std::string file = base::crypto::base64_decode_strict(signature).value();
    std::vector<std::string> lines;
    std::istringstream in(file);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    if (line == 2) {
        lines[2][lines[2].size() - 1] ^= 1; // the trusted comment's last letter
    } else {
        // The line is decoded before the flip and encoded again after it, so the result is still
        // valid base64. Changing an encoded character could make the text unreadable, and the case
        // would then test the parser and not the check.
        std::string raw = base::crypto::base64_decode_strict(lines[line]).value();
        raw[byte] ^= 1;
        lines[line] = base::crypto::base64_encode(raw);
    }
    std::string out;
    // getline removed the line ends, so each line gets its own back before the text is encoded
    // again.
    for (const auto& l : lines)
        out += l + "\n";
    return base::crypto::base64_encode(out);
}

} // namespace

TEST(Minisign, SignaturesHoldOnlyForTheFileTheKeyAndTheCommentTheyWereMadeFor) {
    test_support::TempDir dir("vantle-sign");
    SigningKey key(dir.path, "one");
    SigningKey other(dir.path, "two");
    const std::string bytes = random_bytes(5000);
    write_file(dir.path / "file", bytes);
    const std::string prehashed = key.sign(dir.path / "file");
    const std::string legacy = key.sign(dir.path / "file", true);
    const std::string foreign = other.sign(dir.path / "file");
    std::string tampered = bytes;
    // One bit in a byte of the 5000; the length is unchanged, so only the content can give it
    // away.
    tampered[1234] ^= 0x40;

    struct Case {
        std::string name, key_text, signature, file;
        bool holds;
    };
    // Each refused case changes one thing from a pair that holds. Byte 20 of the decoded signature
    // line lies past the algorithm and key id, which take the first ten bytes, so that case is a
    // bad signature and not an unknown key.
    const Case cases[] = {
        {"prehashed", key.public_text(), prehashed, bytes, true},
        {"legacy", key.public_text(), legacy, bytes, true},
        {"flipped byte in the file", key.public_text(), prehashed, tampered, false},
        {"flipped byte in the legacy file", key.public_text(), legacy, tampered, false},
        {"flipped byte in the signature", key.public_text(), flip_in_signature(prehashed, 1, 20), bytes,
         false},
        {"flipped byte in the trusted comment", key.public_text(), flip_in_signature(prehashed, 2, 0), bytes,
         false},
        {"flipped byte in the global signature", key.public_text(), flip_in_signature(prehashed, 3, 5), bytes,
         false},
        {"another key id", key.public_text(), foreign, bytes, false},
        {"key text of 151 characters", key.public_text().substr(0, 151), prehashed, bytes, false},
        {"unsigned", key.public_text(), "", bytes, false},
        {"not base64", key.public_text(), "not base64!", bytes, false},
    };
    for (const auto& c : cases) {
        auto public_key = minisign::read_public_key(c.key_text);
        auto signature = minisign::read_signature(c.signature);
        // A key or signature that cannot be read counts as not holding. The && order matters, as
        // it keeps the dereferences from running on an empty result. verify gets both the hash and
        // the file because prehashed signatures cover the first and legacy ones the second.
        bool holds =
            public_key && signature &&
            minisign::verify(*public_key, *signature, minisign::blake2b512(c.file), c.file).has_value();
        EXPECT_EQ(holds, c.holds) << c.name;
    }
    // Another key's signature is told apart from a forged one.
    auto foreign_check = minisign::verify(*minisign::read_public_key(key.public_text()),
                                          *minisign::read_signature(foreign), minisign::blake2b512(bytes));
    ASSERT_FALSE(foreign_check);
    // This is the bare reason; download_update wraps it as "The update was refused: " with a full
    // stop at the end.
    EXPECT_EQ(foreign_check.error().message, "the release was signed with another key");
}

TEST(DownloadUpdate, AVerifiedDownloadIsInstalledWithTheOldModeAndNothingLeftBehind) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        test_support::TempDir dir("vantle-install");
        SigningKey key(dir.path);
        Release release(key, random_bytes(300 * 1024), legacy);
        const fs::path target = dir.path / "app" / "Vantle.AppImage";
        fs::create_directories(target.parent_path());
        write_file(target, "old program");
        // 0750 differs from the temporary's 0600, so finding it after the install shows that the
        // mode came from the old file.
        fs::permissions(target, fs::perms(0750));

        Seen seen;
        // The temporary is made in the target's own folder, which keeps the later rename within
        // one file system.
        auto file = download_update(release.update, target.parent_path(), seen.progress());
        ASSERT_TRUE(file) << file.error().message;
        EXPECT_EQ(mode_of((*file)->path()), 0600u);
        EXPECT_EQ(read_file((*file)->path()), release.bytes);
        EXPECT_EQ(seen.events, (std::vector<std::string>{"started " + std::to_string(release.bytes.size()),
                                                         "progress", "finished"}));
        EXPECT_EQ(seen.chunk_total, release.bytes.size());

        ASSERT_TRUE((*file)->install_over(target));
        EXPECT_EQ(read_file(target), release.bytes);
        EXPECT_EQ(mode_of(target), 0750u);
        EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{"Vantle.AppImage"});
        // Destroys the owner of the file. Before an install that would delete the file at its
        // path; after one it must leave the target alone.
        file->reset();
        EXPECT_EQ(read_file(target), release.bytes) << "an installed file is not removed";
    }
}

TEST(DownloadUpdate, ARefusedReleaseLeavesNoFileBehind) {
    test_support::TempDir dir("vantle-install");
    SigningKey key(dir.path, "release");
    SigningKey trusted(dir.path, "trusted");
    struct Case {
        std::string name;
        std::function<void(Update&)> change;
        std::string message;
    };
    // Byte 40 falls within the signature proper. The key is cut to 151 characters, which is 37
    // groups of four and three left over, so it cannot be padded base64 and is refused before any
    // comparison.
    const Case cases[] = {
        {"tampered", [](Update& u) { u.signature = flip_in_signature(u.signature, 1, 40); },
         "The update was refused: the signature does not match the file."},
        {"unsigned", [](Update& u) { u.signature.clear(); },
         "The update was refused: the release has no signature."},
        {"bad key", [](Update& u) { u.pubkey = u.pubkey.substr(0, 151); },
         "The update was refused: the update key is not base64 text."},
    };
    for (const auto& c : cases) {
        // A new Release for each case, since `change` edits its Update in place.
        Release release(key, random_bytes(10000));
        c.change(release.update);
        // The key files live in dir.path itself, so each case gets a folder of its own where
        // anything found was left by the download. The empty progress also shows that the
        // callbacks are optional.
        fs::create_directories(dir.path / c.name);
        auto file = download_update(release.update, dir.path / c.name, {});
        ASSERT_FALSE(file) << c.name;
        EXPECT_EQ(file.error().message, c.message);
        EXPECT_TRUE(names_in(dir.path / c.name).empty()) << c.name;
    }
    // Signed by a key the build does not trust.
    Release foreign(key, random_bytes(10000), false, &trusted);
    fs::create_directories(dir.path / "foreign");
    auto file = download_update(foreign.update, dir.path / "foreign", {});
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "The update was refused: the release was signed with another key.");
    EXPECT_TRUE(names_in(dir.path / "foreign").empty());
}

TEST(DownloadUpdate, OnlyHttpsOrTheAllowedLoopbackIsFetched) {
    test_support::TempDir dir("vantle-install");
    SigningKey key(dir.path);
    Release release(key, "bytes");
    // The server is up and the signature good, so the address rule is the one reason to refuse.
    // The request count of zero shows that it is applied before connecting.
    release.update.plain_http = base::curl::PlainHttp::Refused;
    auto file = download_update(release.update, dir.path, {});
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message,
              "The update could not be downloaded: its address is not an HTTPS address.");
    EXPECT_EQ(release.server->requests(), 0);
}

TEST(DownloadUpdate, AReleaseAnnouncedAsLargerThanOneGibibyteIsRefusedBeforeItsBody) {
    test_support::TempDir dir("vantle-install");
    SigningKey key(dir.path);
    // Supplies a valid key and signature; its address is then replaced by that of the oversized
    // server below.
    Release release(key, "small");
    httplib::Server big;
    std::atomic<size_t> served = 0;
    big.Get("/release", [&served](const httplib::Request&, httplib::Response& response) {
        // Announces one byte over the limit as the content length. The body is produced on demand
        // in pieces of at most 65536 bytes, so the test never holds a gibibyte in memory.
        response.set_content_provider(MAX_UPDATE_BYTES + 1, "application/octet-stream",
                                      [&served](size_t, size_t length, httplib::DataSink& sink) {
                                          std::string zeros(std::min<size_t>(length, 65536), '\0');
                                          served += zeros.size();
                                          return sink.write(zeros.data(), zeros.size());
                                      });
    });
    int port = big.bind_to_any_port("127.0.0.1");
    std::thread serving([&big] { big.listen_after_bind(); });
    while (!big.is_running())
        std::this_thread::yield();
    release.update.download_url = "http://127.0.0.1:" + std::to_string(port) + "/release";
    Seen seen;
    auto file = download_update(release.update, dir.path, seen.progress());
    // Stopped and joined before the first ASSERT: a failed one returns from the test, and
    // destroying a thread that is still joinable ends the whole program.
    big.stop();
    serving.join();
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "The update could not be downloaded: the release is larger than 1 GiB.");
    EXPECT_TRUE(seen.events.empty()) << "no progress for a refused release";
    EXPECT_EQ(seen.chunk_total, 0u);
    // Some bytes may go out before the client hangs up, so the check is that the body was not sent
    // whole, not that nothing was sent.
    EXPECT_LT(served.load(), MAX_UPDATE_BYTES);
    // The key files share this folder, so leftovers are recognised by their prefix and not by the
    // folder being empty.
    for (const auto& entry : fs::directory_iterator(dir.path))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".vantle-update-")) << entry.path();
}

TEST(InstallUpdate, FailuresLeaveTheOldFileWholeAndNoTemporary) {
    test_support::TempDir dir("vantle-install");
    SigningKey key(dir.path);

    // A folder in the way of the rename.
    {
        Release release(key, random_bytes(20000));
        const fs::path target = dir.path / "in-the-way";
        // A file cannot be renamed over a directory, so the download succeeds and the install is
        // the step that fails.
        fs::create_directories(target / "inside");
        auto file = download_update(release.update, dir.path, {});
        ASSERT_TRUE(file) << file.error().message;
        // Copied out before the install. `file` is still alive when its absence is checked below,
        // so the failed install removed the temporary itself, without waiting for the destructor.
        const fs::path temporary = (*file)->path();
        auto installed = (*file)->install_over(target);
        ASSERT_FALSE(installed);
        EXPECT_TRUE(installed.error().message.starts_with("The update could not be installed: "))
            << installed.error().message;
        EXPECT_TRUE(fs::is_directory(target / "inside"));
        EXPECT_FALSE(fs::exists(temporary));
    }

    Tmpfs read_only(dir.path / "ro", "size=1m");
    Tmpfs small(dir.path / "small", "size=64k");
    // The skip leaves the test here, after the folder case, which needs no privilege and so has
    // already run.
    if (!read_only.mounted || !small.mounted)
        GTEST_SKIP() << "mounting a tmpfs needs root";

    // A read-only mount.
    {
        Release release(key, random_bytes(20000));
        write_file(dir.path / "ro" / "Vantle.AppImage", "old program");
        // The old program has to be written before this, as nothing can be created in the mount
        // afterwards. The download then fails, because its temporary belongs in that same folder.
        ASSERT_TRUE(read_only.remount_read_only());
        auto file = download_update(release.update, dir.path / "ro", {});
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().message, "The update could not be downloaded: Read-only file system.");
        EXPECT_EQ(read_file(dir.path / "ro" / "Vantle.AppImage"), "old program");
        EXPECT_EQ(names_in(dir.path / "ro"), std::set<std::string>{"Vantle.AppImage"});
    }
    // A full disk.
    {
        // 262144 bytes into a file system of 65536: the temporary can be created, but writing it
        // runs out of space, and the partial file must be removed.
        Release release(key, random_bytes(256 * 1024));
        write_file(dir.path / "small" / "Vantle.AppImage", "old program");
        auto file = download_update(release.update, dir.path / "small", {});
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().message, "The update could not be downloaded: No space left on device.");
        EXPECT_EQ(read_file(dir.path / "small" / "Vantle.AppImage"), "old program");
        EXPECT_EQ(names_in(dir.path / "small"), std::set<std::string>{"Vantle.AppImage"});
    }
}

TEST(RunningAppImage, OnlyTheAppImageThisProgramRunsFrom) {
    test_support::TempDir dir("vantle-appimage");
    const fs::path appdir = dir.path / "mount";
    fs::create_directories(appdir / "usr/bin");
    write_file(appdir / "usr/bin/vantle", "program");
    write_file(dir.path / "Vantle.AppImage", "image");
    fs::create_directories(dir.path / "folder");
    const std::string image = (dir.path / "Vantle.AppImage").string();
    const fs::path program = appdir / "usr/bin/vantle";
    struct Case {
        const char* name;
        const char* appimage;
        const char* appdir;
        fs::path executable;
        bool runs;
    };
    // Case holds bare pointers, so these strings need names that outlive the array; c_str() of a
    // temporary would dangle.
    const std::string folder = (dir.path / "folder").string();
    const std::string appdir_text = appdir.string();
    const std::string outside = (dir.path / "elsewhere").string();
    // Each false case breaks one condition of the first. In the last one the executable is the
    // image file itself, which exists but lies beside the mount folder and not under it.
    const Case cases[] = {
        {"inside", image.c_str(), appdir_text.c_str(), program, true},
        {"no APPIMAGE", nullptr, appdir_text.c_str(), program, false},
        {"no APPDIR", image.c_str(), nullptr, program, false},
        {"relative APPDIR", image.c_str(), "mount", program, false},
        {"APPIMAGE a folder", folder.c_str(), appdir_text.c_str(), program, false},
        {"APPIMAGE missing", outside.c_str(), appdir_text.c_str(), program, false},
        {"program outside APPDIR", image.c_str(), appdir_text.c_str(), dir.path / "Vantle.AppImage", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(running_appimage(c.appimage, c.appdir, c.executable).has_value(), c.runs) << c.name;
}

TEST(DownloadedRelease, KeepsOneDownloadAndHandsItOverOnce) {
    test_support::TempDir dir("vantle-kept");
    // Builds the owner directly from an open descriptor and a path, with no signature involved.
    // The file's content is its own name.
    auto verified = [&](const std::string& name) {
        const fs::path path = dir.path / name;
        write_file(path, name);
        return std::make_unique<VerifiedUpdate>(base::UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC)),
                                                path);
    };
    DownloadedRelease release;
    EXPECT_EQ(release.take(), nullptr);
    release.keep(verified("first"));
    // keep() destroys the download it held before, and an owner that was never installed takes its
    // file with it.
    release.keep(verified("second"));
    EXPECT_FALSE(fs::exists(dir.path / "first")) << "a later download replaces and removes the earlier";
    auto taken = release.take();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->path(), dir.path / "second");
    EXPECT_EQ(release.take(), nullptr);
    // take() passed ownership to the test, so the file lives until this reset and not until
    // `release` goes.
    taken.reset();
    EXPECT_FALSE(fs::exists(dir.path / "second"));
}
