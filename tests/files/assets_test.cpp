// Assets beside a granted document, on a real tree: the resolver's rules, the read through the
// descriptor the walk ended on, and a folder swapped for a link after the grant was looked at.
#include "files/assets.hpp"
#include "files/command_fixture.hpp"
#include "files/commands.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace grants_test;
namespace grants = vantle::files::grants;

namespace {

// Whole names are compared, not prefixes: "pn" and "jpe" fall short, "pngg" and "png " run over,
// and the two-byte "é" does not pass for "e". The set is narrower than what the resolver serves,
// since "css" and "woff" are false here while ResolverRules reads style.css and a WOFF2 font.
TEST(ImageExtension, ImageNamesInAnyAsciiCase) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"png", true},   {"PNG", true},   {"Jpg", true},  {"jpeg", true},
        {"gif", true},   {"webp", true},  {"AVIF", true}, {"svg", true},
        {"woff", false}, {"css", false},  {"", false},    {"pn", false},
        {"pngg", false}, {"png ", false}, {"jpe", false}, {"p\xC3\xA9g", false},
    };
    for (const auto& [extension, image] : cases)
        EXPECT_EQ(vantle::files::is_image_extension(extension), image) << extension;
}

// Member order matters: folder is built from root and document from folder, and root, declared
// first, is destroyed last. The document itself is never written; only its name is granted.
struct AssetTree {
    TempDir root;
    fs::path folder = root / "d";
    std::string document = (folder / "doc.vantle").string();
    shell::FileScope scope;

    // The checks here are EXPECT because gtest's ASSERT macros return from the function and do not
    // compile in a constructor.
    AssetTree() {
        test_support::write_tree(folder, {
                                             {"img/logo.PNG", "logo"},
                                             {"img/a.png", "img a"},
                                             {"img/.a.png", "hidden"},
                                             {"a.png", "a"},
                                             {".png", "dot"},
                                             {"a", "no dot"},
                                             {"a.", "trailing dot"},
                                             {"README", "readme"},
                                             {"a.txt", "text"},
                                             {"Fonts/Inter.WOFF2", "font"},
                                             {"other.STQ", "stq"},
                                             {"empty.png", ""},
                                             {".cache/a.png", "cached"},
                                             {"style.css", "css"},
                                             {"b.bmp", "bmp"},
                                         });
        // Gives "../a.png" an existing target, so a refusal of that path cannot be mistaken for a
        // missing file.
        write_text(root / "a.png", "outside");
        fs::create_directory(folder / "dir.png");
        // Following this link would make "linked/a.png" read "img a", so the refusal in
        // ResolverRules is about the link and not about absence.
        fs::create_directory_symlink(folder / "img", folder / "linked");
        fs::create_symlink(folder / "a.png", folder / "l.png");
        // A relative target is looked up from the link's own folder, so this one leads to
        // img/a.png.
        fs::create_symlink("a.png", folder / "img/rel.png");
        EXPECT_EQ(::mkfifo((folder / "p.png").c_str(), 0600), 0);
        EXPECT_TRUE(scope.allow_file(document));
    }

    // The asset's bytes; nothing when the resolver refuses it.
    std::optional<std::string> read(const std::string& relative, const std::string& doc = {}) const {
        // An empty doc stands for the tree's own document, so a test that needs an empty document
        // path has to call the resolver directly.
        auto file = grants::resolve_document_asset(scope, doc.empty() ? document : doc, relative);
        if (!file)
            return std::nullopt;
        // The opened file is moved into the read, so each resolve serves one read. A read that
        // fails after a successful resolve also fails the test here, which keeps it from passing
        // as a refusal.
        auto bytes = grants::read_document_asset_task(std::move(*file));
        EXPECT_TRUE(bytes) << relative;
        return bytes ? std::optional(*bytes) : std::nullopt;
    }
};

