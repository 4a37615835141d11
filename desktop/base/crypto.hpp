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
template <size_t N> std::string base64_encode(const std::array<uint8_t, N>& bytes) {
    return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
}

// nullopt when the text is not canonical padded standard Base64.
std::optional<std::string> base64_decode_strict(std::string_view text);

// The SHA-256 of the bytes `text` decodes to, decoded piece by piece without holding them all;
// nullopt when the text is not what base64_decode_strict accepts.
std::optional<Sha256> sha256_of_base64(std::string_view text);

} // namespace base::crypto
