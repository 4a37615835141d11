#pragma once
// Drives command bodies through the real dispatcher with a recording caller, a real
// file-access scope and FileGrants, and temporary data and documents folders.

#include "files/grants.hpp"
#include "shell/files/file_scope.hpp"
#include "support/command_driver.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace grants_test {

namespace fs = std::filesystem;
using shell::Json;

// A fresh folder for one test, by its canonical path, removed with everything in it.
class TempDir {
  public:
    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

  private:
    test_support::TempDir m_dir{"vantle-grants"};
    fs::path m_path = fs::canonical(m_dir.path);
};

using test_support::read_file;

inline void write_text(const fs::path& path, const std::string& text) {
    test_support::write_tree(path.parent_path(), {{path.filename().string(), text}});
}

struct CommandFixture : test_support::CommandDriver {
    TempDir root;

    explicit CommandFixture(void (*install)(vantle::commands::Dispatcher&, shell::ManagedState&)) {
        paths.data_dir = (root / "data").string();
        paths.documents_dir = (root / "Documents").string();
        paths.home_dir = root.path().string();
        state.emplace<shell::FileScope>();
        install(dispatcher, state);
    }

    shell::FileScope& scope() { return state.get<shell::FileScope>(); }

    // Calls the command as the window `label` and gives its answer.
    shell::CommandReply call(const std::string& name, Json args, const std::string& label = "main") {
        uint64_t id = start(name, std::move(args), label);
        auto reply = wait(id);
        EXPECT_TRUE(reply.has_value()) << name << " did not answer";
        EXPECT_EQ(answer_count(id), 1u);
        return reply.value_or(shell::CommandReply{shell::CommandReply::Kind::Error, "\"no answer\""});
    }

    // The answer's JSON value when it succeeded; the test fails otherwise.
    Json ok(const std::string& name, Json args, const std::string& label = "main") {
        auto reply = call(name, std::move(args), label);
        EXPECT_EQ(reply.kind, shell::CommandReply::Kind::Json) << reply.body;
        return Json::parse(reply.body);
    }

    // The rejection text; the test fails when the call succeeded.
    std::string error(const std::string& name, Json args, const std::string& label = "main") {
        auto reply = call(name, std::move(args), label);
        EXPECT_EQ(reply.kind, shell::CommandReply::Kind::Error) << reply.body;
        auto value = Json::parse(reply.body);
        return value.is_string() ? value.get<std::string>() : reply.body;
    }
};

} // namespace grants_test
