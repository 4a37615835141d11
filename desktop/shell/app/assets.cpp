/*
 * Turns a request path into a complete response: body, content type and, for HTML, a policy
 * header. serve_asset decodes the path, builds an ordered list of candidate keys and takes the
 * first one the provider can deliver. EmbeddedAssets finds the key by binary search in the
 * bundle's index, and brotli_decode unpacks that slice of the data blob into a new string. For
 * HTML, the hashes from policy_hashes and the nonce are then merged into the policy text by
 * render_policy. The lookups depend on the index and page tables being sorted by key.
 */
#include "shell/app/assets.hpp"

#include "base/text.hpp"
#include "base/unique_handle.hpp"
#include "base/url.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace shell {

namespace {

using Decoder = base::UniquePtr<BrotliDecoderState, BrotliDecoderDestroyInstance>;

// Percent-decoding of the request path. A malformed escape stays as written; a NUL or text
// that is not UTF-8 names no asset.
std::optional<std::string> decode_path(std::string_view path) {
    std::string out = base::url::percent_decode(path);
    if (out.find('\0') != std::string::npos || !base::text::is_valid_utf8(out))
        return std::nullopt;
    return out;
}

// Extensions here must be lower case, because mime_type_for lowers the key's extension before it
// compares for equality.
constexpr std::pair<std::string_view, std::string_view> mime_types[] = {
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".wasm", "application/wasm"},
    {".json", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/vnd.microsoft.icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".md", "text/markdown"},
    {".txt", "text/plain"},
    {".map", "application/json"},
};

// Joins the directives with "; " in the given order, extending script-src alone. With
// {"script-src", "'self'"}, one hash 'sha256-A' and nonce n1 the result is "script-src 'self'
// 'sha256-A' 'nonce-n1'".
std::string render_policy(const ContentSecurityPolicy& policy, std::span<const std::string> unmodifiable,
                          const std::vector<std::string_view>& hashes, std::string_view nonce) {
    const auto frozen = [&](std::string_view name) {
        return std::find(unmodifiable.begin(), unmodifiable.end(), name) != unmodifiable.end();
    };
    // Each addition brings its own leading space, so the text can follow existing sources or the
    // bare directive name.
    const auto script_additions = [&] {
        std::string extra;
        for (auto hash : hashes) {
            extra += ' ';
            extra += hash;
        }
        if (!nonce.empty()) {
            extra += " 'nonce-";
            extra += nonce;
            extra += '\'';
        }
        return extra;
    };
    std::string out;
    bool has_script_src = false;
    for (const auto& [name, sources] : policy) {
        if (!out.empty())
            out += "; ";
        out += name;
        out += ' ';
        out += sources;
        if (name == "script-src") {
            has_script_src = true;
            if (!frozen(name))
                out += script_additions();
        }
    }
    // A policy without script-src gains one holding just the additions, placed last: "default-src
    // 'self'" with nonce n1 becomes "default-src 'self'; script-src 'nonce-n1'". Naming script-src
    // as unmodifiable prevents this too.
    if (!has_script_src && !frozen("script-src")) {
        if (!out.empty())
            out += "; ";
        out += "script-src";
        out += script_additions();
    }
    return out;
}

} // namespace

std::optional<std::string> brotli_decode(std::span<const uint8_t> stream, size_t size_hint) {
    Decoder state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state)
        return std::nullopt;
    std::string out;
    // The floor of 64 keeps the capacity above zero, so doubling makes progress even with no hint
    // and an empty stream. A 10-byte stream without a hint tries 64, then 128, then 256.
    size_t capacity = std::max<size_t>(size_hint, std::max<size_t>(stream.size(), 64));
    size_t available_in = stream.size();
    const uint8_t* next_in = stream.data();
    size_t produced = 0;
    for (;;) {
        BrotliDecoderResult result = BROTLI_DECODER_RESULT_ERROR;
        // The decoder writes straight into the string; nothing is zero-filled first.
        out.resize_and_overwrite(capacity, [&](char* buffer, size_t size) {
            size_t available_out = size - produced;
            uint8_t* next_out = reinterpret_cast<uint8_t*>(buffer) + produced;
            result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out,
                                                   &next_out, nullptr);
            produced = size - available_out;
            return produced;
        });
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            if (available_in != 0)
                return std::nullopt; // bytes after the end of the stream
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            capacity *= 2;
            break;
        default: // an error, or input that ends before the stream does
            return std::nullopt;
        }
    }
}

