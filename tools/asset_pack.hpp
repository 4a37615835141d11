#pragma once
// Packing a web folder for embedding: every file brotli-compressed (in parallel), the
// content-security-policy hash of every script, and the hashes of each page's inline scripts.
// Used by vantle_asset_gen at build time and by the asset benchmark.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tools {

struct PackedFile {
    std::string key; // "/" + path below the folder, "/" between names
    std::string compressed;
    uint64_t original_size = 0;
};

struct PackedWeb {
    std::vector<PackedFile> files;                                       // sorted by key
    std::vector<std::string> script_hashes;                              // sorted, no duplicates
    std::vector<std::pair<std::string, std::vector<std::string>>> pages; // every ".html" key, sorted
};

// "'sha256-<base64 of the SHA-256 digest>'".
std::string policy_hash(std::string_view bytes);

// Hashes of the page's inline scripts (script elements without a src attribute), in page order.
std::vector<std::string> inline_script_hashes(std::string_view html);

// Throws std::runtime_error naming the file on any failure.
PackedWeb pack_web_folder(const std::filesystem::path& folder, int quality, unsigned threads);

// Writes into `out`: <name>.bin (the compressed data), <name>.S (embeds it with .incbin),
// <name>.cpp (the index and the accessor vantle::web::<name>()), <name>.hpp (declares the
// accessor) and <name>_bundle.cpp (vantle::context::embedded_bundle(), in an object of its own so
// that a test may link several bundles). Unchanged files are left untouched.
void write_embedding(const PackedWeb& web, const std::filesystem::path& out, const std::string& name);

} // namespace tools
