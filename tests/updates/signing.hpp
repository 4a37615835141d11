#pragma once
// Keys and signatures made by the real minisign (Debian's package), as a release would be signed,
// and the texts the updater reads: the base64 of the public-key file and of the signature file.

#include "base/crypto.hpp"
#include "base/process.hpp"
#include "support/files.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace test_support {

inline void run_minisign(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/minisign");
    base::process::SpawnOptions options;
    options.program = args.front();
    options.argv = std::move(args);
    options.stdin_mode = base::process::Stdio::Null;
    auto ran = base::process::run_collect(std::move(options), std::chrono::seconds(60), 1 << 20);
    if (!ran || !ran->status.success())
        throw std::runtime_error("minisign failed: " + (ran ? ran->err : ran.error().message));
}

// A minisign key pair without a password, in `folder`.
class SigningKey {
  public:
    explicit SigningKey(const std::filesystem::path& folder, const std::string& name = "key")
        : m_public(folder / (name + ".pub")), m_secret(folder / (name + ".key")) {
        run_minisign({"-G", "-W", "-p", m_public.string(), "-s", m_secret.string()});
    }
    // The update key as the build carries it.
    std::string public_text() const { return base::crypto::base64_encode(read_file(m_public)); }
    // The feed's signature of `file`: prehashed, or the legacy form.
    std::string sign(const std::filesystem::path& file, bool legacy = false) const {
        std::filesystem::path signature = file.string() + ".minisig";
        std::vector<std::string> args = {"-S", "-W",
                                         "-s", m_secret.string(),
                                         "-m", file.string(),
                                         "-x", signature.string(),
                                         "-t", "release of the test"};
        if (legacy)
            args.push_back("-l");
        run_minisign(args);
        return base::crypto::base64_encode(read_file(signature));
    }

  private:
    std::filesystem::path m_public, m_secret;
};

} // namespace test_support
