#include "base/crypto.hpp"

#include "base/unique_handle.hpp"

#include <immintrin.h>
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

// One digest context per thread, set up again for each digest instead of made and freed: many
// small files are hashed side by side.
EVP_MD_CTX* sha256_context() {
    thread_local UniquePtr<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
    if (!context || !EVP_DigestInit_ex2(context.get(), sha256_md(), nullptr))
        return nullptr;
    return context.get();
}

} // namespace

Sha256 sha256(std::string_view data) {
    Sha256 out{};
    unsigned int len = 0;
    if (EVP_MD_CTX* context = sha256_context()) {
        EVP_DigestUpdate(context, data.data(), data.size());
        EVP_DigestFinal_ex(context, out.data(), &len);
    } else {
        EVP_Digest(data.data(), data.size(), out.data(), &len, sha256_md(), nullptr);
    }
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
    std::string out;
    base64_encode_append(out, in);
    return out;
}

void base64_encode_append(std::string& out, std::string_view in) {
    const size_t start = out.size();
    out.resize(start + base64_size(in.size()));
    char* o = out.data() + start;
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
}

namespace {

// Thirty-two characters at a time with AVX2: each byte is checked against the alphabet through
// two nibble tables and turned into its six bits by adding an offset chosen by its high nibble
// ('/' is the one character whose nibble shares an offset with others, so it is moved to its own),
// then four sextets are packed into three bytes with two multiply-adds and a shuffle. Writes 32
// bytes for every 24 it decodes, so the caller leaves room. Stops before a block holding any
// character outside the alphabet, which the scalar loop then finds and refuses; answers how many
// characters were decoded.
__attribute__((target("avx2"))) size_t decode_blocks_avx2(const uint8_t* in, size_t length, uint8_t* out) {
    const __m256i lut_lo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                            0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                            0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lut_hi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                            0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                            0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16,
                                              19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i slash = _mm256_set1_epi8(0x2F); // also the nibble mask: bit 5 is ignored by the shuffle
    const __m256i pack_pairs = _mm256_set1_epi32(0x01400140);
    const __m256i pack_quads = _mm256_set1_epi32(0x00011000);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                           5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
    size_t done = 0;
    for (; done + 32 <= length; done += 32, out += 24) {
        __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
        __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), slash);
        __m256i low = _mm256_and_si256(text, slash);
        if (!_mm256_testz_si256(_mm256_shuffle_epi8(lut_lo, low), _mm256_shuffle_epi8(lut_hi, high)))
            break;
        __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(_mm256_cmpeq_epi8(text, slash), high));
        __m256i values = _mm256_add_epi8(text, roll);
        __m256i packed = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pack_pairs), pack_quads);
        packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(packed, order), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
    }
    return done;
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// Decodes `text` (a multiple of four characters, without padding) into `out`, which has room
// for its bytes and eight more. False at the first character outside the alphabet.
bool decode_groups(std::string_view text, char* out) {
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    size_t length = text.size();
    auto* o = reinterpret_cast<uint8_t*>(out);
    size_t i = 0;
    if (length >= 32 && has_avx2()) {
        i = decode_blocks_avx2(in, length, o);
        o += i / 4 * 3;
    }
    for (; i < length; i += 4, o += 3) {
        uint32_t v = PLACED<18>[in[i]] | PLACED<12>[in[i + 1]] | PLACED<6>[in[i + 2]] | PLACED<0>[in[i + 3]];
        if (v & BAD)
            return false;
        o[0] = static_cast<uint8_t>(v >> 16);
        o[1] = static_cast<uint8_t>(v >> 8);
        o[2] = static_cast<uint8_t>(v);
    }
    return true;
}

// The last group of four, which alone may carry padding: its bytes written to `out`, and how
// many (1 to 3), or nullopt.
std::optional<size_t> decode_last(std::string_view group, char* out) {
    int a = sextet(group[0]), b = sextet(group[1]);
    if (a < 0 || b < 0)
        return std::nullopt;
    char c3 = group[2], c4 = group[3];
    out[0] = static_cast<char>((a << 2) | (b >> 4));
    if (c3 == '=' && c4 == '=')
        return (b & 15) ? std::nullopt : std::optional<size_t>(1); // bits after the last byte are zero
    int c = sextet(c3);
    if (c < 0)
        return std::nullopt;
    out[1] = static_cast<char>(((b & 15) << 4) | (c >> 2));
    if (c4 == '=')
        return (c & 3) ? std::nullopt : std::optional<size_t>(2);
    int d = sextet(c4);
    if (d < 0)
        return std::nullopt;
    out[2] = static_cast<char>(((c & 3) << 6) | d);
    return 3;
}

