/*
 * Decodes a minisign public key and signature from base64 text into fixed-size arrays and checks a
 * download against them. The two readers refuse anything whose line count, prefixes or decoded
 * sizes are off, so verify() works only on arrays that have been filled whole. For a prehashed
 * signature the file passes through Hasher and only its 64-byte digest reaches verify(), while a
 * legacy one needs the file's bytes. OpenSSL objects are held by owners that free them on every
 * return path.
 */
#include "updates/minisign.hpp"

#include "base/crypto.hpp"
#include "base/unique_handle.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vantle::updates::minisign {

namespace {

using PkeyOwner = base::UniquePtr<EVP_PKEY, EVP_PKEY_free>;
using MdCtxOwner = base::UniquePtr<EVP_MD_CTX, EVP_MD_CTX_free>;

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// The lines of a text, without their "\n" (or "\r\n"); a final newline ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, so the decoded string they come from must outlive them. Empty
    // lines in the middle are kept: "a\n\nb" gives "a", "" and "b", while "a\n" gives only "a".
    // The callers' exact line counts rest on this.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

template <size_t N> void copy_to(std::array<uint8_t, N>& out, std::string_view bytes) {
    // Reads N bytes without a check, so the caller must have proved the length first. The readers
    // do this by comparing the decoded size.
    std::memcpy(out.data(), bytes.data(), N);
}

bool ed25519_verify(const std::array<uint8_t, 32>& key, std::string_view message,
                    const std::array<uint8_t, 64>& signature) {
    // Ed25519 hashes inside the algorithm, so no digest is named here and the whole message goes
    // in with one EVP_DigestVerify call.
    PkeyOwner pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    MdCtxOwner ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // OpenSSL answers 1 for a match and 0 or a negative number otherwise, so comparing with 1
    // keeps an error from counting as a match.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

} // namespace

base::Result<PublicKey> read_public_key(std::string_view base64_file) {
    auto file = base::crypto::base64_decode_strict(base64_file);
    if (!file)
        return base::fail("the update key is not base64 text");
    auto lines = lines_of(*file);
    if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED_PREFIX))
        return base::fail("the update key is not a minisign public key");
    auto raw = base::crypto::base64_decode_strict(lines[1]);
    // 42 is 2 bytes of algorithm, 8 of key id and 32 of key, which makes the fixed offsets 2 and
    // 10 below valid.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
        return base::fail("the update key is not a minisign Ed25519 public key");
    PublicKey key;
    copy_to(key.key_id, std::string_view(*raw).substr(2, 8));
    copy_to(key.key, std::string_view(*raw).substr(10, 32));
    return key;
}

base::Result<Signature> read_signature(std::string_view base64_file) {
    if (base64_file.empty())
        return base::fail("the release has no signature");
    auto file = base::crypto::base64_decode_strict(base64_file);
    if (!file)
        return base::fail("the signature is not base64 text");
    auto lines = lines_of(*file);
    if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX))
        return base::fail("the signature is not a minisign signature");
    auto raw = base::crypto::base64_decode_strict(lines[1]);
    auto global = base::crypto::base64_decode_strict(lines[3]);
    // 74 is 2 + 8 + 64: algorithm, key id and signature. The global signature is a bare 64 bytes
    // with nothing in front of it.
    if (!raw || raw->size() != 74 || !global || global->size() != 64)
        return base::fail("the signature is not a minisign signature");
    Signature signature;
    std::string_view algorithm = std::string_view(*raw).substr(0, 2);
    // The two names differ only in the case of the second letter, so the comparison must stay
    // case-sensitive.
    if (algorithm == "ED")
        signature.prehashed = true;
    else if (algorithm == "Ed")
        signature.prehashed = false;
    else
        return base::fail("the signature uses an unknown algorithm");
    copy_to(signature.key_id, std::string_view(*raw).substr(2, 8));
    copy_to(signature.signature, std::string_view(*raw).substr(10, 64));
    // The global signature covers the comment without its prefix, so exactly the prefix, its
    // trailing space included, is cut off.
    signature.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    copy_to(signature.global_signature, *global);
    return signature;
}

struct Hasher::State {
    MdCtxOwner ctx{EVP_MD_CTX_new()};
};

Hasher::Hasher() : m_state(std::make_unique<State>()) {
    // A failed initialisation drops the context, and the null pointer is then the one sign of
    // failure that update() and finish() look at.
    if (!m_state->ctx || EVP_DigestInit_ex(m_state->ctx.get(), EVP_blake2b512(), nullptr) != 1)
        m_state->ctx.reset();
}

// Defined here because State is incomplete in the header and unique_ptr needs the full type to
// delete it.
Hasher::~Hasher() = default;

void Hasher::update(std::string_view data) {
    if (m_state->ctx)
        EVP_DigestUpdate(m_state->ctx.get(), data.data(), data.size());
}

Blake2b512 Hasher::finish() {
    // A context that could not be made hashes to zeros, which no signature matches.
    Blake2b512 out{};
    unsigned int size = 0;
    // Finalising ends the hash; this class never starts the context again, so update() must not
    // follow.
    if (m_state->ctx)
        EVP_DigestFinal_ex(m_state->ctx.get(), out.data(), &size);
    return out;
}

Blake2b512 blake2b512(std::string_view data) {
    Hasher hasher;
    hasher.update(data);
    return hasher.finish();
}

base::Result<void> verify(const PublicKey& key, const Signature& signature, const Blake2b512& file_hash,
                          std::string_view legacy_file) {
    if (signature.key_id != key.key_id)
        return base::fail("the release was signed with another key");
    std::string_view message =
        signature.prehashed
            ? std::string_view(reinterpret_cast<const char*>(file_hash.data()), file_hash.size())
            : legacy_file;
    if (!ed25519_verify(key.key, message, signature.signature))
        return base::fail("the signature does not match the file");
    // The signed text is the 64 raw signature bytes followed directly by the comment, so a 10-byte
    // comment makes a 74-byte message. This ties the comment to this one signature.
    std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global += signature.trusted_comment;
    if (!ed25519_verify(key.key, global, signature.global_signature))
        return base::fail("the trusted comment of the signature does not match");
    return {};
}

} // namespace vantle::updates::minisign
