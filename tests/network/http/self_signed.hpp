#pragma once
// A self-signed certificate for 127.0.0.1 and its key, made by the openssl program, for the
// loopback TLS servers of the tests (a stand-in for a public authority, which cannot be reached
// here).

#include "base/process.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace http_test {

struct SelfSigned {
    std::string cert; // PEM file
    std::string key;  // PEM file
};

// Written into `folder`; nothing when openssl failed.
inline std::optional<SelfSigned> make_self_signed(const std::filesystem::path& folder) {
    SelfSigned made{(folder / "cert.pem").string(), (folder / "key.pem").string()};
    base::process::SpawnOptions options;
    options.program = "/usr/bin/openssl";
    options.argv = {"openssl",  "req",           "-x509",   "-newkey",
                    "rsa:2048", "-nodes",        "-keyout", made.key,
                    "-out",     made.cert,       "-days",   "1",
                    "-subj",    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"};
    auto done = base::process::run_collect(options, std::chrono::seconds(60), 1 << 16);
    if (!done || !done->status.success())
        return std::nullopt;
    return made;
}

} // namespace http_test
