// Serving the embedded web assets: the stand-in web folder the program carries, a fixture
// folder with pages, scripts and a WebAssembly module, and hand-made bundles with damaged data.

#include "base/crypto.hpp"
#include "shell/app/assets.hpp"
#include "web/context_fixture_web.hpp"
#include "web/vantle_web_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The files behind the fixture bundle, read from the source tree while the tests run, so that
// served bytes are compared with the files themselves.
const fs::path fixture_dir = fs::path(VANTLE_SOURCE_DIR) / "tests/context/web";

// Binary mode keeps every byte as stored, which the hashes and body comparisons need. A file that
// cannot be opened gives an empty string, not an error.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string hash_of(const std::string& bytes) {
    return "'sha256-" + base::crypto::base64_encode(base::crypto::sha256(bytes)) + "'";
}

const shell::ContentSecurityPolicy policy = {
    {"default-src", "'self'"},
    {"script-src", "'self' 'unsafe-eval' 'wasm-unsafe-eval'"},
    {"style-src", "'self' 'unsafe-inline' * data: blob:"},
};
const std::vector<std::string> unmodifiable = {"style-src"};

// The directives of a policy header, by name.
std::map<std::string, std::string> directives(const std::string& header) {
    std::map<std::string, std::string> out;
    std::istringstream in(header);
    // Splits at each semicolon, drops the spaces left in front, and cuts the name from the value
    // at the first space: "script-src 'self' x" becomes the key script-src with the value "'self'
    // x". A directive without a value maps to an empty string, and a repeated name keeps the last
    // value.
    for (std::string part; std::getline(in, part, ';');) {
        while (!part.empty() && part.front() == ' ')
            part.erase(part.begin());
        const size_t space = part.find(' ');
        out[part.substr(0, space)] = space == std::string::npos ? "" : part.substr(space + 1);
    }
    return out;
}

struct ServeCase {
    const char* path;
    const char* key;
    const char* mime;
};

// The path is looked up as a key after percent-decoding, with a leading slash added if it lacks
// one. Where there is no such key, an ending may be added: /pages/updater gives
// /pages/updater.html and /docs gives /docs/index.html. When nothing fits, /index.html is served
// with status 200, not 404.
TEST(Assets, FallbackOrderAndTypes) {
    shell::EmbeddedAssets assets(vantle::web::context_fixture_web());
    const ServeCase cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"index.html", "/index.html", "text/html"},
        {"/nothing/here", "/index.html", "text/html"},
        {"/nothing.html", "/index.html", "text/html"},
        {"/pages/updater", "/pages/updater.html", "text/html"},
        {"pages/chat", "/pages/chat.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/PAGES/updater", "/index.html", "text/html"}, // keys are case-sensitive
        {"/assets/app-3f2a1b.js", "/assets/app-3f2a1b.js", "text/javascript"},
        {"/assets/engine-77aa.wasm", "/assets/engine-77aa.wasm", "application/wasm"},
        {"/assets/style-1a2b3c.css", "/assets/style-1a2b3c.css", "text/css"},
        {"/manifest.webmanifest", "/manifest.webmanifest", "application/manifest+json"},
        {"/_redirects", "/_redirects", "application/octet-stream"},
        {"/.vite/manifest.json", "/.vite/manifest.json", "application/json"},
        {"/assets/app%2D3f2a1b.js", "/assets/app-3f2a1b.js", "text/javascript"}, // percent-decoded
        {"/assets/%00x", "/index.html", "text/html"},
        {"/../index.html", "/index.html", "text/html"}, // no such key; never a path on disk
    };
    for (const auto& c : cases) {
        const auto response = shell::serve_asset(assets, c.path, policy, unmodifiable, "n0nce");
        EXPECT_EQ(response.status, 200) << c.path;
        EXPECT_EQ(response.key, c.key) << c.path;
        EXPECT_EQ(response.mime_type, c.mime) << c.path;
        // The slash is cut off because joining a path with an absolute one discards the left side,
        // which would look for the file at the root of the disk.
        EXPECT_EQ(response.body, read(fixture_dir / std::string(c.key).substr(1))) << c.path;
        EXPECT_EQ(response.content_security_policy.has_value(), std::string(c.key).ends_with(".html"))
            << c.path;
    }
}

TEST(Assets, WasmAndManifestContent) {
    shell::EmbeddedAssets assets(vantle::web::context_fixture_web());
    const auto wasm = assets.get("/assets/engine-77aa.wasm");
    ASSERT_TRUE(wasm);
    // The length is given because the text begins with a zero byte, where a plain C string would
    // end and compare as empty.
    EXPECT_EQ(wasm->substr(0, 4), std::string("\0asm", 4));
    EXPECT_EQ(assets.get("/manifest.webmanifest")->front(), '{');
    EXPECT_FALSE(assets.get("/missing.js"));
    EXPECT_FALSE(assets.get("index.html")); // keys begin with "/"
}

