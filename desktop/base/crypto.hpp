#pragma once
// Hashes, MACs, secure random bytes and the two text encodings they travel in, over OpenSSL's
// libcrypto. Base64 here is the standard alphabet with padding, read strictly: no white space,
// no missing padding, no non-zero bits after the last character.

#include "base/error.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::crypto {

using Sha256 = std::array<uint8_t, 32>;

Sha256 sha256(std::string_view data);
Sha256 hmac_sha256(std::string_view key, std::string_view data);

// Bytes from the operating system's generator (getrandom). Fails only if the kernel does.
Result<std::string> random_bytes(size_t count);

std::string hex_lower(std::string_view bytes);
template <size_t N> std::string hex_lower(const std::array<uint8_t, N>& bytes) {
    return hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
}

std::string base64_encode(std::string_view bytes);
// Appends the encoding to `out`, which grows by exactly base64_size(bytes.size()).
void base64_encode_append(std::string& out, std::string_view bytes);
constexpr size_t base64_size(size_t bytes) { return (bytes + 2) / 3 * 4; }
template <size_t N> std::string base64_encode(const std::array<uint8_t, N>& bytes) {
    return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
}

// nullopt when the text is not canonical padded standard Base64.
std::optional<std::string> base64_decode_strict(std::string_view text);

// A content's fingerprint: a 128-bit hash keyed with a secret drawn once per process (Poly1305),
// several times cheaper than SHA-256. It tells whether two contents seen by this process are the
// same as surely as a digest does, but means nothing outside it and is never to be shown or kept.
// nullopt only when the library or the system's random source fails.
using Fingerprint = std::array<uint8_t, 16>;
std::optional<Fingerprint> fingerprint(std::string_view bytes);

// The fingerprint of the bytes `text` decodes to, decoded piece by piece without holding them
// all; nullopt when the text is not what base64_decode_strict accepts.
std::optional<Fingerprint> fingerprint_of_base64(std::string_view text);

// The SHA-256 and the fingerprint of the bytes `text` decodes to, in one such decoding; nullopt
// when the text does not decode (the fingerprint alone is nullopt when it cannot be taken).
struct DigestAndFingerprint {
    Sha256 digest;
    std::optional<Fingerprint> fingerprint;
};
std::optional<DigestAndFingerprint> digest_and_fingerprint_of_base64(std::string_view text);

} // namespace base::crypto
