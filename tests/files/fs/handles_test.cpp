// The file-system plugin's handles (open, read, write, seek, fstat) and watches through one running
// command harness as the window "main", one call at a time so that ids carry over; temporary HOME
// and XDG folders, real files and real inotify.
#include "base/crypto.hpp"

#include "support/files.hpp"
#include "support/live_harness.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

using test_support::read_file;
using test_support::write_file;

// Names the application's own folder under the data folder. Several tests open files in its cache
// without passing any grant.
constexpr const char* app_id = "com.meadowfern.glassriver";

// The temporary stream is closed at the end of the statement, so the text is in the file when this
// returns, and each call is a separate open, write and close for a watch to hear.
void append_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Answers are compared with these records as a whole, so an extra or missing field fails a test
// just as a wrong value does.
Json error(const std::string& text) {
    return Json{{"error", text}};
}

Json ok(Json value) {
    return Json{{"ok", std::move(value)}};
}

Json bytes(const std::string& data) {
    return Json{{"bytes", base::crypto::base64_encode(data)}};
}

// One harness for the whole test; channel sends are kept apart from answers.
class Live {
  public:
    // Points the run-time folder into the temporary home; the fixture's SetUp makes that folder
    // before a harness is started.
    Live(const fs::path& home, std::vector<std::string> args)
        : m_harness(home.string(), {{"XDG_RUNTIME_DIR", (home / "run").string()}},
                    with_label(std::move(args))) {}

    // Without a label the call belongs to the window "main" given on the command line; with one,
    // it is made as another web view.
    Json call(const std::string& cmd, Json args, std::optional<std::string> label = std::nullopt) {
        Json line{{"cmd", cmd}, {"args", std::move(args)}};
        if (label)
            line["label"] = *label;
        return line_answer(line);
    }
    // The method shares its name with the namespace alias, but lookup before `::` passes over
    // functions, so `fs::path` still works inside the class.
    Json fs(const std::string& command, Json args) { return call("plugin:fs|" + command, std::move(args)); }

    // The data is the raw request body, so the handle's id can't travel in the arguments and goes
    // in the x-rid header instead.
    Json write(uint32_t rid, const std::string& data) {
        return line_answer(Json{{"cmd", "plugin:fs|write"},
                                {"bytes", base::crypto::base64_encode(data)},
                                {"headers", {{"x-rid", std::to_string(rid)}}}});
    }

    // The next send on channel `id`, waiting for it; null when none came within a minute.
    Json next_send(uint32_t id) {
        // Looks first through the sends kept by earlier calls, oldest first, and only then reads
        // new lines. Sends for other channels are kept for later, but an answer line read here is
        // dropped, so no call may be waiting for its answer.
        for (;;) {
            for (auto it = m_sends.begin(); it != m_sends.end(); ++it) {
                if ((*it)["channel"] == id) {
                    // Copied out before the erase, which destroys the element and makes the
                    // iterator useless.
                    Json data = (*it)["data"];
                    m_sends.erase(it);
                    return data;
                }
            }
            auto line = m_harness.next();
            if (!line)
                return nullptr;
            // A channel's end notice is no send of the watch.
            if (line->contains("channel") && !line->contains("end"))
                m_sends.push_back(std::move(*line));
        }
    }

    // Every send on channel `id` until one of `kind` names `path`, that one included.
    std::vector<Json> sends_until(uint32_t id, const std::string& kind, const fs::path& path) {
        std::vector<Json> seen;
        for (;;) {
            Json event = next_send(id);
            if (event.is_null()) {
                // ADD_FAILURE marks the test as failed but does not stop it; the caller goes on
                // with the events seen so far.
                ADD_FAILURE() << "no " << kind << " event for " << path;
                return seen;
            }
            seen.push_back(event);
            if (event["kind"] == kind && names(event, path))
                return seen;
        }
    }

    // Compares the whole path as text, so an event for a parent folder or for a file inside does
    // not count.
    static bool names(const Json& event, const fs::path& path) {
        for (const auto& p : event["paths"])
            if (p == path.string())
                return true;
        return false;
    }

    // Writes one call without waiting for its answer.
    bool send(const std::string& cmd, Json args) {
        // Lets a test have two calls under way at once; their answers are then fetched with
        // next_answer.
        return m_harness.send(Json{{"cmd", cmd}, {"args", std::move(args)}});
    }

