#pragma once
// The web engine's run-time version.

#include <string>

namespace shell {

struct EngineVersion {
    unsigned major = 0, minor = 0, micro = 0;
};

EngineVersion engine_version();

// "major.minor.micro"
std::string engine_version_text();

} // namespace shell