TEST(Assets, PolicyOfAPage) {
    shell::EmbeddedAssets assets(vantle::web::context_fixture_web());
    const auto response = shell::serve_asset(assets, "/", policy, unmodifiable, "n0nce");
    ASSERT_TRUE(response.content_security_policy);
    const auto sent = directives(*response.content_security_policy);
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent.at("default-src"), "'self'");
    // style-src is never changed: inline styles stay admitted.
    EXPECT_EQ(sent.at("style-src"), "'self' 'unsafe-inline' * data: blob:");
    const std::string script_src = sent.at("script-src");
    // The configured sources stay in front, then come the hashes, and the nonce given to
    // serve_asset is last.
    EXPECT_TRUE(script_src.starts_with("'self' 'unsafe-eval' 'wasm-unsafe-eval' ")) << script_src;
    EXPECT_TRUE(script_src.ends_with(" 'nonce-n0nce'")) << script_src;
    const std::string app = hash_of(read(fixture_dir / "assets/app-3f2a1b.js"));
    const std::string vendor = hash_of(read(fixture_dir / "assets/vendor-9c8d7e.js"));
    // The hash covers the exact text between the script tags of the fixture's index page, so even
    // a changed space there changes this value.
    const std::string inline_script = hash_of("window.fixture = 1;");
    EXPECT_NE(script_src.find(app), std::string::npos);
    EXPECT_NE(script_src.find(vendor), std::string::npos);
    // The page's own inline script follows the global list.
    EXPECT_LT(script_src.find(vendor), script_src.find(inline_script));
    EXPECT_LT(script_src.find(inline_script), script_src.find("'nonce-"));
}

TEST(Assets, EveryScriptHashedAndNothingElse) {
    const auto& bundle = vantle::web::context_fixture_web();
    std::vector<std::string> expected;
    for (const auto& entry : fs::recursive_directory_iterator(fixture_dir)) {
        if (entry.is_regular_file() && entry.path().extension() == ".js")
            expected.push_back(hash_of(read(entry.path())));
    }
    // Directory order is unspecified, so the expected hashes are sorted. The bundle's list is
    // compared as it stands and must therefore already be in ascending order.
    std::sort(expected.begin(), expected.end());
    const std::vector<std::string> actual(bundle.script_hashes.begin(), bundle.script_hashes.end());
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(actual.size(), 2u);
    // The opening quote and sha256- take 8 characters, the base64 of 32 bytes takes 44, and the
    // closing quote makes 53.
    for (const auto& hash : actual)
        EXPECT_EQ(hash.size(), 53u);
    // Every page has an entry; only the index has an inline script.
    ASSERT_EQ(bundle.page_hashes.size(), 4u);
    for (const auto& page : bundle.page_hashes)
        EXPECT_EQ(page.hashes.size(), page.page == "/index.html" ? 1u : 0u) << page.page;
    // Every file is there, with its exact content.
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(fixture_dir)) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        // generic_string writes forward slashes on every platform, as the keys do.
        const std::string key = "/" + entry.path().lexically_relative(fixture_dir).generic_string();
        EXPECT_EQ(shell::EmbeddedAssets(bundle).get(key), read(entry.path())) << key;
    }
    // Each file was found under its own key, so equal counts mean the index holds no entry without
    // a file.
    EXPECT_EQ(bundle.index.size(), files);
}

TEST(Assets, StandInWebFolderIsEmbedded) {
    shell::EmbeddedAssets assets(vantle::web::vantle_web_assets());
    const auto response = shell::serve_asset(assets, "/", policy, unmodifiable, "abc");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.key, "/index.html");
    EXPECT_NE(response.body.find("<title>Vantle</title>"), std::string::npos);
    EXPECT_NE(response.body.find("not part of this build"), std::string::npos);
    // The page shows the published capabilities through its script.
    const auto script = assets.get("/stand-in.js");
    ASSERT_TRUE(script);
    EXPECT_NE(script->find("__VANTLE_DESKTOP_CAPABILITIES__"), std::string::npos);
    const auto& bundle = vantle::web::vantle_web_assets();
    size_t scripts = 0, styles = 0;
    for (const auto& entry : bundle.index) {
        scripts += entry.key.ends_with(".js");
        styles += entry.key.ends_with(".css");
    }
    EXPECT_GE(scripts, 1u);
    EXPECT_GE(styles, 1u);
    EXPECT_EQ(bundle.script_hashes.size(), scripts);
}

// A bundle made here, so that its data can be damaged.
struct HandMadeBundle {
    // Each entry holds its key, its offset into data, its stored size and its unpacked size.
    // keys[i] belongs to index[i] until bundle() sorts the index, so add the entries first and
    // call bundle() once.
    std::vector<shell::AssetEntry> index;
    std::vector<uint8_t> data;
    std::vector<std::string> keys;