    // The next answer line, or a time-out record when none came within `wait`.
    Json next_answer(std::chrono::milliseconds wait) {
        // Unlike line_answer this throws channel sends away, so it is not for tests that also
        // follow a watch. The wait starts anew for each line, so skipped lines can stretch the
        // total time.
        for (;;) {
            auto next = m_harness.next(wait);
            if (!next)
                return Json{{"timeout", true}};
            if (next->contains("channel") || next->contains("event"))
                continue;
            return *next;
        }
    }

    // Whatever was sent on channel `id` and not taken yet.
    std::vector<Json> pending(uint32_t id) const {
        // Reads nothing from the harness: it sees only what other calls put aside while they
        // waited for their own lines. To prove silence, a test must first wait for a later event
        // on another channel.
        std::vector<Json> out;
        for (const auto& s : m_sends)
            if (s["channel"] == id)
                out.push_back(s["data"]);
        return out;
    }

  private:
    static std::vector<std::string> with_label(std::vector<std::string> args) {
        args.insert(args.begin(), {"--label", "main"});
        return args;
    }

    // Takes the next line that is neither a channel's nor an event as the answer. Nothing ties the
    // two together, so this holds only while one call is under way. Channel sends met on the way
    // are kept for next_send, apart from end notices.
    Json line_answer(const Json& line) {
        if (!m_harness.send(line))
            return Json{{"timeout", true}};
        for (;;) {
            auto next = m_harness.next();
            if (!next)
                return Json{{"timeout", true}};
            if (next->contains("channel")) {
                if (!next->contains("end"))
                    m_sends.push_back(std::move(*next));
                continue;
            }
            if (next->contains("event"))
                continue;
            return *next;
        }
    }

    test_support::LiveHarness m_harness;
    // Sends in the order they arrived, until next_send takes them.
    std::deque<Json> m_sends;
};

class FsHandles : public ::testing::Test {
  protected:
    // Both folders have to be there before a harness starts, so tests call live() only after this
    // and after placing their own files.
    void SetUp() override {
        fs::create_directories(home / "run");
        fs::create_directories(cache);
    }

    Live live(std::vector<std::string> args = {}) { return Live(home, std::move(args)); }

    // An error answer fails the test and gives 0, an id that names no object, so later calls with
    // it fail too instead of reaching some other handle.
    static uint32_t rid_of(const Json& answer) {
        EXPECT_TRUE(answer.contains("ok") && answer["ok"].is_number_unsigned()) << answer;
        return answer.value("ok", Json(0)).get<uint32_t>();
    }

    // The channel's number is carried in the text of `onEvent`, as in "__CHANNEL__:1", and is the
    // same number that next_send and pending look for.
    static Json watch_args(const std::vector<fs::path>& paths, uint32_t channel, Json options) {
        Json list = Json::array();
        for (const auto& p : paths)
            list.push_back(p.string());
        return Json{
            {"paths", list}, {"options", options}, {"onEvent", "__CHANNEL__:" + std::to_string(channel)}};
    }

    test_support::TempDir tmp{"vantle-fs-handles"};
    fs::path home = tmp.path / "home";
    fs::path cache = home / "data" / app_id / "cache";
};

