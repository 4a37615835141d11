// Document assets and the clipboard commands through the real command harness, which has no
// display: the document is granted with --grant and need not exist.
#include "base/crypto.hpp"
#include "files/invoke_home.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace grants_test;

namespace {

// The content may hold bytes such as 0x89 that are not valid UTF-8 and could not stand in a JSON
// string, so an answer carries it as Base64.
Json bytes(const std::string& data) {
    return {{"bytes", base::crypto::base64_encode(data)}};
}

// The answer for an asset the rules turn down: an empty body, not an error, and without a reason.
const Json empty_body = {{"bytes", ""}};

struct AssetHome : InvokeHome {
    // Members are initialised in the order of their declaration, so t must stay ahead of document,
    // which is built from it.
    fs::path t = home.path();
    std::string document = (t / "d/doc.vantle").string();

    AssetHome() {
        test_support::write_tree(t / "d", {{"img/logo.PNG", "\x89PNG logo"},
                                           {".cache/a.png", "cached"},
                                           {"a.txt", "text"},
                                           {"target.png", "target"}});
        write_text(t / "x.png", "outside");
        // The target is an image inside the document's own folder, so being a link is the one
        // thing that can rule this path out.
        fs::create_symlink(t / "d/target.png", t / "d/img/l.png");
        fs::create_directory(t / "d/dir.png");
        // Opening a named pipe for reading normally blocks until a writer comes, and none does
        // here. The command has to turn it down without waiting, or the run would hang.
        EXPECT_EQ(::mkfifo((t / "d/p.png").c_str(), 0600), 0);
    }

    // An empty doc stands for the granted document.
    Json asset(const std::string& relative, const std::string& doc = {}) const {
        return call("read_document_asset",
                    {{"document", doc.empty() ? document : doc}, {"relative", relative}});
    }
};

TEST(InvokeAssets, ReadsOnlyWhatTheRulesAllow) {
    AssetHome home;
    // The first two are the same file: the extension's case does not matter, and `./` and a
    // doubled slash are tolerated. The rest exist on disk, save for the empty name, and still give
    // an empty body.
    const std::vector<std::pair<std::string, Json>> cases = {
        {"img/logo.PNG", bytes("\x89PNG logo")},
        {"./img//logo.PNG", bytes("\x89PNG logo")},
        {"../x.png", empty_body},
        {"img/l.png", empty_body},
        {"dir.png", empty_body},
        {"p.png", empty_body},
        {".cache/a.png", empty_body},
        {"a.txt", empty_body},
        {"", empty_body},
    };
    // The calls go through one harness run, which answers a line per call in the order given, so
    // line i belongs to case i.
    std::vector<Json> calls;
    for (const auto& [relative, answer] : cases)
        calls.push_back(home.asset(relative));
    auto lines = home.run(calls, {"--grant", home.document});
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[i], cases[i].second) << cases[i].first;
}

TEST(InvokeAssets, RefusalsComeInTheirOrder) {
    AssetHome home;
    const std::string other = (home.t / "other/doc.vantle").string();
    auto granted = home.run({home.asset("img/logo.PNG", other),
                             call("read_document_asset", {{"document", home.document}, {"relative", 5}}),
                             call("read_document_asset", {{"relative", "img/logo.PNG"}})},
                            {"--grant", home.document});
    ASSERT_EQ(granted.size(), 3u);
    EXPECT_EQ(granted[0], (Json{{"error", "forbidden path: " + other}}));
    EXPECT_EQ(granted[1],
              (Json{{"error", "invalid args `relative` for command `read_document_asset`: invalid "
                              "type: integer `5`, expected a string"}}));
    EXPECT_EQ(granted[2],
              (Json{{"error", "invalid args `document` for command `read_document_asset`: command "
                              "read_document_asset missing required key document"}}));

    // The same document is granted again, so the label alone accounts for the first refusal.
    auto permission = home.run({home.asset("img/logo.PNG"),
                                call("read_document_asset", {{"document", home.document}, {"relative", 5}})},
                               {"--grant", home.document, "--label", "permission"});
    ASSERT_EQ(permission.size(), 2u);
    EXPECT_EQ(permission[0], (Json{{"error", "Only the editor reaches documents."}}));
    EXPECT_EQ(permission[1], granted[1]); // the decoder speaks before the window rule
}

TEST(InvokeAssets, TheHarnessHasNoClipboard) {
    AssetHome home;
    // x.png exists, yet the second call gives the same error as the first: the absent clipboard is
    // reported whatever the path.
    auto lines = home.run({call("clipboard_image_files"),
                           call("read_clipboard_image_file", {{"path", (home.t / "x.png").string()}})});
    const Json not_supported = {
        {"error", "The selected clipboard is not supported with the current system configuration."}};
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], not_supported);
    EXPECT_EQ(lines[1], not_supported);
}

} // namespace
