#include "base/crypto.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace base::crypto;

TEST(Crypto, Sha256AndHmacKnownAnswers) {
    EXPECT_EQ(hex_lower(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 4231 test case 2.
    EXPECT_EQ(hex_lower(hmac_sha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, HmacMatchesOpensslForLongKeys) {
    // Keys longer than the block size (64) are hashed first; 64 and 65 bytes sit on either side.
    for (size_t len : {64u, 65u}) {
        std::string key(len, 'k');
        auto r = test_support::run(
            {"/bin/sh", "-c", "printf %s data | openssl dgst -sha256 -hmac \"$0\" -r", key});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, 64), hex_lower(hmac_sha256(key, "data"))) << len;
    }
}

TEST(Crypto, RandomBytes) {
    auto a = random_bytes(32), b = random_bytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
}

TEST(Base64, RoundTripAndStrictness) {
    for (std::string s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar",
                                                  std::string("\0\xff\x10", 3)})
        EXPECT_EQ(base64_decode_strict(base64_encode(s)), s);
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    std::string every;
    for (int i = 0; i < 768; ++i)
        every += static_cast<char>(i * 7);
    for (size_t n = 0; n < every.size(); n += 37)
        EXPECT_EQ(base64_decode_strict(base64_encode(every.substr(0, n))), every.substr(0, n)) << n;
    EXPECT_EQ(base64_encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
    struct Bad {
        const char* text;
    } bad[] = {{"Zg"},        {"Zg="},      {"Zm9v\n"}, {"Zh=="}, {"Zm9="},
               {"Zm9v YmFy"}, {"Zg==Zg=="}, {"Z==="},   {"Zm-v"}};
    for (auto b : bad)
        EXPECT_FALSE(base64_decode_strict(b.text)) << b.text;
    EXPECT_FALSE(base64_decode_strict("Zm9vYm=y"));
    EXPECT_FALSE(base64_decode_strict(std::string("Zm9vY\x80y=", 8)));
}

// Every length and every byte value comes back as it went, past the short-string size too.
TEST(Base64, EveryLengthRoundTrips) {
    for (size_t n = 0; n < 300; ++n) {
        std::string bytes;
        for (size_t i = 0; i < n; ++i)
            bytes += static_cast<char>(i * 10 + 3);
        auto decoded = base::crypto::base64_decode_strict(base::crypto::base64_encode(bytes));
        ASSERT_TRUE(decoded) << n;
        EXPECT_EQ(*decoded, bytes) << n;
    }
}

// Long texts are decoded thirty-two characters at a time where the processor allows; every byte
// that is not in the alphabet must still be refused at every place of such a block, and the
// bytes must come out the same on either road.
TEST(Base64, EveryInvalidByteIsRefusedAtEveryPlaceOfALongText) {
    std::string bytes;
    for (size_t i = 0; i < 3000; ++i)
        bytes += static_cast<char>((i * 131 + 7) ^ (i >> 3));
    std::string text = base64_encode(bytes);
    ASSERT_EQ(base64_decode_strict(text), bytes);
    std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int c = 0; c < 256; ++c) {
        if (alphabet.find(static_cast<char>(c)) != std::string::npos)
            continue;
        // Places spread over the first blocks, a block's edges and the last full block.
        for (size_t at : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{31}, size_t{32}, size_t{47},
                          size_t{63}, size_t{64}, text.size() / 2, text.size() - 40, text.size() - 5}) {
            std::string bad = text;
            bad[at] = static_cast<char>(c);
            EXPECT_FALSE(base64_decode_strict(bad)) << c << " at " << at;
            EXPECT_FALSE(digest_and_fingerprint_of_base64(bad)) << c << " at " << at;
            EXPECT_FALSE(fingerprint_of_base64(bad)) << c << " at " << at;
        }
    }
}

// The digest of what a text decodes to, taken piece by piece, is the digest of the decoded
// bytes, on either side of the pieces' size; what the decoder refuses has no digest.
TEST(Base64, DigestOfTheDecodedBytes) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{100}, size_t{6141}, size_t{6144},
                     size_t{6145}, size_t{12288}, size_t{100000}}) {
        std::string bytes;
        for (size_t i = 0; i < n; ++i)
            bytes += static_cast<char>(i * 29 + (i >> 8));
        auto taken = digest_and_fingerprint_of_base64(base64_encode(bytes));
        ASSERT_TRUE(taken) << n;
        EXPECT_EQ(taken->digest, sha256(bytes)) << n;
    }
    for (const char* bad : {"Zg", "Zh==", "Zm9=", "Zm9v\n", "Zg==Zg=="})
        EXPECT_FALSE(digest_and_fingerprint_of_base64(bad)) << bad;
}

// A fingerprint is the same for the same bytes however they arrive, differs for other bytes
// (of any length, the empty content included), and a text that does not decode has none.
TEST(Fingerprint, SameBytesSameFingerprint) {
    std::vector<std::string> contents = {"", "a", "b", std::string(1, '\0'), std::string(2, '\0')};
    for (size_t n : {size_t{15}, size_t{16}, size_t{17}, size_t{6144}, size_t{6145}, size_t{100000}}) {
        std::string bytes;
        for (size_t i = 0; i < n; ++i)
            bytes += static_cast<char>(i * 31 + (i >> 7));
        contents.push_back(bytes);
        bytes.back() ^= 1;
        contents.push_back(bytes);
    }
    std::set<Fingerprint> seen;
    for (const auto& bytes : contents) {
        auto direct = fingerprint(bytes);
        ASSERT_TRUE(direct);
        EXPECT_EQ(fingerprint(bytes), direct) << bytes.size();
        EXPECT_EQ(fingerprint_of_base64(base64_encode(bytes)), direct) << bytes.size();
        auto both = digest_and_fingerprint_of_base64(base64_encode(bytes));
        ASSERT_TRUE(both);
        EXPECT_EQ(both->digest, sha256(bytes));
        EXPECT_EQ(both->fingerprint, direct);
        seen.insert(*direct);
    }
    EXPECT_EQ(seen.size(), contents.size());
    for (const char* bad : {"Zg", "Zh==", "Zm9v\n"}) {
        EXPECT_FALSE(fingerprint_of_base64(bad)) << bad;
        EXPECT_FALSE(digest_and_fingerprint_of_base64(bad)) << bad;
    }
}
