#pragma once
// minisign signatures over downloaded updates, checked with OpenSSL (Ed25519, BLAKE2b-512).
//
// The build's update key is the base64 text of a minisign public-key file: an untrusted comment
// line, then the base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key. A release's
// signature is the base64 text of a minisign signature file: an untrusted comment line; the
// base64 of the algorithm ("ED": the signature is over the file's BLAKE2b-512 hash, "Ed": the
// legacy form, over the file itself), the key id and the 64-byte signature; "trusted comment: "
// and the comment; and the base64 of the global signature over the signature and the comment.
// A file is accepted only when the key ids agree and both signatures hold.

#include "base/error.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vantle::updates::minisign {

using KeyId = std::array<uint8_t, 8>;
using Blake2b512 = std::array<uint8_t, 64>;

struct PublicKey {
    KeyId key_id{};
    std::array<uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = true; // "ED"; false for the legacy "Ed"
    KeyId key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<uint8_t, 64> global_signature{};
};

// The error messages say what is wrong with the key or the signature; the updater puts them into
// its own sentence.
base::Result<PublicKey> read_public_key(std::string_view base64_file);
base::Result<Signature> read_signature(std::string_view base64_file);

// BLAKE2b-512 over data given piece by piece.
class Hasher {
  public:
    Hasher();
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    void update(std::string_view data);
    Blake2b512 finish();

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

Blake2b512 blake2b512(std::string_view data);

// Checks the signature of a file: `prehashed` signatures against `file_hash`, legacy ones against
// `file` itself (the caller reads it only for those).
base::Result<void> verify(const PublicKey& key, const Signature& signature, const Blake2b512& file_hash,
                          std::string_view legacy_file = {});

} // namespace vantle::updates::minisign
