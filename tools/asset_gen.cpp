// Embeds a web folder into the program.
//
//   vantle_asset_gen <web folder> <output folder> <name> <brotli quality 0-11>
//
// See asset_pack.hpp for the files it writes.

#include "asset_pack.hpp"

#include <cstdio>
#include <exception>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: vantle_asset_gen <web folder> <output folder> <name> <quality>\n");
        return 2;
    }
    try {
        const int quality = std::stoi(argv[4]);
        if (quality < 0 || quality > 11)
            throw std::runtime_error("quality must be 0 to 11");
        const auto web =
            tools::pack_web_folder(argv[1], quality, std::max(1u, std::thread::hardware_concurrency()));
        tools::write_embedding(web, argv[2], argv[3]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantle_asset_gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
