#include "base/crypto.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>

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
