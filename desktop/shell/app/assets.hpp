#pragma once
// Embedded web assets and how the private scheme serves them.
//
// An `AssetBundle` is a set of constant tables made when the program is built: an index from
// absolute URL path ("/index.html") to one brotli stream inside a data blob, the content
// security policy hashes of every script, and per page the hashes of its inline scripts. The
// bundle stays compressed in memory; every lookup decompresses its file into a new buffer, so
// lookups from many threads run in parallel without locks.
//
// `serve_asset` is the whole answer of the private scheme to one request path, without WebKit:
// the fallback order, the content type and the policy header.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

struct AssetEntry {
    std::string_view key;       // absolute URL path, case-sensitive
    uint64_t offset = 0;        // of the brotli stream inside AssetBundle::data
    uint64_t size = 0;          // compressed length
    uint64_t original_size = 0; // uncompressed length (a first capacity, not trusted)
};

struct PageHashes {
    std::string_view page; // key of an HTML page
    std::span<const std::string_view> hashes;
};

struct AssetBundle {
    std::span<const AssetEntry> index; // sorted by key (bytes), no duplicates
    std::span<const uint8_t> data;
    std::span<const std::string_view> script_hashes; // "'sha256-…'", sorted, no duplicates
    std::span<const PageHashes> page_hashes;         // sorted by page
};

// What the shell asks of the assets it serves.
class AssetProvider {
  public:
    virtual ~AssetProvider() = default;
    // The uncompressed file as a new buffer owned by the caller, or nothing when the key is
    // unknown or its content does not decompress.
    virtual std::optional<std::string> get(std::string_view key) const = 0;
    // Policy hashes for a page: the global script hashes followed by the page's own.
    virtual std::vector<std::string_view> policy_hashes(std::string_view page_key) const = 0;
};

class EmbeddedAssets final : public AssetProvider {
  public:
    explicit EmbeddedAssets(const AssetBundle& bundle) : m_bundle(bundle) {}
    std::optional<std::string> get(std::string_view key) const override;
    std::vector<std::string_view> policy_hashes(std::string_view page_key) const override;
    // The compressed entry, for tools that report sizes.
    const AssetEntry* find(std::string_view key) const;

  private:
    AssetBundle m_bundle;
};

// Decodes one complete brotli stream; nothing when it is damaged, truncated or followed by
// other bytes. `size_hint` is only the first capacity of the buffer.
std::optional<std::string> brotli_decode(std::span<const uint8_t> stream, size_t size_hint = 0);

// Directive name and its sources, e.g. {"script-src", "'self'"}. Order carries no meaning.
using ContentSecurityPolicy = std::vector<std::pair<std::string, std::string>>;

struct AssetResponse {
    int status = 404;
    std::string key; // the asset served; empty when none
    std::string mime_type;
    std::string body;
    std::optional<std::string> content_security_policy; // HTML pages only
};

// Answers a request for `path` (the URL path, percent-encoded as it arrived). Tries the path
// itself, then with ".html", then with "/index.html", and last "/index.html". An HTML page gets
// `policy` with the page's hashes and "'nonce-<nonce>'" added to "script-src", except that the
// directives named in `unmodifiable` are sent exactly as configured.
AssetResponse serve_asset(const AssetProvider& assets, std::string_view path,
                          const ContentSecurityPolicy& policy, std::span<const std::string> unmodifiable,
                          std::string_view nonce);

// The content type for a key, by its extension ("application/wasm" for ".wasm").
std::string_view mime_type_for(std::string_view key);

} // namespace shell
