/*
 * Follows the record of the last panic from its JSON text to the file in the data folder and on to
 * the command that returns it. The hook set by install_panic_hook writes `last-panic.json`, and
 * take_last_panic reads that file and removes it, so a second take finds nothing. The hook belongs
 * to the whole process, so the tests that set one hold a HookGuard to clear it at the end. The
 * file tests work in temporary folders, where records are written by hand or by the hook.
 */
#include "app/setup.hpp"
#include "base/panic.hpp"
#include "commands/panic_record.hpp"
#include "files/command_fixture.hpp"
#include "system/commands.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace grants_test;
using vantle::commands::PanicRecord;
using vantle::commands::read_panic_record;
using vantle::commands::take_last_panic;

namespace {

fs::path panic_file(const fs::path& dir) {
    return dir / "last-panic.json";
}

// Sets or clears the immutable flag, which stops even root from removing the file.
bool set_immutable(const fs::path& path, bool on) {
    // A read-only descriptor is enough, since the flags are changed through ioctl and not by
    // writing to the file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The present flags are read first so that only the immutable bit changes and the file's other
    // flags survive.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    // Skipped when reading the flags failed, because `flags` would then hold no real state to
    // write back. Setting also fails without the needed privilege or on a file system without this
    // flag, and the caller then sees false.
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// Restores the process-wide hook when a test that installs one ends.
struct HookGuard {
    // An empty function clears the hook. A hook left behind could be called in a later test, with
    // references to locals that are gone.
    ~HookGuard() { base::set_panic_hook({}); }
};

} // namespace

// The members have a fixed order, and an unknown location is written as null instead of being left
// out.
TEST(PanicRecordText, WritesCompactOrderedJson) {
    EXPECT_EQ(vantle::commands::write_panic_record({"boom \"x\"\n", "src/a.cpp:3:7", "0.18.0-beta.15"}),
              R"({"message":"boom \"x\"\n","location":"src/a.cpp:3:7","version":"0.18.0-beta.15"})");
    EXPECT_EQ(vantle::commands::write_panic_record({"m", std::nullopt, "1"}),
              R"({"message":"m","location":null,"version":"1"})");
}