TEST_F(FsHandles, WriteInChunksSeekAndReadBackInTheCacheFolder) {
    auto h = live();
    const fs::path file = cache / "sub/notes.bin";
    fs::create_directories(file.parent_path());
    const uint32_t rid = rid_of(h.fs(
        "open", {{"path", file.string()}, {"options", {{"read", true}, {"write", true}, {"create", true}}}}));
    // The length 6 keeps the zero byte, which a plain literal would lose. In all the chunks make 6
    // + 7 + 3000 = 3013 bytes.
    const std::string chunks[] = {std::string("first\0", 6), "second ", std::string(3000, 'x')};
    std::string all;
    for (const auto& chunk : chunks) {
        EXPECT_EQ(h.write(rid, chunk), ok(chunk.size()));
        all += chunk;
    }
    // The writes left the position at 3013, so reading from there would give nothing.
    EXPECT_EQ(h.fs("seek", {{"rid", rid}, {"offset", 0}, {"whence", 0}}), ok(0));
    std::string back;
    // Full reads would give 1000, 1000, 1000 and 13 bytes and then an empty piece, which means the
    // end of the file. The limit of 100 rounds keeps a handle that gives no end from hanging the
    // test.
    for (int i = 0; i < 100; ++i) {
        Json piece = h.fs("read", {{"rid", rid}, {"len", 1000}});
        ASSERT_TRUE(piece.contains("bytes")) << piece;
        auto data = base::crypto::base64_decode_strict(piece["bytes"].get<std::string>());
        ASSERT_TRUE(data);
        if (data->empty())
            break;
        back += *data;
    }
    EXPECT_EQ(back, all);
    // A read gives at most what was asked, whatever room the buffer got.
    EXPECT_EQ(h.fs("seek", {{"rid", rid}, {"offset", 0}, {"whence", 0}}), ok(0));
    // Together these ask for 1121 of the 3013 bytes, so the end is not reached and each read can
    // be filled.
    for (int len : {1, 20, 100, 1000}) {
        Json piece = h.fs("read", {{"rid", rid}, {"len", len}});
        auto data = base::crypto::base64_decode_strict(piece.value("bytes", std::string()));
        ASSERT_TRUE(data) << piece;
        EXPECT_EQ(data->size(), size_t(len));
    }
    Json info = h.fs("fstat", {{"rid", rid}});
    ASSERT_TRUE(info.contains("ok")) << info;
    EXPECT_EQ(info["ok"]["size"], all.size());
    EXPECT_EQ(info["ok"]["isFile"], true);
    EXPECT_EQ(info["ok"]["isDirectory"], false);
    EXPECT_TRUE(info["ok"]["mtime"].is_number());
    // The mode holds the file type as well as the permissions; S_IFMT cuts out the type.
    EXPECT_EQ(info["ok"]["mode"].get<uint32_t>() & S_IFMT, uint32_t(S_IFREG));
    EXPECT_EQ(h.call("plugin:resources|close", {{"rid", rid}}), ok(nullptr));
    EXPECT_EQ(read_file(file), all);
}

TEST_F(FsHandles, DiscoveryFilesCannotBeOpenedAndReadOnlyHandlesDoNotWrite) {
    const fs::path mcp = home / "data/Korvelan/mcp.json";
    write_file(mcp, "{\"port\":7600}");
    const fs::path granted = tmp.path / "granted/design.txt";
    write_file(granted, "design");
    auto h = live({"--host-processes", "off", "--grant", granted.string()});
    // Reading the whole file by its path is allowed, so the refusals below belong to `open` and
    // not to a folder out of reach.
    EXPECT_EQ(h.fs("read_file", {{"path", mcp.string()}}), bytes("{\"port\":7600}"));
    // Some of these sets are wrong in themselves: truncate without write gives "Invalid argument"
    // in OpenFlags. Here the answer is still the forbidden path, so the path is refused before the
    // flags come into play.
    const Json flag_sets[] = {
        Json::object(),
        {{"read", true}},
        {{"write", true}},
        {{"append", true}},
        {{"write", true}, {"truncate", true}},
        {{"write", true}, {"createNew", true}},
        {{"read", false}},
        {{"truncate", true}},
    };
    for (const auto& flags : flag_sets)
        EXPECT_EQ(h.fs("open", {{"path", mcp.string()}, {"options", flags}}),
                  error("forbidden path: " + mcp.string()))
            << flags;
    EXPECT_EQ(read_file(mcp), "{\"port\":7600}");

    // With no options the handle is for reading only. The failed write must leave both the content
    // and the position alone, so the read after it still starts at "design".
    const uint32_t rid = rid_of(h.fs("open", {{"path", granted.string()}}));
    EXPECT_EQ(h.write(rid, "overwritten"),
              error("failed to write file " + granted.string() + ": Bad file descriptor"));
    EXPECT_EQ(h.fs("read", {{"rid", rid}, {"len", 100}}), bytes("design"));
    EXPECT_EQ(read_file(granted), "design");
}

