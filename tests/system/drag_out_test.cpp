// Drag-out: the file's name, the drag-out folder and the command's checks in order, through the
// core and through the real command harness (which has no window, so no drag starts there).
#include "base/crypto.hpp"
#include "files/invoke_home.hpp"
#include "system/drag_out.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace grants_test;
namespace drag_out = vantle::system::drag_out;

// Each row pairs a raw header with the name that must come out, or nullopt when nothing usable is
// left. The rows pin that everything up to the last slash or backslash goes, that outer blanks and
// leading dots go while a trailing dot stays, and that quotes, wildcards, angle brackets, pipes
// and tabs are dropped from the middle. Inner spaces are kept as they are, even doubled ones.
TEST(DragOutName, Cleaning) {
    struct Case {
        const char* header;
        std::optional<std::string> name;
    } cases[] = {
        {"exports/Frame 1.png", "Frame 1.png"},
        {"C:\\tmp\\logo.svg", "logo.svg"},
        {"a/", std::nullopt},
        {"  ..hidden.png ", "hidden.png"},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"...", std::nullopt},
        {"name.", "name."},
        {"a\"b*c:d<e>f?g|h\ti.png", "abcdefghi.png"},
        {"\"*:<>?|", std::nullopt},
        {"in ner  space.png", "in ner  space.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(drag_out::clean_file_name(c.header), c.name) << c.header;
}

TEST(DragOutFolder, ClearsFilesKeepsFoldersAndNeverFollowsALink) {
    TempDir root;
    fs::path folder = root / "drag-out";
    write_text(folder / "old.png", "old");
    fs::create_directories(folder / "sub");
    write_text(folder / "sub/kept.txt", "kept");
    // A dangling link in the way: the write must not create its target.
    fs::path outside = root / "outside.png";
    // At this point the folder holds a file, a subfolder and this link, so one write has to deal
    // with all three.
    fs::create_symlink(outside, folder / "Frame 1.png");

    auto written = drag_out::write_drag_file(folder, "Frame 1.png", "bytes");
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, folder / "Frame 1.png");
    EXPECT_EQ(read_file(*written), "bytes");
    // is_symlink looks at the entry itself, so this proves the link was replaced by a real file
    // and not written through.
    EXPECT_FALSE(fs::is_symlink(*written));
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(folder / "old.png"));
    EXPECT_TRUE(fs::exists(folder / "sub/kept.txt"));

    // The same name again replaces the file; a link to a regular file goes, its target stays.
    write_text(root / "target.txt", "target");
    fs::create_symlink(root / "target.txt", folder / "link.txt");
    // Empty contents are a valid write: the old bytes must be gone, not kept because there was
    // nothing new to store.
    ASSERT_TRUE(drag_out::write_drag_file(folder, "Frame 1.png", ""));
    EXPECT_EQ(read_file(folder / "Frame 1.png"), "");
    // symlink_status does not follow the link. A plain exists on the path would also be false for
    // a link left behind with its target deleted, which is the damage this part looks for.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link.txt")));
    EXPECT_EQ(read_file(root / "target.txt"), "target");
}

// The folder's path is taken by a regular file, so the system answers ENOTDIR, number 20 on Linux,
// and the message must still end with that number.
TEST(DragOutFolder, AFileInThePlaceOfTheFolderIsTheSystemsError) {
    TempDir root;
    write_text(root / "drag-out", "not a folder");
    auto written = drag_out::write_drag_file(root / "drag-out", "a.png", "x");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().message.ends_with("(os error 20)")) << written.error().message;
}