// Members may come in any order, unknown ones are ignored even with repeats inside them, and a
// location that is absent or null reads as none. An array is accepted only with exactly three
// elements in the order message, location, version. A repeated known member, a wrong type or text
// after the value gives no record; `{}` in the second column stands for that.
TEST(PanicRecordText, Reading) {
    const PanicRecord full{"m", "f:1:2", "1.0"};
    const PanicRecord no_location{"m", std::nullopt, "1.0"};
    struct Case {
        std::string text;
        std::optional<PanicRecord> record;
    } cases[] = {
        {R"({"message":"m","location":"f:1:2","version":"1.0"})", full},
        {" \r\n\t{\"version\":\"1.0\",\"message\":\"m\",\"location\":\"f:1:2\"}\n ", full},
        {R"({"message":"m","version":"1.0"})", no_location},
        {R"({"message":"m","location":null,"version":"1.0"})", no_location},
        {R"({"message":"m","location":"f:1:2","version":"1.0","extra":{"a":1,"a":2}})", full},
        {R"(["m","f:1:2","1.0"])", full},
        {R"(["m",null,"1.0"])", no_location},
        {R"(["m","f:1:2"])", {}},
        {R"(["m","f:1:2","1.0",4])", {}},
        {"{}", {}},
        {R"({"message":"m","location":"f:1:2"})", {}},
        {R"({"message":5,"location":"f:1:2","version":"1.0"})", {}},
        {R"({"message":"m","location":7,"version":"1.0"})", {}},
        {R"({"message":"m","message":"n","version":"1.0"})", {}},
        {R"({"message":"m","version":"1.0"} x)", {}},
        {"not json", {}},
        {"", {}},
        {"\"m\"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_panic_record(c.text), c.record) << c.text;
}

// The limit is 2000 characters, not bytes, so text with wide characters may be longer in bytes.
TEST(PanicRecordText, MessagesAreCutByCharacters) {
    EXPECT_EQ(vantle::commands::cut_panic_message(std::string(2500, 'a')), std::string(2000, 'a'));
    std::string wide;
    for (int i = 0; i < 2000; ++i)
        wide += "€"; // three bytes each
    // 2000 characters of three bytes make 6000 bytes and stay whole; one more character is dropped
    // with all three of its bytes.
    EXPECT_EQ(vantle::commands::cut_panic_message(wide), wide);
    EXPECT_EQ(vantle::commands::cut_panic_message(wide + "€"), wide);
    // The byte 0xFF never occurs in UTF-8, so it is replaced by U+FFFD, which leaves text that can
    // be written as JSON.
    EXPECT_EQ(vantle::commands::cut_panic_message("bad \xff byte"), "bad \uFFFD byte");
}

TEST(TakeLastPanic, HandsTheRecordOverOnce) {
    TempDir dir;
    // A missing file is the normal case and gives no record, not an error.
    EXPECT_EQ(take_last_panic(dir.path()), std::nullopt);
    write_text(panic_file(dir.path()), R"({"message":"m","version":"1.0","other":[1]})");
    EXPECT_EQ(take_last_panic(dir.path()), (PanicRecord{"m", std::nullopt, "1.0"}));
    EXPECT_FALSE(fs::exists(panic_file(dir.path())));
    EXPECT_EQ(take_last_panic(dir.path()), std::nullopt);
}

// An unreadable record is removed as well, otherwise it would be found again at each later take.
// The last text is valid JSON that lacks only the version.
TEST(TakeLastPanic, DamagedRecordIsRemovedSilently) {
    TempDir dir;
    for (const char* text : {"{", "{}", R"({"message":"m","location":"l"})"}) {
        write_text(panic_file(dir.path()), text);
        EXPECT_EQ(take_last_panic(dir.path()), std::nullopt) << text;
        EXPECT_FALSE(fs::exists(panic_file(dir.path()))) << text;
    }
}

// Removal comes before the handover: a record that stays on disk must not be returned, or each
// take would hand it over again.
TEST(TakeLastPanic, RecordThatCannotBeRemovedStaysAndIsNotHandedOver) {
    TempDir dir;
    write_text(panic_file(dir.path()), R"({"message":"m","location":"l","version":"1"})");
    // The flag is tried first because it holds for root too. Where it cannot be set, a folder
    // without write permission blocks the removal, since deleting a file needs write access to its
    // folder; root passes that check, hence the skip.
    if (!set_immutable(panic_file(dir.path()), true)) {
        if (::geteuid() == 0)
            GTEST_SKIP() << "this file system keeps no immutable flag, and root may remove any file";
        // Read and search rights stay, so the file can still be opened and only its removal fails.
        fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_EQ(take_last_panic(dir.path()), std::nullopt);
    EXPECT_TRUE(fs::exists(panic_file(dir.path())));
    // Both blocks are undone whichever one was used, so the result of clearing the flag does not
    // matter. The temporary folder could not be cleaned up otherwise.
    set_immutable(panic_file(dir.path()), false);
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(take_last_panic(dir.path()), (PanicRecord{"m", "l", "1"}));
}

TEST(PanicHook, RecordsEachPanicAfterThePreviousHook) {
    HookGuard guard;
    TempDir dir;
    shell::Paths paths;
    paths.data_dir = (dir / "data").string(); // created by the hook
    std::vector<std::string> earlier;
    std::vector<bool> recorded_before; // the earlier hook runs before the record is written
    // Must be set before install_panic_hook, which keeps the hook it finds and calls it first. The
    // file check shows whether a record existed at the moment of each panic.
    base::set_panic_hook([&](const std::string& message, const std::string&) {
        earlier.push_back(message);
        recorded_before.push_back(fs::exists(panic_file(paths.data_dir)));
    });
    vantle::app::install_panic_hook(paths, "0.18.0-beta.15");

    EXPECT_THROW(base::panic("first"), base::PanicError);
    // The panic has to stay on the line right after this one, because its location is compared
    // with this number below.
    int line = __LINE__ + 1;
    EXPECT_THROW(base::panic(std::string(2100, 'x')), base::PanicError);
    EXPECT_EQ(earlier.size(), 2u);
    // At the first panic no file exists yet; at the second the first one's record is still there,
    // which shows that the earlier hook runs before the write.
    EXPECT_EQ(recorded_before, (std::vector<bool>{false, true}));

    // Only the second panic is kept.
    const std::string text = read_file(panic_file(paths.data_dir));
    auto record = read_panic_record(text);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->message, std::string(2000, 'x'));
    EXPECT_EQ(record->version, "0.18.0-beta.15");
    ASSERT_TRUE(record->location);
    // Only file and line are compared; the column after the last colon is left open.
    EXPECT_TRUE(record->location->starts_with(std::string(__FILE__) + ":" + std::to_string(line) + ":"))
        << *record->location;
    // Writing the parsed record again gives the same text, so the file holds the compact form and
    // nothing besides.
    EXPECT_EQ(text, vantle::commands::write_panic_record(*record));
}

TEST(PanicHook, WithoutEarlierHookReportsOnStandardError) {
    HookGuard guard;
    TempDir dir;
    shell::Paths paths;
    paths.data_dir = dir.path().string();
    // Clears the hook first, so that install_panic_hook finds none to call and the report on
    // standard error is its own.
    base::set_panic_hook({});
    vantle::app::install_panic_hook(paths, "1.2.3");
    testing::internal::CaptureStderr();
    // Runs the hook without throwing, unlike base::panic. The empty location is stored as none.
    base::record_panic("lost invariant", "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("lost invariant"), std::string::npos) << err;
    EXPECT_EQ(take_last_panic(dir.path()), (PanicRecord{"lost invariant", std::nullopt, "1.2.3"}));
}

TEST(PanicHook, NotInstalledWithoutADataFolder) {
    HookGuard guard;
    base::set_panic_hook({});
    vantle::app::install_panic_hook(shell::Paths{}, "1");
    // Setting a hook returns the one before it; an empty one here shows that nothing was
    // installed.
    EXPECT_FALSE(base::set_panic_hook({}));
}

TEST(PanicCommands, TakeLastPanicAndBackgroundRemoval) {
    CommandFixture f(vantle::system::install);
    EXPECT_EQ(f.ok("take_last_panic", Json::object()), nullptr);
    // The members are out of order on purpose: the reply has them in the fixed order, so the
    // record is read and written anew and not passed on as file text.
    write_text(panic_file(f.paths.data_dir), R"({"location":"a.cpp:1:2","message":"m","version":"1"})");
    const auto reply = f.call("take_last_panic", Json::object(), "permission");
    EXPECT_EQ(reply.body, R"({"message":"m","location":"a.cpp:1:2","version":"1"})");
    EXPECT_EQ(f.ok("take_last_panic", Json::object()), nullptr);

    EXPECT_EQ(f.ok("image_remove_background_available", Json::object()), false);
    // Neither unexpected arguments nor another window changes the answer.
    EXPECT_EQ(f.ok("image_remove_background_available", {{"anything", 1}}, "updater"), false);
}