TEST_F(FsHandles, ClosedUnknownAndForeignIdsFailAndTouchNothing) {
    const fs::path file = cache / "kept.txt";
    write_file(file, "kept");
    auto h = live();
    const uint32_t first = rid_of(h.fs("open", {{"path", file.string()}}));
    // A second handle on the same file, for writing and without truncation. It must go on working
    // after the first is closed.
    const uint32_t second = rid_of(h.fs("open", {{"path", file.string()}, {"options", {{"write", true}}}}));
    EXPECT_EQ(h.call("plugin:resources|close", {{"rid", first}}), ok(nullptr));
    const std::string invalid_first = "resource id " + std::to_string(first) + " is invalid";
    EXPECT_EQ(h.fs("read", {{"rid", first}, {"len", 10}}), error(invalid_first));
    EXPECT_EQ(h.write(first, "x"), error(invalid_first));
    EXPECT_EQ(h.fs("seek", {{"rid", first}, {"offset", 0}, {"whence", 2}}), error(invalid_first));
    EXPECT_EQ(h.fs("fstat", {{"rid", first}}), error(invalid_first));
    EXPECT_EQ(h.call("plugin:resources|close", {{"rid", first}}), error(invalid_first));
    // An id that was not handed out gets the same message as one already closed.
    EXPECT_EQ(h.fs("read", {{"rid", 4000}, {"len", 10}}), error("resource id 4000 is invalid"));
    EXPECT_EQ(h.write(77, "x"), error("resource id 77 is invalid"));
    // Another web view holds other objects: the same number names nothing there.
    EXPECT_EQ(h.call("plugin:resources|close", {{"rid", second}}, "permission"),
              error("resource id " + std::to_string(second) + " is invalid"));
    // This label may not use the command at all, so the answer is about permission and does not
    // mention the id.
    EXPECT_EQ(h.call("plugin:fs|write", {{"rid", second}}, "permission"),
              error("Command plugin:fs|write not allowed by ACL"));
    // A handle is not a watch.
    EXPECT_EQ(h.fs("unwatch", {{"rid", second}}),
              error("resource id " + std::to_string(second) + " holds another kind of object"));
    // Shows that the foreign close and the mistaken unwatch left the handle open. Its position is
    // still 0 and nothing was truncated, so two bytes are replaced and "kept" becomes "KEpt".
    EXPECT_EQ(h.write(second, "KE"), ok(2));
    EXPECT_EQ(read_file(file), "KEpt");
    EXPECT_EQ(h.write(0, "x"), error("resource id 0 is invalid"));
}

TEST_F(FsHandles, AReadWaitingOnAPipeEndsWhenItsHandleIsClosed) {
    const fs::path pipe = cache / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // A writer that never writes: without one, a read of the pipe would end at once.
    const int writer = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    // Opening a pipe for both reading and writing does not wait for another end on Linux, so this
    // returns at once.
    ASSERT_GE(writer, 0);
    auto h = live();
    // The read and the close run at once; when the close came first the read finds no handle,
    // and the pair is tried again with the read given longer to start waiting.
    bool waited = false;
    // The pauses are 10, 40, 160, 640 and 2560 ms; the next, 10240, is past the limit. That makes
    // at most five tries.
    for (int pause_ms = 10; !waited && pause_ms <= 5000; pause_ms *= 4) {
        // Each try needs a handle of its own, since the close at its end uses the id up.
        const uint32_t rid = rid_of(h.fs("open", {{"path", pipe.string()}}));
        ASSERT_TRUE(h.send("plugin:fs|read", {{"rid", rid}, {"len", 100}}));
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        ASSERT_TRUE(h.send("plugin:resources|close", {{"rid", rid}}));
        // Answers come in the order of the calls: the read's first, then the close's.
        const Json read = h.next_answer(std::chrono::seconds(20));
        // The close succeeds in either order; only the read's answer tells which call came first.
        EXPECT_EQ(h.next_answer(std::chrono::seconds(20)), ok(nullptr));
        if (read == error("resource id " + std::to_string(rid) + " is invalid"))
            continue;
        EXPECT_EQ(read, error("failed to read file " + pipe.string() + ": Bad file descriptor"));
        waited = true;
    }
    EXPECT_TRUE(waited);
    // Data the pipe holds is still read through a handle that is open.
    const uint32_t again = rid_of(h.fs("open", {{"path", pipe.string()}}));
    // The read asks for 100 bytes and gets the four that are there; it does not wait for the rest.
    ASSERT_EQ(::write(writer, "late", 4), 4);
    EXPECT_EQ(h.fs("read", {{"rid", again}, {"len", 100}}), bytes("late"));
    EXPECT_EQ(h.call("plugin:resources|close", {{"rid", again}}), ok(nullptr));
    ::close(writer);
}

