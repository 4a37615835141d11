/*
 * Makes a unique folder under /tmp with data, cache, config and runtime inside, then points HOME
 * and the XDG variables at them. The destructor removes the tree and ignores errors, while the
 * variables keep their values.
 */
#pragma once
// A throwaway HOME with its XDG folders, set in this process's environment for one test.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace test_support {

class TempHome {
  public:
    TempHome() {
        char pattern[] = "/tmp/vantle-home.XXXXXX";
        m_root = ::mkdtemp(pattern);
        for (const char* sub : {"data", "cache", "config", "runtime"})
            std::filesystem::create_directories(m_root / sub);
        // The XDG base directory rules want the runtime folder open to its owner alone, which is
        // mode 0700.
        std::filesystem::permissions(m_root / "runtime", std::filesystem::perms::owner_all);
        ::setenv("HOME", m_root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (m_root / "cache").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (m_root / "runtime").c_str(), 1);
    }
    ~TempHome() {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    const std::filesystem::path& root() const { return m_root; }

  private:
    std::filesystem::path m_root;
};

} // namespace test_support