const AssetEntry* EmbeddedAssets::find(std::string_view key) const {
    const auto& index = m_bundle.index;
    auto it = std::lower_bound(index.begin(), index.end(), key,
                               [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
    // The search gives the first entry not less than the key, which may be a neighbour, hence the
    // equality test.
    if (it == index.end() || it->key != key)
        return nullptr;
    return &*it;
}

std::optional<std::string> EmbeddedAssets::get(std::string_view key) const {
    const AssetEntry* entry = find(key);
    // The offset is checked first so that the subtraction cannot wrap. With 100 bytes of data,
    // offset 90 and size 20, 20 exceeds the remaining 10 and the entry is refused.
    if (!entry || entry->offset > m_bundle.data.size() || entry->size > m_bundle.data.size() - entry->offset)
        return std::nullopt;
    return brotli_decode(m_bundle.data.subspan(entry->offset, entry->size), entry->original_size);
}

// The views point into the bundle's tables, which must outlive the result. A page without an entry
// of its own gets the global hashes alone.
std::vector<std::string_view> EmbeddedAssets::policy_hashes(std::string_view page_key) const {
    std::vector<std::string_view> hashes(m_bundle.script_hashes.begin(), m_bundle.script_hashes.end());
    const auto& pages = m_bundle.page_hashes;
    auto it = std::lower_bound(pages.begin(), pages.end(), page_key,
                               [](const PageHashes& p, std::string_view k) { return p.page < k; });
    if (it != pages.end() && it->page == page_key)
        hashes.insert(hashes.end(), it->hashes.begin(), it->hashes.end());
    return hashes;
}

std::string_view mime_type_for(std::string_view key) {
    const size_t slash = key.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // A name whose only dot comes first, such as "/.html", counts as having no extension.
    // Searching after the last slash keeps a dot in a folder name from being taken for one.
    if (dot != std::string_view::npos && dot != 0) {
        const std::string extension = base::text::ascii_lower(name.substr(dot));
        for (const auto& [ext, type] : mime_types) {
            if (ext == extension)
                return type;
        }
    }
    return "application/octet-stream";
}

AssetResponse serve_asset(const AssetProvider& assets, std::string_view path,
                          const ContentSecurityPolicy& policy, std::span<const std::string> unmodifiable,
                          std::string_view nonce) {
    // "docs" yields "/docs", "/docs.html", "/docs/index.html" and finally "/index.html". A path
    // that decode_path refuses leaves just the last.
    std::vector<std::string> candidates;
    if (auto decoded = decode_path(path)) {
        std::string key = decoded->starts_with('/') ? std::move(*decoded) : "/" + *decoded;
        candidates = {key, key + ".html", key + "/index.html"};
    }
    candidates.emplace_back("/index.html");

    AssetResponse response;
    for (auto& key : candidates) {
        auto body = assets.get(key);
        // An asset that exists but fails to decompress is skipped like an unknown key, so a later
        // candidate may answer instead.
        if (!body)
            continue;
        response.status = 200;
        response.mime_type = std::string(mime_type_for(key));
        response.body = std::move(*body);
        if (key.ends_with(".html"))
            response.content_security_policy =
                render_policy(policy, unmodifiable, assets.policy_hashes(key), nonce);
        // Moved last, since the content type and the page hashes are looked up by this key.
        response.key = std::move(key);
        return response;
    }
    // Reached when even "/index.html" gives nothing; the status keeps its default of 404.
    response.mime_type = "text/plain";
    response.body = "not found";
    return response;
}

} // namespace shell