TEST_F(FsHandles, OpenFlags) {
    const fs::path existing = cache / "existing.txt";
    write_file(existing, "0123456789");
    fs::create_directories(cache / "folder");
    auto h = live();
    const auto open = [&](const fs::path& p, Json options) {
        return h.fs("open", {{"path", p.string()}, {"options", options}});
    };
    struct Case {
        const char* what;
        fs::path path;
        Json options;
        std::string error;
    };
    // The combinations that make no sense give "Invalid argument", while the others reach the file
    // system and bring back its own error. The file's content is checked afterwards, since a
    // truncate carried out too early would have emptied it.
    const Case refusals[] = {
        {"create-new on an existing file", existing, {{"write", true}, {"createNew", true}}, "File exists"},
        {"truncate without write", existing, {{"truncate", true}}, "Invalid argument"},
        {"create without write", cache / "never.txt", {{"create", true}}, "Invalid argument"},
        {"append with truncate", existing, {{"append", true}, {"truncate", true}}, "Invalid argument"},
        {"no access at all", existing, {{"read", false}}, "Invalid argument"},
        {"create in a missing folder",
         cache / "missing/new.txt",
         {{"write", true}, {"create", true}},
         "No such file or directory"},
        {"a missing file without create", cache / "absent.txt", Json::object(), "No such file or directory"},
        {"a folder for writing", cache / "folder", {{"write", true}}, "Is a directory"},
    };
    for (const auto& c : refusals)
        EXPECT_EQ(open(c.path, c.options), error("failed to open file " + c.path.string() + ": " + c.error))
            << c.what;
    EXPECT_EQ(read_file(existing), "0123456789");
    EXPECT_FALSE(fs::exists(cache / "never.txt"));
    // A value of the wrong type is refused while the arguments are read, so the message names the
    // field and not the path.
    EXPECT_EQ(
        h.fs("open", {{"path", "x"}, {"options", {{"baseDir", "appLocalData"}, {"write", "yes"}}}}),
        error("invalid args `options` for command `open`: invalid type: string \"yes\", expected a boolean"));

    // Append: the write lands at the end whatever the position.
    const uint32_t appending = rid_of(open(existing, {{"append", true}}));
    // The seek itself succeeds and reports 0, yet "AB" must land after the ten digits and not over
    // "01".
    EXPECT_EQ(h.fs("seek", {{"rid", appending}, {"offset", 0}, {"whence", 0}}), ok(0));
    EXPECT_EQ(h.write(appending, "AB"), ok(2));
    EXPECT_EQ(read_file(existing), "0123456789AB");

    // Truncate with write empties the file; create-new makes one.
    EXPECT_TRUE(open(existing, {{"write", true}, {"truncate", true}}).contains("ok"));
    EXPECT_EQ(read_file(existing), "");
    const uint32_t made =
        rid_of(open(cache / "new.txt", {{"write", true}, {"createNew", true}, {"mode", 0600}}));
    EXPECT_EQ(h.write(made, "new"), ok(3));
    EXPECT_EQ(read_file(cache / "new.txt"), "new");
    // The mask can only be read by setting a new one, so it is set to 0 and put back at once. The
    // check takes the harness to run under the same mask; with 022, for example, 0600 stays 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(fs::status(cache / "new.txt").permissions(), fs::perms(0600 & ~mask));

    // A relative path with a base folder.
    EXPECT_TRUE(open("cache/new.txt", {{"baseDir", "appLocalData"}}).contains("ok"));
}

