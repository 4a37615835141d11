#pragma once
// A throwaway HOME with its XDG folders (the runtime folder too), set in this process's
// environment for one test: the shared isolated home, applied as the window tests need it.

#include "support/isolated_home.hpp"

namespace test_support {

class TempHome {
  public:
    TempHome() { m_home.apply(true); }
    const std::filesystem::path& root() const { return m_home.path(); }

  private:
    IsolatedHome m_home;
};

} // namespace test_support
