#include "asset_pack.hpp"

#include "base/crypto.hpp"
#include "base/text.hpp"
#include "cpp_literal.hpp"

#include <brotli/encode.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tools {

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

std::string compress(std::string_view data, int quality, const std::string& key) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
    if (out.empty()) // only for sizes the encoder cannot bound
        throw std::runtime_error("too large to compress: " + key);
    size_t size = out.size();
    if (!BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli failed on " + key);
    out.resize(size);
    return out;
}

bool ends_with_ci(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           base::text::ascii_lower(text.substr(text.size() - suffix.size())) == suffix;
}

std::string asm_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

std::string policy_hash(std::string_view bytes) {
    return "'sha256-" + base::crypto::base64_encode(base::crypto::sha256(bytes)) + "'";
}

std::vector<std::string> inline_script_hashes(std::string_view html) {
    std::vector<std::string> hashes;
    const std::string lower = base::text::ascii_lower(html);
    size_t pos = 0;
    while ((pos = lower.find("<script", pos)) != std::string::npos) {
        const size_t after_name = pos + 7;
        if (after_name < lower.size() && lower[after_name] != '>' &&
            !std::isspace(static_cast<unsigned char>(lower[after_name]))) {
            pos = after_name; // "<scripts" or similar: not a script element
            continue;
        }
        const size_t tag_end = lower.find('>', after_name);
        if (tag_end == std::string::npos)
            break;
        const std::string_view attributes = std::string_view(lower).substr(after_name, tag_end - after_name);
        const size_t close = lower.find("</script", tag_end + 1);
        if (close == std::string::npos)
            break;
        bool has_src = false;
        for (size_t at = attributes.find("src"); at != std::string_view::npos;
             at = attributes.find("src", at + 3)) {
            const bool starts_name = at == 0 || std::isspace(static_cast<unsigned char>(attributes[at - 1]));
            size_t next = at + 3;
            while (next < attributes.size() && std::isspace(static_cast<unsigned char>(attributes[next])))
                ++next;
            if (starts_name && next < attributes.size() && attributes[next] == '=') {
                has_src = true;
                break;
            }
        }
        if (!has_src)
            hashes.push_back(policy_hash(html.substr(tag_end + 1, close - tag_end - 1)));
        pos = close + 8;
    }
    return hashes;
}

PackedWeb pack_web_folder(const fs::path& folder, int quality, unsigned threads) {
    std::vector<std::pair<std::string, fs::path>> sources;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        std::string key = "/" + it->path().lexically_relative(folder).generic_string();
        if (!base::text::is_valid_utf8(key))
            throw std::runtime_error("file name is not UTF-8: " + it->path().string());
        sources.emplace_back(std::move(key), it->path());
    }
    if (ec)
        throw std::runtime_error(fmt::format("cannot list {}: {}", folder.string(), ec.message()));
    std::sort(sources.begin(), sources.end());

    PackedWeb web;
    web.files.resize(sources.size());
    std::set<std::string> script_hashes;
    std::vector<std::vector<std::string>> page_hashes(sources.size());
    std::vector<bool> is_page(sources.size());
    std::mutex lock;
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    const auto work = [&] {
        try {
            for (size_t i = next++; i < sources.size(); i = next++) {
                const auto& [key, path] = sources[i];
                const std::string data = read_file(path);
                auto& file = web.files[i];
                file.key = key;
                file.original_size = data.size();
                file.compressed = compress(data, quality, key);
                if (ends_with_ci(key, ".html")) {
                    is_page[i] = true;
                    page_hashes[i] = inline_script_hashes(data);
                }
                if (key.ends_with(".js")) {
                    std::lock_guard guard(lock);
                    script_hashes.insert(policy_hash(data));
                }
            }
        } catch (...) {
            std::lock_guard guard(lock);
            if (!failure)
                failure = std::current_exception();
            next = sources.size();
        }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < std::max(1u, threads); ++t)
        workers.emplace_back(work);
    work();
    for (auto& w : workers)
        w.join();
    if (failure)
        std::rethrow_exception(failure);

    web.script_hashes.assign(script_hashes.begin(), script_hashes.end());
    for (size_t i = 0; i < sources.size(); ++i) {
        if (is_page[i])
            web.pages.emplace_back(sources[i].first, std::move(page_hashes[i]));
    }
    return web;
}