TEST_F(FsHandles, SeekTable) {
    const fs::path file = cache / "ten.txt";
    write_file(file, "0123456789");
    auto h = live();
    const uint32_t rid = rid_of(h.fs("open", {{"path", file.string()}}));
    const auto seek = [&](Json offset, Json whence) {
        return h.fs("seek", {{"rid", rid}, {"offset", offset}, {"whence", whence}});
    };
    const auto read = [&](int len) { return h.fs("read", {{"rid", rid}, {"len", len}}); };
    // Whence 2 counts from the end: 10 - 3 = 7. The read of 10 bytes then gives the three that are
    // left, and the next one is empty, which is no error.
    EXPECT_EQ(seek(-3, 2), ok(7));
    EXPECT_EQ(read(10), bytes("789"));
    EXPECT_EQ(read(10), bytes(""));
    // A position past the end is allowed; reading there gives nothing.
    EXPECT_EQ(seek(25, 0), ok(25));
    EXPECT_EQ(read(10), bytes(""));
    // Whence 1 counts from the position, here 25, so the target would be -5. A position before the
    // start is refused, from the current place as well as from the beginning.
    EXPECT_EQ(seek(-30, 1), error("failed to seek in file " + file.string() + ": Invalid argument"));
    EXPECT_EQ(seek(-1, 0), error("failed to seek in file " + file.string() + ": Invalid argument"));
    EXPECT_EQ(seek(3, 0), ok(3));
    // 3 + 2 = 5, so the next two bytes are "56".
    EXPECT_EQ(seek(2, 1), ok(5));
    EXPECT_EQ(read(2), bytes("56"));
    // A whence outside 0 to 2 and an offset that is no whole number are refused as arguments, with
    // a message of another form than a seek that failed.
    EXPECT_EQ(
        seek(0, 3),
        error("invalid args `whence` for command `seek`: invalid value: integer `3`, expected 0 (start), 1 "
              "(current) or 2 (end)"));
    EXPECT_EQ(
        seek(1.5, 0),
        error("invalid args `offset` for command `seek`: invalid type: floating point `1.5`, expected i64"));
    // The position is 7, so bytes are left: an empty answer means the end of the file only when
    // the length asked for is above zero.
    EXPECT_EQ(read(0), bytes(""));
}

TEST_F(FsHandles, AHundredMegabytesInOneMegabytePiecesEqualTheFile) {
    const fs::path file = cache / "big.bin";
    std::string data(100u * 1024 * 1024, '\0');
    // A fixed seed gives the same data in each run. The size is a multiple of 8, so the loop fills
    // it to the last byte.
    std::mt19937_64 random(11);
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
        const uint64_t v = random();
        std::memcpy(data.data() + i, &v, 8);
    }
    write_file(file, data);
    // The hash stands in for the data, which is let go before the file is read back, so that two
    // copies of 100 MB need not be held at once. clear alone would keep the memory.
    const auto expected = base::crypto::sha256(data);
    data.clear();
    data.shrink_to_fit();

    auto h = live();
    const uint32_t rid = rid_of(h.fs("open", {{"path", file.string()}}));
    std::string back;
    // Full pieces make 100 reads with data and one empty read that ends the loop.
    for (;;) {
        Json piece = h.fs("read", {{"rid", rid}, {"len", 1024 * 1024}});
        ASSERT_TRUE(piece.contains("bytes")) << piece;
        auto decoded = base::crypto::base64_decode_strict(piece["bytes"].get<std::string>());
        ASSERT_TRUE(decoded);
        if (decoded->empty())
            break;
        back += *decoded;
    }
    EXPECT_EQ(back.size(), 100u * 1024 * 1024);
    EXPECT_TRUE(base::crypto::sha256(back) == expected);
}

