// Clipboard image files over a clipboard of the test's own: the ClipboardSource stands in for the
// desktop's clipboard here (the real one is read under Xvfb in clipboard_probe_test.cpp); the
// files it lists are real.
#include "files/clipboard.hpp"
#include "files/command_fixture.hpp"
#include "files/commands.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace grants_test;
namespace clipboard = vantle::files::clipboard;
using clipboard::ClipboardFailure;
using clipboard::ClipboardSource;

namespace {

// A read has three outcomes: an error, no list, or a text. This source gives the third, and it
// keeps its own copy of the text, so it can be asked many times.
ClipboardSource listing(std::string text) {
    return {[text] { return clipboard::UriListRead(std::optional<std::string>(text)); }};
}

// The outcome in which the clipboard itself could not be read, as opposed to one that holds no
// list.
ClipboardSource failing(base::Error failure) {
    return {[failure] { return clipboard::UriListRead(std::unexpected(failure)); }};
}

// A file of `size` bytes that takes no room on the disk.
void sparse_file(const fs::path& path, off_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A fatal check leaves only this helper; the calling test goes on.
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

TEST(UriList, Parsing) {
    using Paths = std::vector<std::string>;
    // Escapes take hex digits in either case: "/x/%2f%2F%41" becomes "/x///A". An incomplete or
    // invalid escape stays as written, as in "%zz%2%". An entry whose decoded bytes are not UTF-8
    // is dropped without affecting the next one, and duplicates are kept.
    const std::vector<std::pair<std::string, Paths>> cases = {
        {"file:///a/b.png\nfile:///c.png\n", {"/a/b.png", "/c.png"}},
        {"file:///a/b.png\r\nfile:///c.png\r\n", {"/a/b.png", "/c.png"}},
        {"file:///a/b.png\r\nfile:///c.png", {"/a/b.png", "/c.png"}}, // last line without LF
        {"file:///x/a%20b.PNG", {"/x/a b.PNG"}},
        {"file:///x/%2f%2F%41", {"/x///A"}},
        {"file:///x/%zz%2%", {"/x/%zz%2%"}},
        {"file:///x/a%", {"/x/a%"}},
        {"# a comment\nfile:///a.png", {"/a.png"}},
        {"#file:///a.png", {}},
        {"file:/x.png\nfile:x.png", {}},
        {"http://example.com/a.png\nhttps://x/y.png", {}},
        {"FILE:///a.png", {}},
        {" file:///a.png", {}},
        {"file:///bad%FF.png\nfile:///good.png", {"/good.png"}},
        {"file:///a.png\nfile:///a.png", {"/a.png", "/a.png"}},
        {"file:/\nfile\n\n\r\n", {}},
        {"file://", {""}},
        {"file://localhost/a.png", {"localhost/a.png"}},
        {"file:///a.png\r\r\n", {"/a.png\r"}},
        {"", {}},
    };
    for (const auto& [text, paths] : cases)
        EXPECT_EQ(clipboard::parse_uri_list(text), paths) << text;
}

TEST(ClipboardPaths, ExtensionAndEquality) {
    // The extension is what follows the last dot of the last component, with its case kept:
    // "/a/b.tar.GZ" gives "GZ". A trailing "/" or "/." is ignored. "/a/b." has an empty extension,
    // while "/a/.png" has none, because a sole leading dot does not start one; in "..png" the
    // second dot does.
    const std::vector<std::pair<std::string, std::optional<std::string>>> extensions = {
        {"/a/b.png", "png"},    {"/a/b.tar.GZ", "GZ"},   {"/a/b.", ""},       {"/a/.png", std::nullopt},
        {"/a/b", std::nullopt}, {"/a/..", std::nullopt}, {"/", std::nullopt}, {"", std::nullopt},
        {"/a/b.png/", "png"},   {"/a/b.png/.", "png"},   {"b.png", "png"},    {"./b.png", "png"},
        {".", std::nullopt},    {"..png", "png"},
    };
    for (const auto& [path, extension] : extensions) {
        auto found = clipboard::path_extension(path);
        // Converted to an optional string so that an empty extension and a missing one stay
        // different in the comparison.
        EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, extension) << path;
    }
    // Paths are compared part by part as text: doubled slashes, inner "." parts and a trailing
    // slash do not count. ".." is not folded, since "c/.." leads elsewhere when c is a link. A
    // leading "./" still counts, and so does letter case.
    const std::vector<std::tuple<std::string, std::string, bool>> pairs = {
        {"/a/b.png", "/a/b.png", true},       {"/a//b.png", "/a/b.png", true},
        {"/a/./b.png", "/a/b.png", true},     {"/a/b.png/", "/a/b.png", true},
        {"/a/c/../b.png", "/a/b.png", false}, {"a/b.png", "/a/b.png", false},
        {"./a/b.png", "a/b.png", false},      {"/A/b.png", "/a/b.png", false},
    };
    for (const auto& [a, b, same] : pairs)
        EXPECT_EQ(clipboard::same_path(a, b), same) << a << " " << b;
}

// One entry for each kind the listing has to judge: regular files, an empty one, names without a
// usable extension, a folder, a link, a link to nothing and a FIFO.
struct ClipboardTree {
    TempDir root;
    ClipboardTree() {
        test_support::write_tree(root.path(), {{"b.png", "b image"},
                                               {"a b.PNG", "spaced"},
                                               {"t.txt", "text"},
                                               {"empty.gif", ""},
                                               {"nodot", "x"},
                                               {".png", "x"},
                                               {"real.jpg", "real"}});
        fs::create_directory(root / "dir.png");
        fs::create_symlink(root / "real.jpg", root / "link.jpg");
        // gone.jpg is never created, so this link has an image name but no file behind it.
        fs::create_symlink(root / "gone.jpg", root / "dangling.jpg");
        EXPECT_EQ(::mkfifo((root / "f.png").c_str(), 0600), 0);
    }
    std::string at(const std::string& name) const { return (root / name).string(); }
    // The name goes in unescaped and the line ends with LF, so entries can simply be joined. A
    // name with a space must be passed already escaped.
    std::string uri(const std::string& name) const { return "file://" + at(name) + "\n"; }
};

// Of twelve entries five remain. A link to a regular file is kept under its own name, a dangling
// one is dropped like a missing file, and an empty file still counts as an image. b.png appears
// twice because the list is not made unique.
TEST(ClipboardImageFiles, ListingKeepsExistingImagesInOrder) {
    ClipboardTree tree;
    // at() only joins text, so "a%20b.PNG" stays escaped here and must come back as the real name
    // "a b.PNG".
    auto source = listing(tree.uri("b.png") + tree.uri("missing.png") + tree.uri("dangling.jpg") +
                          tree.uri("link.jpg") + tree.uri("dir.png") + tree.uri("t.txt") + tree.uri("f.png") +
                          tree.uri("nodot") + tree.uri(".png") + "file://" + tree.at("a%20b.PNG") + "\r\n" +
                          tree.uri("b.png") + tree.uri("empty.gif"));
    auto images = clipboard::list_image_files_task(&source);
    ASSERT_TRUE(images) << images.error();
    EXPECT_EQ(*images, (std::vector<std::string>{tree.at("b.png"), tree.at("link.jpg"), tree.at("a b.PNG"),
                                                 tree.at("b.png"), tree.at("empty.gif")}));
}

TEST(ClipboardImageFiles, ReadingOnlyWhatIsListed) {
    ClipboardTree tree;
    // deleted.png was never created: listed but absent, it tests the opening of a file the
    // clipboard does offer.
    auto source = listing(tree.uri("b.png") + tree.uri("t.txt") + tree.uri("nodot") + tree.uri(".png") +
                          tree.uri("dir.png") + tree.uri("f.png") + tree.uri("empty.gif") +
                          tree.uri("link.jpg") + tree.uri("deleted.png"));
    const std::string none(clipboard::no_such_image);
    const std::string dir = tree.root.path().string();
    // A path must match a listed entry by the rules of same_path and have an image extension.
    // "//b.png" therefore reads b.png while "/x/../b.png" does not, although nothing else is wrong
    // with the target. Once a path has matched, a missing file gives the system's own error and
    // not the sentence for unlisted paths.
    const std::vector<std::pair<std::string, base::Result<std::string>>> cases = {
        {tree.at("b.png"), "b image"},
        {dir + "//b.png", "b image"},
        {dir + "/./b.png", "b image"},
        {dir + "/x/../b.png", base::fail(none)},
        {tree.at("b.png").substr(1), base::fail(none)}, // the relative form
        {tree.at("t.txt"), base::fail(none)},
        {tree.at("nodot"), base::fail(none)},
        {tree.at(".png"), base::fail(none)},
        {tree.at("real.jpg"), base::fail(none)}, // the link is listed, not its target
        {tree.at("link.jpg"), "real"},
        {tree.at("dir.png"), base::fail(none)},
        {tree.at("f.png"), base::fail(none)}, // a FIFO, refused without waiting for a writer
        {tree.at("empty.gif"), ""},
        {tree.at("deleted.png"), base::fail("No such file or directory (os error 2)")},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(clipboard::read_listed_image_task(&source, path), expected) << path;
}

// The limit is inclusive: exactly 268435456 bytes are returned, one more is refused.
TEST(ClipboardImageFiles, TheSizeLimitIsJudgedByWhatWasRead) {
    ClipboardTree tree;
    sparse_file(tree.root / "limit.png", clipboard::image_size_limit);
    sparse_file(tree.root / "over.png", clipboard::image_size_limit + 1);
    auto source = listing(tree.uri("limit.png") + tree.uri("over.png"));
    {
        // The inner block releases this 256 MiB string before the next read begins.
        auto whole = clipboard::read_listed_image_task(&source, tree.at("limit.png"));
        ASSERT_TRUE(whole) << whole.error();
        EXPECT_EQ(whole->size(), clipboard::image_size_limit);
    }
    auto over = clipboard::read_listed_image_task(&source, tree.at("over.png"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "The copied image is larger than 268435456 bytes.");
}

TEST(ClipboardImageFiles, AnEmptyClipboardListsNothing) {
    // The read succeeds but holds no list, which is different from a list with empty text.
    ClipboardSource empty{[] { return clipboard::UriListRead(std::optional<std::string>()); }};
    auto listed = clipboard::list_image_files_task(&empty);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
    // With nothing listed no path can match, so the answer is the same as for any unlisted path
    // and not a clipboard failure.
    auto read = clipboard::read_listed_image_task(&empty, "/a.png");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), clipboard::no_such_image);
}

// Installs the file commands but no clipboard source. Each test adds its own afterwards, and one
// relies on there being none.
struct ClipboardCommands : CommandFixture {
    ClipboardCommands() : CommandFixture(vantle::files::install) {}
};

TEST(ClipboardCommands, FailuresComeBeforeAnyPathCheck) {
    // Each failure is paired with the complete sentence the caller receives; only the Unknown kind
    // adds its detail text at the end.
    const std::vector<std::pair<base::Error, std::string>> failures = {
        {clipboard::clipboard_failure(ClipboardFailure::NotSupported),
         "The selected clipboard is not supported with the current system configuration."},
        {clipboard::clipboard_failure(ClipboardFailure::Occupied),
         "The native clipboard is not accessible due to being held by another party."},
        {clipboard::clipboard_failure(ClipboardFailure::ConversionFailure),
         "The image or the text that was about the be transferred to/from the clipboard could not be "
         "converted "
         "to the appropriate format."},
        {clipboard::clipboard_failure(ClipboardFailure::Unknown, "the owner went away"),
         "Unknown error while interacting with the clipboard: the owner went away"},
    };
    for (const auto& [failure, sentence] : failures) {
        // A new fixture for each failure, so each state gets its one source after the commands are
        // installed.
        ClipboardCommands fixture;
        fixture.state.emplace<ClipboardSource>(failing(failure));
        EXPECT_EQ(fixture.error("clipboard_image_files", Json::object()), sentence);
        // Not an image and not listed: the clipboard's failure is still the answer.
        EXPECT_EQ(fixture.error("read_clipboard_image_file", Json{{"path", "notes.txt"}}), sentence);
    }
}

// No source was placed in the state, and the commands answer with the NotSupported sentence
// instead of an empty list.
TEST(ClipboardCommands, WithoutAClipboardNothingIsSupported) {
    ClipboardCommands fixture;
    const std::string sentence =
        "The selected clipboard is not supported with the current system configuration.";
    EXPECT_EQ(fixture.error("clipboard_image_files", Json::object()), sentence);
    EXPECT_EQ(fixture.error("read_clipboard_image_file", Json{{"path", "/a.png"}}), sentence);
}

TEST(ClipboardCommands, AnswersAsJsonAndRawBytes) {
    ClipboardCommands fixture;
    ClipboardTree tree;
    fixture.state.emplace<ClipboardSource>(
        listing(tree.uri("b.png") + tree.uri("t.txt") + tree.uri("b.png")));
    // Two strings in braces make a JSON array: nlohmann builds an object only when every element
    // is itself a pair starting with a string.
    EXPECT_EQ(fixture.ok("clipboard_image_files", Json::object()),
              (Json{tree.at("b.png"), tree.at("b.png")}));
    // Uses call() because ok() demands a JSON reply, and this command answers with raw bytes.
    auto bytes = fixture.call("read_clipboard_image_file", Json{{"path", tree.at("b.png")}});
    EXPECT_EQ(bytes.kind, shell::CommandReply::Kind::Bytes);
    EXPECT_EQ(bytes.body, "b image");
    EXPECT_EQ(fixture.error("read_clipboard_image_file", Json{{"path", tree.at("t.txt")}}),
              std::string(clipboard::no_such_image));
    // The window rule before the clipboard; the decoder before the window rule.
    EXPECT_EQ(fixture.error("clipboard_image_files", Json::object(), "permission"),
              "Only the editor reaches documents.");
    EXPECT_EQ(fixture.error("read_clipboard_image_file", Json{{"path", tree.at("b.png")}}, "permission"),
              "Only the editor reaches documents.");
    // The number 5 is wrong for path and the window is wrong too; the argument error is the one
    // reported.
    EXPECT_EQ(
        fixture.error("read_clipboard_image_file", Json{{"path", 5}}, "permission"),
        "invalid args `path` for command `read_clipboard_image_file`: invalid type: integer `5`, expected a "
        "string");
}

// A decoded NUL would cut the name short at the system's calls: "id_rsa%00.png" would read id_rsa.
TEST(ClipboardCommands, AnEntryWhoseNameHoldsANulNamesNoFile) {
    ClipboardTree tree;
    write_text(tree.root / "id_rsa", "private key");
    // The length is given because a plain literal would end at its first NUL: 5 covers the NUL and
    // the four characters of ".png".
    const std::string nul_name = tree.at("id_rsa") + std::string("\0.png", 5);
    // The NUL sits in the middle of one name and at the end of another. If the last entry were cut
    // at its NUL, b.png would be listed twice; the single entry expected below rules that out.
    auto source = listing("file://" + tree.at("id_rsa") + "%00.png\n" + tree.uri("b.png") + "file://" +
                          tree.at("b.png") + "%00\n");
    // A NUL in a folder's name drops the entry as well, not only one in the file name.
    EXPECT_EQ(clipboard::parse_uri_list("file:///a%00.png\nfile:///b.png\nfile:///c%00/d.png"),
              (std::vector<std::string>{"/b.png"}));
    auto listed = clipboard::list_image_files_task(&source);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, (std::vector<std::string>{tree.at("b.png")}));
    // The asked path equals the decoded first entry byte for byte, yet it matches nothing because
    // the parser dropped that entry.
    EXPECT_EQ(clipboard::read_listed_image_task(&source, nul_name),
              (base::Result<std::string>(base::fail(std::string(clipboard::no_such_image)))));
    EXPECT_EQ(clipboard::read_listed_image_task(&source, tree.at("b.png")),
              (base::Result<std::string>("b image")));

    // The same through the command the page calls.
    ClipboardCommands fixture;
    fixture.state.emplace<ClipboardSource>(source);
    // JSON can carry a NUL inside a string, so the page is able to send this name; it must get the
    // same answer as any unlisted path.
    EXPECT_EQ(fixture.error("read_clipboard_image_file", Json{{"path", nul_name}}),
              std::string(clipboard::no_such_image));
}

} // namespace