TEST(DragOutJob, ADroppedJobMeansTheWindowClosed) {
    TempDir root;
    // The callback accepts the job but lets it be destroyed without sending an outcome. The
    // waiting side must take that as an answer and not hang.
    drag_out::DragOut drop_it{[](drag_out::DragJob) { return true; }};
    // The length 3 splits the body: "PNG" is the picture and the remaining "file" is what gets
    // written.
    auto outcome = drag_out::drag_out_file("PNGfile", "a.png", 3, root.path().string(), "main", &drop_it);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "the drag did not start: the window closed");
    // The file is written before the job is handed over, so it is there although the drag failed.
    EXPECT_EQ(read_file(root / "drag-out/a.png"), "file");

    // This callback does send an outcome, and an empty one counts as success.
    drag_out::DragOut report{[](drag_out::DragJob job) {
        EXPECT_EQ(job.picture, "PNG");
        EXPECT_EQ(job.label, "main");
        job.outcome.send({});
        return true;
    }};
    EXPECT_TRUE(drag_out::drag_out_file("PNGfile", "a.png", 3, root.path().string(), "main", &report));
}

TEST(DragOutCommand, ThroughTheHarnessWithoutAWindow) {
    InvokeHome home;
    const fs::path folder = home.home / "cache/com.meadowfern.glassriver/drag-out";
    write_text(folder / "older.png", "old");
    fs::create_directories(folder / "keep");
    // Builds a call with a raw body: the bytes travel as base64 and the headers stand beside them,
    // where an ordinary call would have args.
    auto raw = [](const std::string& bytes, Json headers) {
        return Json{{"cmd", "drag_out_file"},
                    {"bytes", base::crypto::base64_encode(bytes)},
                    {"headers", std::move(headers)}};
    };
    auto error = [](const char* text) { return Json{{"error", text}}; };
    // Twelve bytes: a picture of 4 ("ICON") followed by a file of 8 ("the file").
    const std::string body = "ICONthe file";
    auto lines = home.run({
        raw(body, {{"x-file-name", "exports/Frame 1.png"}, {"x-icon-length", "4"}}),
        call("drag_out_file"),
        raw(body, Json::object()),
        raw(body, {{"x-file-name", "\xC3\xA9.png"}, {"x-icon-length", "4"}}),
        raw(body, {{"x-file-name", "a.png"}, {"x-icon-length", "0"}}),
        raw(body, {{"x-file-name", "a.png"}, {"x-icon-length", std::to_string(body.size() + 1)}}),
        raw(body, {{"x-file-name", "a.png"}, {"x-icon-length", "-4"}}),
    });
    ASSERT_EQ(lines.size(), 7u);
    // This call passes every check and fails at the missing window, after its file was written, as
    // the read of Frame 1.png below shows.
    EXPECT_EQ(lines[0], error("runtime error: window not found"));
    EXPECT_EQ(lines[1], error("drag_out_file takes a raw body"));
    EXPECT_EQ(lines[2], error("the file to drag needs a plain name"));
    // A name with bytes outside ASCII gets the same refusal as a missing name header.
    EXPECT_EQ(lines[3], error("the file to drag needs a plain name"));
    // The lengths are 0, 13 for a body of 12 bytes, and -4.
    for (int i : {4, 5, 6})
        EXPECT_EQ(lines[i], error("the drag picture's length is missing or too long")) << i;
    // The refused calls must leave the folder alone, or this file would have been cleared.
    EXPECT_EQ(read_file(folder / "Frame 1.png"), "the file");

    // Drag-outs run side by side and nothing orders them, so the next one gets a run of its own.
    auto next = home.run({raw(body, {{"x-file-name", "a.png"}, {"x-icon-length", "+4"}})});
    // A length written "+4" is read as 4: the file ends up with the 8 bytes after the picture.
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0], error("runtime error: window not found"));
    // It cleared the earlier files and wrote its own.
    EXPECT_FALSE(fs::exists(folder / "Frame 1.png"));
    EXPECT_FALSE(fs::exists(folder / "older.png"));
    EXPECT_TRUE(fs::is_directory(folder / "keep"));
    EXPECT_EQ(read_file(folder / "a.png"), "the file");
}