// Watches: the kinds in order, checks applied to every path, unwatch ends them.
TEST_F(FsHandles, WatchTellsCreateModifyRemoveAndLeavesOutTheGitFolder) {
    const fs::path g = tmp.path / "granted";
    write_file(g / ".git/config", "[core]\n");
    const fs::path other = tmp.path / "other";
    fs::create_directories(other);
    auto h = live({"--grant-recursive", g.string(), "--grant-recursive", other.string()});
    // The watch starts on a folder that already holds .git, so the exclusion has to work for
    // changes below the starting point.
    const uint32_t rid = rid_of(h.fs("watch", watch_args({g}, 1, {{"recursive", true}, {"delayMs", 200}})));

    const fs::path file = g / "design.txt";
    std::vector<std::string> kinds;
    // Checks that no path told leads into .git, and notes a kind for `file` only when it differs
    // from the last one. Several "modify" events in a row therefore count once, and the order of
    // the kinds can be compared exactly.
    const auto note = [&](const std::vector<Json>& events) {
        for (const auto& e : events) {
            for (const auto& p : e["paths"])
                EXPECT_EQ(p.get<std::string>().find("/.git"), std::string::npos) << e;
            if (Live::names(e, file) && (kinds.empty() || kinds.back() != e["kind"]))
                kinds.push_back(e["kind"]);
        }
    };
    write_file(file, "one");
    // Each change is waited for before the next is made; otherwise changes within the 200 ms delay
    // could be put together and a kind be lost.
    note(h.sends_until(1, "create", file));
    append_text(file, " two");
    note(h.sends_until(1, "modify", file));
    // A change inside .git, then one beside it: only the second is told.
    append_text(g / ".git/config", "[x]\n");
    write_file(g / ".git/new", "n");
    write_file(g / "marker", "m");
    note(h.sends_until(1, "create", g / "marker"));
    fs::remove(file);
    note(h.sends_until(1, "remove", file));
    EXPECT_EQ(kinds, (std::vector<std::string>{"create", "modify", "remove"}));

    // After unwatch nothing comes: a second watch with a longer delay hears its change, and the
    // first, had it still run, would have spoken before it.
    EXPECT_EQ(h.fs("unwatch", {{"rid", rid}}), ok(nullptr));
    // The 600 ms delay is three times that of the first watch, and after.txt is written before
    // `sync`, which gives the first watch ample time to show itself.
    const uint32_t second = rid_of(h.fs("watch", watch_args({other}, 2, {{"delayMs", 600}})));
    write_file(g / "after.txt", "a");
    write_file(other / "sync", "s");
    h.sends_until(2, "create", other / "sync");
    // While waiting on channel 2, sends_until put aside anything that came on channel 1. front()
    // is evaluated only when the check fails, so there is an element to print.
    EXPECT_TRUE(h.pending(1).empty()) << h.pending(1).front();
    EXPECT_EQ(h.fs("unwatch", {{"rid", rid}}), error("resource id " + std::to_string(rid) + " is invalid"));
    // Watches and file handles share one set of ids, so a watch's id is known here but of the
    // wrong kind.
    EXPECT_EQ(h.fs("read", {{"rid", second}, {"len", 1}}),
              error("resource id " + std::to_string(second) + " holds another kind of object"));
}

TEST_F(FsHandles, WatchRefusesPathsTheCheckRefuses) {
    const fs::path g = tmp.path / "granted";
    write_file(g / ".git/config", "[core]\n");
    const fs::path elsewhere = tmp.path / "elsewhere";
    fs::create_directories(elsewhere);
    auto h = live({"--grant-recursive", g.string()});
    // The grant covers the folder around it, but .git itself can't be the starting point of a
    // watch.
    EXPECT_EQ(h.fs("watch", watch_args({g / ".git"}, 1, Json::object())),
              error("forbidden path: " + (g / ".git").string()));
    // One refused path fails the whole call, even though the first path is granted.
    EXPECT_EQ(h.fs("watch", watch_args({g, elsewhere}, 1, Json::object())),
              error("forbidden path: " + elsewhere.string()));
    // The missing folder lies inside the grant, so it passes the check and fails only when the
    // watch is set up.
    EXPECT_EQ(h.fs("watch", watch_args({g / "missing"}, 1, Json::object())),
              error("failed to watch " + (g / "missing").string() + ": No such file or directory"));
    EXPECT_EQ(
        h.fs("watch", {{"paths", Json::array({"cache"})},
                       {"options", {{"baseDir", "nowhere"}}},
                       {"onEvent", "__CHANNEL__:1"}}),
        error(
            "invalid args `options` for command `watch`: unknown variant `nowhere`, expected one of `home`, "
            "`appLocalData`, `localData`, `data`, `document`, `runtime`, `cache`, `config`, `temp`, "
            "`download`, `desktop`, `picture`"));
}

