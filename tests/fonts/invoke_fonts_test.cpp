// The font commands and the font-folder watcher through one running vantle-invoke, over a font
// configuration of the test's own.
#include "base/crypto.hpp"
#include "font_home.hpp"
#include "support/live_harness.hpp"

#include <gtest/gtest.h>

using namespace fonts_test;
using test_support::LiveHarness;
using Json = nlohmann::json;

namespace {

Json read(LiveHarness& h, const std::string& path, Json ranges) {
    return h.call("read_font_file", {{"path", path}, {"ranges", std::move(ranges)}}).answer;
}

std::string bytes_of(const Json& answer) {
    auto decoded = base::crypto::base64_decode_strict(answer.value("bytes", ""));
    return decoded.value_or("(not bytes)");
}

// A list of [offset, length] pairs, spelled out so that braces cannot fold it.
Json R(std::initializer_list<std::pair<uint64_t, uint64_t>> pairs) {
    Json list = Json::array();
    for (auto [offset, length] : pairs)
        list.push_back(Json::array({offset, length}));
    return list;
}

Json failed(const std::string& message) {
    return {{"error", {{"code", "failed"}, {"message", message}}}};
}

const Json not_listed = {
    {"error", {{"code", "not-listed"}, {"message", "The file is not a font file the system lists"}}}};

} // namespace

TEST(FontCommands, ListingReadingAndFamilies) {
    FontHome fonts;
    LiveHarness h(fonts.home.string(), fonts.env());
    EXPECT_EQ(read(h, fonts.sans.string(), R({{0, 4}})), not_listed);

    Json listed = h.call("font_files").answer;
    ASSERT_TRUE(listed.contains("ok")) << listed;
    // Sorted by components: F/a/… before F/a-b/…, though "a-b" sorts before "a/" as plain text.
    const std::string odd_text = (fonts.f / "a/odd\xEF\xBF\xBD.ttf").string();
    Json expected = Json::array();
    for (const auto& [text, real] :
         {std::pair{fonts.sans.string(), fonts.sans}, std::pair{odd_text, fonts.odd},
          std::pair{fonts.bold.string(), fonts.bold}})
        expected.push_back({{"path", text}, {"size", fs::file_size(real)}});
    EXPECT_EQ(listed["ok"], expected);

    EXPECT_EQ(bytes_of(read(h, fonts.sans.string(), R({{0, 4}}))), std::string("\0\1\0\0", 4));
    std::string whole = [&] {
        std::ifstream in(fonts.sans, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_EQ(bytes_of(read(h, fonts.sans.string(), R({{10, 4}, {0, 2}}))),
              whole.substr(10, 4) + whole.substr(0, 2));
    EXPECT_EQ(bytes_of(read(h, (fonts.f.string() + "//a/./DejaVuSans.ttf"), R({{0, 4}}))),
              std::string("\0\1\0\0", 4));
    // A trailing "/" names the listed path too; the system then refuses to open a file as a folder.
    const std::string trailing = fonts.sans.string() + "/";
    EXPECT_EQ(read(h, trailing, R({{0, 4}})), failed(trailing + ": Not a directory (os error 20)"));
    EXPECT_EQ(bytes_of(read(h, fonts.sans.string(), Json::array())), "");

    // Only the path as listed: no link, no "..", no letter case, not the shown text of a name.
    fs::create_symlink(fonts.sans, fonts.home / "link.ttf");
    for (const std::string& other :
         {(fonts.home / "link.ttf").string(), (fonts.f / "a-b/../a/DejaVuSans.ttf").string(), odd_text,
          (fonts.f / "a/dejavusans.ttf").string()})
        EXPECT_EQ(read(h, other, R({{0, 4}})), not_listed) << other;

    EXPECT_EQ(read(h, fonts.sans.string(), R({{0, 999999999}})),
              failed(fonts.sans.string() + ": failed to fill whole buffer"));
    EXPECT_EQ(read(h, fonts.sans.string(), R({{uint64_t(1) << 63, 1}})),
              failed(fonts.sans.string() + ": Invalid argument (os error 22)"));
    for (Json bad : {Json::array({Json::array({5.0, 1})}), Json::array({Json::array({0, uint64_t(1) << 32})}),
                     Json::array({Json::array({-1, 1})}), Json::array({Json::array({5})}),
                     Json::array({Json::array({5, 6, 7})}), Json("x")}) {
        Json answer = read(h, fonts.sans.string(), bad);
        EXPECT_TRUE(answer.value("error", Json()).is_string() &&
                    answer["error"].get<std::string>().starts_with(
                        "invalid args `ranges` for command `read_font_file`: "))
            << bad << " → " << answer;
    }
    Json missing = h.call("read_font_file", {{"path", fonts.sans.string()}}).answer;
    EXPECT_EQ(missing,
              (Json{{"error", "invalid args `ranges` for command `read_font_file`: command read_font_file "
                              "missing required key ranges"}}));

    fs::path gone = fonts.f / "a-b/DejaVuSans-Bold.ttf";
    fs::remove(gone);
    EXPECT_EQ(read(h, gone.string(), R({{0, 1}})),
              failed(gone.string() + ": No such file or directory (os error 2)"));

    Json lower = h.call("family_font_files", {{"family", "dejavu sans"}}).answer;
    Json exact = h.call("family_font_files", {{"family", "DejaVu Sans"}}).answer;
    EXPECT_EQ(lower, exact);
    EXPECT_FALSE(lower.value("ok", Json::array()).empty()) << lower;
    EXPECT_EQ(h.call("family_font_files", {{"family", " DejaVu Sans"}}).answer,
              (Json{{"ok", Json::array()}}));
}

TEST(FontWatcher, ANewUserFontFolderGivesOneEventAndANewListing) {
    FontHome fonts;
    LiveHarness h(fonts.home.string(), fonts.env());
    ASSERT_TRUE(h.call("font_files").answer.contains("ok"));

    const fs::path user_fonts = fonts.home / "data/fonts";
    ASSERT_FALSE(fs::exists(user_fonts));
    fs::create_directories(user_fonts);
    fs::copy_file(dejavu_folder / "DejaVuSerif.ttf", user_fonts / "DejaVuSerif.ttf");

    // One event once the burst has settled; a watchdog, not a timing assertion.
    auto event = h.next(std::chrono::seconds(30));
    ASSERT_TRUE(event) << "no fonts:changed";
    EXPECT_EQ(*event, (Json{{"event", "fonts:changed"}, {"payload", nullptr}}));
    EXPECT_FALSE(h.next(std::chrono::seconds(3))) << "a second event for one burst";

    // The reset forgot what was listed; the next listing has the new font.
    EXPECT_EQ(read(h, fonts.sans.string(), R({{0, 4}})), not_listed);
    Json listed = h.call("font_files").answer;
    bool found = false;
    for (const Json& file : listed.value("ok", Json::array()))
        found = found || file["path"] == (user_fonts / "DejaVuSerif.ttf").string();
    EXPECT_TRUE(found) << listed;

    // Reading a font file is no change.
    { std::ifstream(user_fonts / "DejaVuSerif.ttf", std::ios::binary).get(); }
    EXPECT_FALSE(h.next(std::chrono::seconds(3))) << "an event for reading a font";
}
