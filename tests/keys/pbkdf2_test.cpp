// PBKDF2-HMAC-SHA512 against its published vectors, and a key longer than one block.
#include "pbkdf2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex.h"
#include "hmac.h"

namespace {

std::string derive(std::string_view password, std::string_view salt, std::uint32_t rounds,
                   std::size_t length) {
    std::vector<std::uint8_t> out(length);
    pbkdf2HmacSha512(bytesOf(password), bytesOf(salt), rounds, out);
    return toHex(out);
}

// The vectors published for PBKDF2-HMAC-SHA512 in the form of RFC 6070's (one, two and 4096
// rounds; a long password and salt), which the BIP-39 seed vectors then take to 2048 rounds.
TEST(Pbkdf2HmacSha512, GivesThePublishedKeys) {
    ASSERT_FALSE(startSodium());
    struct Case {
        std::string password;
        std::string salt;
        std::uint32_t rounds;
        std::string key;
    };
    const Case cases[] = {
        {"password", "salt", 1,
         "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252"
         "c02d470a285a0501bad999bfe943c08f050235d7d68b1da55e63f73b60a57fce"},
        {"password", "salt", 2,
         "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53c"
         "f76cab2868a39b9f7840edce4fef5a82be67335c77a6068e04112754f27ccf4e"},
        {"password", "salt", 4096,
         "d197b1b33db0143e018b12f3d1d1479e6cdebdcc97c5c0f87f6902e072f457b5"
         "143f30602641b3d55cd335988cb36b84376060ecd532e039b742a239434af2d5"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "8c0511f4c6e597c6ac6315d8f0362e225f3c501495ba23b868c005174dc4ee71"
         "115b59f9e60cd9532fa33e0f75aefe30225c583a186cd82bd4daea9724a3d3b8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password + ", " + c.salt + ", " + std::to_string(c.rounds));
        EXPECT_EQ(derive(c.password, c.salt, c.rounds, 64), c.key);
        // A shorter key is the start of the longer one.
        EXPECT_EQ(derive(c.password, c.salt, c.rounds, 25), c.key.substr(0, 50));
    }
}

// Past 64 bytes a second block begins, its index in the salt; Python's hashlib.pbkdf2_hmac gives
// the same 100 bytes.
TEST(Pbkdf2HmacSha512, ALongerKeyGoesOnInASecondBlock) {
    ASSERT_FALSE(startSodium());
    EXPECT_EQ(derive("password", "salt", 2, 100),
              "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53c"
              "f76cab2868a39b9f7840edce4fef5a82be67335c77a6068e04112754f27ccf4e"
              "473e311ad827b68945f4e2dddb204c78e40e2495141e411cd272d020640d673c"
              "d34aa29f");
}

}  // namespace