void write_embedding(const PackedWeb& web, const fs::path& out, const std::string& name) {
    std::string blob;
    std::string index;
    for (const auto& file : web.files) {
        index += fmt::format("    {{{}, {}, {}, {}}},\n", literal(file.key), blob.size(),
                             file.compressed.size(), file.original_size);
        blob += file.compressed;
    }
    const fs::path bin = out / (name + ".bin");
    write_if_changed(bin, blob);

    const std::string symbol = name + "_blob";
    write_if_changed(out / (name + ".S"), fmt::format("/* Generated by vantle_asset_gen. Do not edit. */\n"
                                                      "    .section .rodata.{0},\"a\",@progbits\n"
                                                      "    .global {0}\n"
                                                      "    .type {0}, @object\n"
                                                      "    .balign 16\n"
                                                      "{0}:\n"
                                                      "    .incbin {1}\n"
                                                      "    .size {0}, .-{0}\n"
                                                      "    .section .note.GNU-stack,\"\",@progbits\n",
                                                      symbol, asm_string(fs::absolute(bin).string())));

    write_if_changed(out / (name + ".hpp"),
                     fmt::format("// Generated by vantle_asset_gen. Do not edit.\n#pragma once\n\n"
                                 "#include \"shell/app/assets.hpp\"\n\n"
                                 "namespace vantle::web {{\n\nconst shell::AssetBundle& {}();\n\n}}\n",
                                 name));

    std::string cpp =
        fmt::format("// Generated by vantle_asset_gen. Do not edit.\n#include \"{}.hpp\"\n\n", name);
    cpp += fmt::format("extern \"C\" const uint8_t {}[];\n\nnamespace {{\n\n", symbol);
    if (!web.files.empty())
        cpp += "const shell::AssetEntry index_data[] = {\n" + index + "};\n\n";
    if (!web.script_hashes.empty()) {
        cpp += "const std::string_view script_hashes_data[] = {\n";
        for (const auto& hash : web.script_hashes)
            cpp += fmt::format("    {},\n", literal(hash));
        cpp += "};\n\n";
    }
    for (size_t i = 0; i < web.pages.size(); ++i) {
        if (web.pages[i].second.empty())
            continue;
        cpp += fmt::format("const std::string_view page_{}[] = {{\n", i);
        for (const auto& hash : web.pages[i].second)
            cpp += fmt::format("    {},\n", literal(hash));
        cpp += "};\n";
    }
    if (!web.pages.empty()) {
        cpp += "const shell::PageHashes pages_data[] = {\n";
        for (size_t i = 0; i < web.pages.size(); ++i)
            cpp += fmt::format("    {{{}, {}}},\n", literal(web.pages[i].first),
                               web.pages[i].second.empty() ? "{}" : fmt::format("page_{}", i));
        cpp += "};\n";
    }
    cpp += "\n} // namespace\n\nnamespace vantle::web {\n\n";
    cpp += fmt::format("const shell::AssetBundle& {}() {{\n    static const shell::AssetBundle bundle{{\n",
                       name);
    cpp += fmt::format("        .index = {},\n", web.files.empty() ? "{}" : "index_data");
    cpp += fmt::format("        .data = {{{}, {}}},\n", symbol, blob.size());
    cpp += fmt::format("        .script_hashes = {},\n",
                       web.script_hashes.empty() ? "{}" : "script_hashes_data");
    cpp += fmt::format("        .page_hashes = {},\n", web.pages.empty() ? "{}" : "pages_data");
    cpp += "    };\n    return bundle;\n}\n\n} // namespace vantle::web\n";
    write_if_changed(out / (name + ".cpp"), cpp);

    write_if_changed(out / (name + "_bundle.cpp"),
                     fmt::format("// Generated by vantle_asset_gen. Do not edit.\n"
                                 "#include \"context/generate_context.hpp\"\n#include \"{0}.hpp\"\n\n"
                                 "const shell::AssetBundle& vantle::context::embedded_bundle() {{ return "
                                 "vantle::web::{0}(); }}\n",
                                 name));
}

} // namespace tools