constexpr size_t SLACK = 8;

} // namespace

std::optional<std::string> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    if (text.empty())
        return std::string();
    size_t body = text.size() - 4;
    std::string out(body / 4 * 3 + 3 + SLACK, '\0');
    if (!decode_groups(text.substr(0, body), out.data()))
        return std::nullopt;
    auto last = decode_last(text.substr(body), out.data() + body / 4 * 3);
    if (!last)
        return std::nullopt;
    out.resize(body / 4 * 3 + *last);
    return out;
}

namespace {

// Calls `take` with the bytes `text` decodes to, piece by piece, in pieces small enough to stay in
// the core's own cache between decoding and hashing. False when the text does not decode.
template <class Take> bool decode_pieces(std::string_view text, Take&& take) {
    if (text.size() % 4 != 0)
        return false;
    constexpr size_t PIECE = 8192;
    char bytes[PIECE / 4 * 3 + SLACK];
    size_t body = text.empty() ? 0 : text.size() - 4;
    for (size_t at = 0; at < body; at += PIECE) {
        std::string_view piece = text.substr(at, std::min(PIECE, body - at));
        if (!decode_groups(piece, bytes))
            return false;
        take(bytes, piece.size() / 4 * 3);
    }
    if (!text.empty()) {
        auto last = decode_last(text.substr(body), bytes);
        if (!last)
            return false;
        take(bytes, *last);
    }
    return true;
}

Sha256 sha256_final(EVP_MD_CTX* context) {
    Sha256 out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(context, out.data(), &len);
    return out;
}

// Poly1305's key, drawn once per process and never shown: whoever chooses the contents cannot
// know it, so two different contents share a fingerprint only by chance (at most about one in
// 2^100 for contents of 100 MB).
const EVP_MAC* poly1305() {
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    return mac;
}

const std::optional<std::string>& fingerprint_key() {
    static const std::optional<std::string> key = []() -> std::optional<std::string> {
        auto bytes = random_bytes(32);
        return bytes ? std::optional<std::string>(std::move(*bytes)) : std::nullopt;
    }();
    return key;
}

EVP_MAC_CTX* fingerprint_context() {
    const auto& key = fingerprint_key();
    if (!poly1305() || !key)
        return nullptr;
    thread_local UniquePtr<EVP_MAC_CTX, EVP_MAC_CTX_free> context(
        EVP_MAC_CTX_new(const_cast<EVP_MAC*>(poly1305())));
    if (!context || !EVP_MAC_init(context.get(), reinterpret_cast<const unsigned char*>(key->data()),
                                  key->size(), nullptr))
        return nullptr;
    return context.get();
}

std::optional<Fingerprint> fingerprint_final(EVP_MAC_CTX* context) {
    Fingerprint out{};
    size_t len = 0;
    if (!EVP_MAC_final(context, out.data(), &len, out.size()) || len != out.size())
        return std::nullopt;
    return out;
}

} // namespace

std::optional<Fingerprint> fingerprint(std::string_view bytes) {
    EVP_MAC_CTX* context = fingerprint_context();
    if (!context)
        return std::nullopt;
    EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return fingerprint_final(context);
}

std::optional<Fingerprint> fingerprint_of_base64(std::string_view text) {
    EVP_MAC_CTX* context = fingerprint_context();
    if (!context || !decode_pieces(text, [&](const char* bytes, size_t size) {
            EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(bytes), size);
        }))
        return std::nullopt;
    return fingerprint_final(context);
}

std::optional<DigestAndFingerprint> digest_and_fingerprint_of_base64(std::string_view text) {
    EVP_MD_CTX* digest = sha256_context();
    EVP_MAC_CTX* mac = fingerprint_context();
    if (!digest || !decode_pieces(text, [&](const char* bytes, size_t size) {
            EVP_DigestUpdate(digest, bytes, size);
            if (mac)
                EVP_MAC_update(mac, reinterpret_cast<const unsigned char*>(bytes), size);
        }))
        return std::nullopt;
    return DigestAndFingerprint{sha256_final(digest), mac ? fingerprint_final(mac) : std::nullopt};
}

} // namespace base::crypto