TEST_F(FsHandles, OnlyARecursiveWatchHearsChangesTwoFoldersDown) {
    const fs::path top = cache / "top";
    fs::create_directories(top / "b/c");
    auto h = live({"--grant-recursive", cache.string()});
    // The ids are not needed later; rid_of is called to make sure that each watch has started
    // before the files are written.
    rid_of(h.fs("watch", watch_args({top}, 1, {{"recursive", true}, {"delayMs", 300}})));
    rid_of(h.fs("watch", watch_args({top}, 2, {{"delayMs", 300}})));
    // The deep file comes before the marker, so once the marker has been told, the deep file
    // should have been told as well if it was heard.
    write_file(top / "b/c/deep.txt", "deep");
    write_file(top / "marker", "m");
    const auto deep = top / "b/c/deep.txt";
    bool recursive_heard = false;
    for (const auto& e : h.sends_until(1, "create", top / "marker"))
        recursive_heard = recursive_heard || Live::names(e, deep);
    EXPECT_TRUE(recursive_heard);
    // Sends for channel 2 that came while channel 1 was read are still kept, so nothing is missed
    // by asking in turn.
    for (const auto& e : h.sends_until(2, "create", top / "marker"))
        EXPECT_FALSE(Live::names(e, deep)) << e;
}

TEST_F(FsHandles, ABurstWithinTheDelayIsOneModifyEvent) {
    const fs::path folder = cache / "burst";
    const fs::path file = folder / "often.txt";
    // Made before the watch starts, so that the burst holds changes only and no "create".
    write_file(file, "");
    auto h = live({"--grant-recursive", cache.string()});
    // The delay has to outlast the 100 appends; if it ran out in between, the burst would be told
    // in more than one event.
    rid_of(h.fs("watch", watch_args({folder}, 1, {{"delayMs", 2000}})));
    for (int i = 0; i < 100; ++i)
        append_text(file, std::to_string(i));
    // The whole event is compared: one kind, and the path listed once despite 100 changes.
    Json first = h.next_send(1);
    EXPECT_EQ(first, (Json{{"kind", "modify"}, {"paths", {file.string()}}}));
    // The marker closes the check: a second "modify" for the file would have been told before or
    // with it.
    write_file(folder / "marker", "m");
    for (const auto& e : h.sends_until(1, "create", folder / "marker"))
        EXPECT_FALSE(e["kind"] == "modify" && Live::names(e, file)) << e;
}

TEST_F(FsHandles, AWatchedFolderRemovedIsToldOnceThenSilence) {
    const fs::path folder = cache / "gone";
    write_file(folder / "inside.txt", "x");
    const fs::path file = cache / "single.txt";
    write_file(file, "s");
    auto h = live({"--grant-recursive", cache.string()});
    // Channel 1 follows the folder, channel 3 a single file in the folder above it; channel 2
    // comes later as the timer for silence.
    rid_of(h.fs("watch", watch_args({folder}, 1, {{"delayMs", 200}})));
    rid_of(h.fs("watch", watch_args({file}, 3, {{"delayMs", 200}})));
    fs::remove_all(folder);
    // Waits for the event that names the folder itself; removing the file inside may be told
    // before it.
    h.sends_until(1, "remove", folder);
    // The same folder made again is another folder: nothing of it is told.
    write_file(folder / "again.txt", "y");
    // A file watched alone hears about itself and nothing else of its folder.
    write_file(cache / "beside.txt", "b");
    append_text(file, "more");
    std::vector<Json> single = h.sends_until(3, "modify", file);
    // beside.txt was written before the append, so had the watch heard it, its path would be among
    // these events.
    for (const auto& e : single)
        for (const auto& p : e["paths"])
            EXPECT_EQ(p, file.string()) << e;
    // Made before its watch starts, so the only change told on channel 2 is the file written into
    // it.
    const fs::path sync = cache / "sync";
    fs::create_directories(sync);
    rid_of(h.fs("watch", watch_args({sync}, 2, {{"delayMs", 600}})));
    // Same path as the removed folder, but a new one. With 200 ms against the 600 ms of channel 2,
    // a watch that had picked it up again would have spoken by the time `sync/s` is told.
    write_file(folder / "later.txt", "z");
    write_file(sync / "s", "s");
    h.sends_until(2, "create", sync / "s");
    EXPECT_TRUE(h.pending(1).empty()) << h.pending(1).front();
}

} // namespace