// Empty parts, "." and a trailing slash are skipped, so "img//a.png" and "img/a.png/" both read
// img/a.png. A ".." is refused even where it would stay inside, as in "img/../a.png", and so is an
// absolute path to the granted folder's own a.png. Names starting with a dot are refused at either
// level, for a folder (".cache") and for a file (".a.png").
TEST(DocumentAsset, ResolverRules) {
    AssetTree tree;
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"img/logo.PNG", "logo"},
        {"./img/a.png", "img a"},
        {"img//a.png", "img a"},
        {"img/./a.png", "img a"},
        {"img/a.png/", "img a"},
        {"a.png", "a"},
        {"Fonts/Inter.WOFF2", "font"},
        {"other.STQ", "stq"},
        {"style.css", "css"},
        {"b.bmp", "bmp"},
        {"empty.png", ""},
        {"../a.png", std::nullopt},
        {"img/../a.png", std::nullopt},
        {"/etc/a.png", std::nullopt},
        {(tree.folder / "a.png").string(), std::nullopt},
        {".cache/a.png", std::nullopt},
        {"img/.a.png", std::nullopt},
        {".png", std::nullopt},
        {"a.txt", std::nullopt},
        {"a", std::nullopt},
        {"a.", std::nullopt},
        {"README", std::nullopt},
        {"l.png", std::nullopt},        // a link to a regular file beside it
        {"img/rel.png", std::nullopt},  // a relative link
        {"linked/a.png", std::nullopt}, // a linked folder on the way
        {"dir.png", std::nullopt},
        {"p.png", std::nullopt}, // a FIFO: refused without waiting for a writer
        {"missing.png", std::nullopt},
        {"missing/a.png", std::nullopt},
        {"a.png/b.png", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"...", std::nullopt},
    };
    // Optionals are compared, so empty.png must give an empty string while a refusal must give
    // nothing; the two are not interchangeable.
    for (const auto& [relative, expected] : cases)
        EXPECT_EQ(tree.read(relative), expected) << relative;
}

TEST(DocumentAsset, DocumentsWithoutAFolderHaveNoAssets) {
    AssetTree tree;
    // Grants the document used in the last check, so that the refusal there comes from the empty
    // name and not from a missing grant.
    EXPECT_TRUE(tree.scope.allow_file("/doc.png"));
    EXPECT_EQ(tree.read("a.png", "/"), std::nullopt);
    // Called directly because read() would replace the empty document with the tree's own.
    EXPECT_FALSE(grants::resolve_document_asset(tree.scope, "", "a.png"));
    // The root is the folder of "/doc.png", but it has no name to carry an extension.
    EXPECT_EQ(tree.read("", "/doc.png"), std::nullopt);
}

TEST(DocumentAsset, TheDocumentItselfIsNeverExamined) {
    AssetTree tree;
    // The document is a folder, then a FIFO: neither is opened, only its folder is used.
    fs::create_directory(tree.document);
    // A successful read shows that a folder in the document's place does not disturb the lookup.
    EXPECT_EQ(tree.read("a.png"), "a");
    // The name has to be free again first, as mkfifo fails on an existing one.
    fs::remove(tree.document);
    ASSERT_EQ(::mkfifo(tree.document.c_str(), 0600), 0);
    EXPECT_EQ(tree.read("img/a.png"), "img a");
}

TEST(DocumentAsset, AFolderSwappedForALinkAfterTheGrantLeadsNowhere) {
    // The command looked at the grant before this swap; the resolver looks again.
    AssetTree tree;
    // Establishes that the grant held before the swap, so the refusal at the end can only come
    // from what follows.
    ASSERT_TRUE(tree.scope.is_allowed(tree.document));
    // The file has the name asked for later, so following the link would return "not granted"
    // instead of failing by accident.
    test_support::write_tree(tree.root / "elsewhere", {{"a.png", "not granted"}});
    // Moved away first, because a link cannot be created over an existing folder.
    fs::rename(tree.folder, tree.root / "d.old");
    fs::create_directory_symlink(tree.root / "elsewhere", tree.folder);
    EXPECT_EQ(tree.read("a.png"), std::nullopt);
}

TEST(DocumentAsset, AGrantMadeThroughALinkedFolderStillReads) {
    AssetTree tree;
    fs::create_directory_symlink(tree.folder, tree.root / "via");
    // A fresh scope, as the tree's own already holds a grant for the same folder by its direct
    // path. Here the link exists before the grant is made, unlike the swap in the test above.
    shell::FileScope scope;
    ASSERT_TRUE(scope.allow_file(tree.root / "via/doc.vantle"));
    auto file = grants::resolve_document_asset(scope, (tree.root / "via/doc.vantle").string(), "img/a.png");
    ASSERT_TRUE(file);
    EXPECT_EQ(grants::read_document_asset_task(std::move(*file)), "img a");
}

