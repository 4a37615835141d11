// The client token against an independent HMAC: the openssl program.
#include "host/client_token.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>

namespace {

// Gets the reference value: the label goes to openssl on standard input as the message and `key`
// is the HMAC key. The digest is what follows the last "= " in the output, with the line ending
// trimmed off.
std::string openssl_hmac(const std::string& key) {
    auto r = test_support::run({"/usr/bin/openssl", "dgst", "-sha256", "-hmac", key},
                               {.input = std::string(vantle::host::CLIENT_TOKEN_LABEL), .timeout_ms = 20000});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto eq = r.out.rfind("= ");
    EXPECT_NE(eq, std::string::npos) << r.out;
    std::string digest = r.out.substr(eq + 2);
    while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r'))
        digest.pop_back();
    return digest;
}

} // namespace

TEST(ClientToken, MatchesOpensslForKeysAtAndPastTheBlockSize) {
    ASSERT_EQ(vantle::host::CLIENT_TOKEN_LABEL, "vantle-mcp-client-token-v1-key");
    const std::string key64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // SHA-256 works on 64-byte blocks, and HMAC hashes a longer key first but pads a shorter one
    // with zeros. The lengths 64, 65 and 5 therefore cover the last key used as it is, the first
    // one hashed, and a padded one.
    for (const std::string& key : {key64, key64 + "0", std::string("short")}) {
        SCOPED_TRACE(key.size());
        std::string token = vantle::host::client_token_for(key);
        EXPECT_EQ(token.size(), 64u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(token, openssl_hmac(key));
    }
}

TEST(ClientToken, DependsOnEveryCharacterOfTheTokenText) {
    const std::string auth = "00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff";
    std::string changed = auth;
    // Index 63 is the last of the 64 characters, so a token cut short by even one character would
    // fail here.
    changed[63] = 'e';
    EXPECT_EQ(vantle::host::client_token_for(auth), vantle::host::client_token_for(auth));
    EXPECT_NE(vantle::host::client_token_for(auth), vantle::host::client_token_for(changed));
    // The text is the key, not the bytes it spells in hexadecimal.
    std::string bytes;
    // Each pair of digits becomes one byte, giving 32 bytes that alternate 0x00 and 0xff.
    for (size_t i = 0; i < auth.size(); i += 2)
        bytes += static_cast<char>(std::stoi(auth.substr(i, 2), nullptr, 16));
    EXPECT_NE(vantle::host::client_token_for(auth), vantle::host::client_token_for(bytes));
    EXPECT_EQ(vantle::host::client_token_for("").size(), 64u);
}
