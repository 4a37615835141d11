// The build-time generators refuse faulty input with a message naming the fault, so a broken
// configuration stops the build instead of producing a different permission table.

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Both programs are run as separate processes from the build's output folder, so they have to be
// built before these tests run.
const std::string context_gen = std::string(VANTLE_BIN_DIR) + "/vantle_context_gen";
const std::string asset_gen = std::string(VANTLE_BIN_DIR) + "/vantle_asset_gen";

// One fault per case: the edit changes a single file of an otherwise unmodified configuration, so
// the expected message can be traced to that change.
struct ConfigCase {
    const char* name;
    const char* file; // below config/
    std::function<void(nlohmann::ordered_json&)> edit;
    const char* message;
};

TEST(Generators, ContextGeneratorRefusesFaultyConfiguration) {
    const ConfigCase cases[] = {
        {"unknown permission", "capabilities/default.json",
         [](auto& doc) { doc["permissions"].push_back("fs:allow-nothing"); },
         "unknown permission \"fs:allow-nothing\""},
        {"unknown manifest", "capabilities/updater.json",
         [](auto& doc) { doc["permissions"].push_back("nope:default"); }, "no manifest \"nope\""},
        {"bad identifier", "capabilities/updater.json",
         [](auto& doc) { doc["permissions"].push_back("plain"); }, "is not <manifest>:<permission>"},
        {"no window", "capabilities/permission.json",
         [](auto& doc) { doc["windows"] = nlohmann::json::array(); }, "names no window"},
        {"bad version", "app.json", [](auto& doc) { doc["version"] = "0.18"; }, "is not a semantic version"},
        {"unknown window setting", "app.json", [](auto& doc) { doc["app"]["windows"][0]["wobble"] = true; },
         "window setting \"wobble\" is not known"},
        {"bad scope entry", "capabilities/default.json",
         [](auto& doc) {
             // The path is the number 1 instead of text, which breaks the rule that an entry holds
             // one text member.
             doc["permissions"].push_back({{"identifier", "fs:allow-stat"}, {"allow", {{{"path", 1}}}}});
         },
         "a scope entry is an object with one text member"},
    };
    for (const auto& c : cases) {
        // Each case edits its own copy, so faults don't add up and the source tree stays
        // untouched.
        test_support::TempDir tmp("vantle-config");
        fs::copy(fs::path(VANTLE_SOURCE_DIR) / "config", tmp.path / "config", fs::copy_options::recursive);
        const fs::path file = tmp.path / "config" / c.file;
        // The temporary stream closes at the end of this statement, before the same file is opened
        // for writing below.
        auto doc = nlohmann::ordered_json::parse(std::ifstream(file));
        c.edit(doc);
        // This stream is also a temporary: its destruction flushes the text before the generator
        // starts reading.
        std::ofstream(file) << doc.dump(2);
        const auto result =
            test_support::run({context_gen, (tmp.path / "config").string(), (tmp.path / "out.cpp").string()});
        EXPECT_EQ(result.exit_code, 1) << c.name;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << ": " << result.err;
        // A refused configuration must leave no output behind that a later build step could pick
        // up.
        EXPECT_FALSE(fs::exists(tmp.path / "out.cpp")) << c.name;
    }
}

TEST(Generators, ContextGeneratorOutputIsStable) {
    test_support::TempDir tmp("vantle-config");
    // Both runs share these arguments, so the second finds its own earlier output in place.
    const std::vector<std::string> argv = {context_gen, std::string(VANTLE_SOURCE_DIR) + "/config",
                                           (tmp.path / "out.cpp").string()};
    ASSERT_EQ(test_support::run(argv).exit_code, 0);
    const auto first = fs::last_write_time(tmp.path / "out.cpp");
    ASSERT_EQ(test_support::run(argv).exit_code, 0);
    // An unchanged output is not rewritten, so nothing is rebuilt.
    EXPECT_EQ(fs::last_write_time(tmp.path / "out.cpp"), first);
}

TEST(Generators, AssetGeneratorArguments) {
    test_support::TempDir tmp("vantle-assets");
    // The quality of 11 is within range, so the missing folder is the one fault here.
    auto r = test_support::run({asset_gen, (tmp.path / "missing").string(), tmp.path.string(), "x", "11"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot list"), std::string::npos) << r.err;
    // Now the folder exists and 12 is one above the limit, so the quality is what gets refused.
    r = test_support::run({asset_gen, tmp.path.string(), tmp.path.string(), "x", "12"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("quality must be 0 to 11"), std::string::npos) << r.err;
    // Too few arguments give exit code 2, distinct from the 1 used for bad values.
    r = test_support::run({asset_gen});
    EXPECT_EQ(r.exit_code, 2);
}

} // namespace