    void add(std::string key, const std::string& content, bool damage) {
        std::string out(BrotliEncoderMaxCompressedSize(content.size()), '\0');
        // Goes in as the capacity of the buffer and comes back as the length of the compressed
        // stream.
        size_t size = out.size();
        BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, content.size(),
                              reinterpret_cast<const uint8_t*>(content.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data()));
        out.resize(size);
        // Only the stored bytes are cut. The entry below records the shortened size, so its range
        // is valid and it is the decoding that fails.
        if (damage)
            out.resize(out.size() / 2); // the stream ends early
        keys.push_back(std::move(key));
        // The offset is the length of data before this stream is appended, so this must come
        // before the insert.
        index.push_back({{}, data.size(), out.size(), content.size()});
        data.insert(data.end(), out.begin(), out.end());
    }
    // The returned bundle's index refers to this object's vector, so the object must outlive the
    // bundle and must not gain entries once the bundle is made.
    shell::AssetBundle bundle() {
        for (size_t i = 0; i < index.size(); ++i)
            index[i].key = keys[i];
        std::sort(index.begin(), index.end(), [](auto& a, auto& b) { return a.key < b.key; });
        return {.index = index, .data = data};
    }
};

TEST(Assets, DamagedEntryFallsBackLikeAMissingOne) {
    std::string big(300000, 'x');
    for (size_t i = 0; i < big.size(); i += 7)
        big[i] = static_cast<char>('a' + i % 26);
    HandMadeBundle made;
    made.add("/index.html", "<p>index</p>", false);
    made.add("/pages/updater.html", big, true);
    // Both names that could serve /pages/updater are damaged, the exact one and the .html one, so
    // the request has to go on to /index.html.
    made.add("/pages/updater", "ignored", true);
    made.add("/big.js", big, false);
    const auto bundle = made.bundle();
    shell::EmbeddedAssets assets(bundle);
    // A stream that ends early yields nothing at all, not the part that could be unpacked.
    EXPECT_FALSE(assets.get("/pages/updater.html"));
    const auto response = shell::serve_asset(assets, "/pages/updater", policy, unmodifiable, "n");
    EXPECT_EQ(response.key, "/index.html");
    EXPECT_EQ(response.body, "<p>index</p>");
    EXPECT_EQ(assets.get("/big.js"), big); // larger than its first capacity
}

TEST(Assets, TrailingBytesAndOutOfRangeEntries) {
    HandMadeBundle made;
    made.add("/a.txt", "hello", false);
    made.data.push_back(0); // a byte after the stream
    // The range still lies within data, but the stream ends one byte before the entry does. Adding
    // /b.txt only afterwards gives it an offset past the extra byte.
    made.index[0].size += 1;
    made.add("/b.txt", "world", false);
    auto bundle = made.bundle();
    EXPECT_FALSE(shell::EmbeddedAssets(bundle).get("/a.txt"));
    EXPECT_EQ(shell::EmbeddedAssets(bundle).get("/b.txt"), "world");
    // After sorting, index[1] is /b.txt. Its size becomes 1048576 bytes, far more than data holds,
    // and the bundle sees the change because it shares the index.
    made.index[1].size = 1 << 20; // beyond the data
    EXPECT_FALSE(shell::EmbeddedAssets(bundle).get("/b.txt"));
}

// With no /index.html the last fallback fails as well, and the answer is 404 with an empty key and
// no policy.
TEST(Assets, NothingToServe) {
    shell::AssetBundle empty;
    shell::EmbeddedAssets assets(empty);
    const auto response = shell::serve_asset(assets, "/", policy, unmodifiable, "n");
    EXPECT_EQ(response.status, 404);
    EXPECT_TRUE(response.key.empty());
    EXPECT_FALSE(response.content_security_policy);
}

// The type comes from the extension without regard to case, as /A.WASM shows. An unknown extension
// such as .dic, or a name with none, gets application/octet-stream.
TEST(Assets, MimeTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a.html", "text/html"},
        {"/a.js", "text/javascript"},
        {"/a.css", "text/css"},
        {"/a.wasm", "application/wasm"},
        {"/a.svg", "image/svg+xml"},
        {"/a.png", "image/png"},
        {"/a.woff2", "font/woff2"},
        {"/a.ttf", "font/ttf"},
        {"/a.ico", "image/vnd.microsoft.icon"},
        {"/a.json", "application/json"},
        {"/a.md", "text/markdown"},
        {"/a.dic", "application/octet-stream"},
        {"/_redirects", "application/octet-stream"},
        {"/.hidden", "application/octet-stream"},
        {"/A.WASM", "application/wasm"},
    };
    for (const auto& [key, type] : cases)
        EXPECT_EQ(shell::mime_type_for(key), type) << key;
}

} // namespace