TEST(DocumentAsset, AFolderNamedLikeAnImageIsNoAsset) {
    // With no name added the target is the document's folder, and a folder is never read.
    TempDir root;
    // The folder's name ends in an image extension, so a check of the extension alone would let it
    // through.
    fs::create_directories(root / "x.png");
    shell::FileScope scope;
    ASSERT_TRUE(scope.allow_file(root / "x.png/doc.vantle"));
    EXPECT_FALSE(grants::resolve_document_asset(scope, (root / "x.png/doc.vantle").string(), ""));
    EXPECT_FALSE(grants::resolve_document_asset(scope, (root / "x.png/doc.vantle").string(), "./"));
}

TEST(DocumentAsset, AFileGrownPastItsReportedSizeIsReadToItsEnd) {
    // A small file is read in one piece, a large one in several at once.
    for (size_t size : {size_t(3 * 1024 * 1024 + 17), size_t(37 * 1024 * 1024 + 5)}) {
        AssetTree tree;
        std::string big(size, 'x');
        // Every 4093rd byte becomes a mark: offset 4093 holds 77, offset 8186 holds 154. A block
        // landing 1 MiB off would put its marks 768 bytes out of step, so misplaced pieces show up
        // where plain 'x' would hide them.
        for (size_t i = 0; i < big.size(); i += 4093)
            big[i] = static_cast<char>(i % 251);
        write_text(tree.folder / "big.png", big);
        auto whole = tree.read("big.png");
        ASSERT_TRUE(whole);
        // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of
        // content.
        EXPECT_TRUE(*whole == big) << size;

        // Resolved again because the first file was used up by read(), and resolved before the
        // append so that the descriptor is older than the tail.
        auto file = grants::resolve_document_asset(tree.scope, tree.document, "big.png");
        ASSERT_TRUE(file);
        // Appended through another descriptor after the open: the read still goes to the end.
        std::ofstream(tree.folder / "big.png", std::ios::binary | std::ios::app) << "tail";
        // The temporary stream above closed at the end of its statement, so the four extra bytes
        // are already in the file when this read starts.
        auto grown = grants::read_document_asset_task(std::move(*file));
        ASSERT_TRUE(grown);
        EXPECT_TRUE(*grown == big + "tail") << size;
    }
}

TEST(DocumentAssetCommand, AnswersThroughTheDispatcher) {
    CommandFixture fixture(vantle::files::install);
    test_support::write_tree(fixture.root / "d", {{"img/logo.PNG", "logo bytes"}});
    const std::string document = (fixture.root / "d/doc.vantle").string();
    // Granted in the scope held by the fixture's state, the one the command consults; the document
    // is not created on disk.
    ASSERT_TRUE(fixture.scope().allow_file(document));

    auto read =
        fixture.call("read_document_asset", Json{{"document", document}, {"relative", "img/logo.PNG"}});
    EXPECT_EQ(read.kind, shell::CommandReply::Kind::Bytes);
    EXPECT_EQ(read.body, "logo bytes");

    // A refused asset is still a Bytes answer with an empty body, the same answer an empty file
    // would give. Only a document without a grant, or the wrong window, is an error.
    auto refused =
        fixture.call("read_document_asset", Json{{"document", document}, {"relative", "../x.png"}});
    EXPECT_EQ(refused.kind, shell::CommandReply::Kind::Bytes);
    EXPECT_EQ(refused.body, "");

    const std::string other = (fixture.root / "other/doc.vantle").string();
    EXPECT_EQ(fixture.error("read_document_asset", Json{{"document", other}, {"relative", "img/logo.PNG"}}),
              "forbidden path: " + other);
    // Document and asset are the ones that were read above, so the window label is the only
    // difference.
    EXPECT_EQ(fixture.error("read_document_asset", Json{{"document", document}, {"relative", "img/logo.PNG"}},
                            "permission"),
              "Only the editor reaches documents.");
}

} // namespace
