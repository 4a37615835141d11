#include "base/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

namespace base::crypto {

namespace {

// Fetched once: EVP_sha256() makes every digest look the algorithm up again under the library's
// lock, which was half the time of hashing many small files on several threads.
const EVP_MD* sha256_md() {
    static EVP_MD* md = [] {
        EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched ? fetched : const_cast<EVP_MD*>(EVP_sha256());
    }();
    return md;
}

} // namespace

Sha256 sha256(std::string_view data) {
    Sha256 out{};
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, sha256_md(), nullptr);
    return out;
}

Sha256 hmac_sha256(std::string_view key, std::string_view data) {
    Sha256 out{};
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const uint8_t*>(data.data()), data.size(), out.data(), &len);
    return out;
}

Result<std::string> random_bytes(size_t count) {
    std::string out(count, '\0');
    size_t filled = 0;
    while (filled < count) {
        ssize_t n = ::getrandom(out.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(Error::from_errno("Could not read random bytes"));
        }
        filled += static_cast<size_t>(n);
    }
    return out;
}

std::string hex_lower(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte's value in the alphabet, or -1. Whole design folders cross the command channel as
// Base64, so both directions run over a table into output sized once.
constexpr std::array<int8_t, 256> SEXTETS = [] {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(ALPHABET[i])] = static_cast<int8_t>(i);
    return table;
}();

int sextet(char c) {
    return SEXTETS[static_cast<uint8_t>(c)];
}

// Each character's six bits already in place for its position in a group of four; a character
// outside the alphabet sets bit 24, so one test covers a whole group.
constexpr uint32_t BAD = 1u << 24;
template <int Shift>
constexpr std::array<uint32_t, 256> PLACED = [] {
    std::array<uint32_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = SEXTETS[i] < 0 ? BAD : static_cast<uint32_t>(SEXTETS[i]) << Shift;
    return table;
}();

} // namespace

std::string base64_encode(std::string_view in) {
    std::string out((in.size() + 2) / 3 * 4, '\0');
    char* o = out.data();
    const auto* p = reinterpret_cast<const uint8_t*>(in.data());
    size_t whole = in.size() / 3 * 3;
    for (size_t i = 0; i < whole; i += 3, o += 4) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        o[0] = ALPHABET[v >> 18];
        o[1] = ALPHABET[(v >> 12) & 63];
        o[2] = ALPHABET[(v >> 6) & 63];
        o[3] = ALPHABET[v & 63];
    }
    size_t rest = in.size() - whole;
    if (rest > 0) {
        uint32_t v = uint32_t(p[whole]) << 16;
        if (rest == 2)
            v |= uint32_t(p[whole + 1]) << 8;
        o[0] = ALPHABET[v >> 18];
        o[1] = ALPHABET[(v >> 12) & 63];
        o[2] = rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
    return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    if (text.empty())
        return std::string();
    // Only the last group may carry padding.
    size_t body = text.size() - 4;
    std::string out(body / 4 * 3 + 3, '\0');
    char* o = out.data();
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t i = 0; i < body; i += 4, o += 3) {
        uint32_t v = PLACED<18>[in[i]] | PLACED<12>[in[i + 1]] | PLACED<6>[in[i + 2]] | PLACED<0>[in[i + 3]];
        if (v & BAD)
            return std::nullopt;
        o[0] = static_cast<char>(v >> 16);
        o[1] = static_cast<char>(v >> 8);
        o[2] = static_cast<char>(v);
    }
    int a = sextet(text[body]), b = sextet(text[body + 1]);
    if (a < 0 || b < 0)
        return std::nullopt;
    char c3 = text[body + 2], c4 = text[body + 3];
    if (c3 == '=' && c4 == '=') {
        if (b & 15)
            return std::nullopt; // bits after the last byte must be zero
        o[0] = static_cast<char>((a << 2) | (b >> 4));
        out.resize(body / 4 * 3 + 1);
        return out;
    }
    int c = sextet(c3);
    if (c < 0)
        return std::nullopt;
    if (c4 == '=') {
        if (c & 3)
            return std::nullopt;
        o[0] = static_cast<char>((a << 2) | (b >> 4));
        o[1] = static_cast<char>(((b & 15) << 4) | (c >> 2));
        out.resize(body / 4 * 3 + 2);
        return out;
    }
    int d = sextet(c4);
    if (d < 0)
        return std::nullopt;
    o[0] = static_cast<char>((a << 2) | (b >> 4));
    o[1] = static_cast<char>(((b & 15) << 4) | (c >> 2));
    o[2] = static_cast<char>(((c & 3) << 6) | d);
    return out;
}

} // namespace base::crypto
