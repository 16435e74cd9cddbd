// HMAC-SHA512 keyed once: the published vectors of RFC 4231, and the same key used for many
// messages, in pieces, as the derivations use it.
#include "hmac.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex.h"

namespace {

class Hmac : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(startSodium()); }

    static std::string mac(std::span<const std::uint8_t> key,
                           std::initializer_list<std::span<const std::uint8_t>> parts) {
        KeyedHmacSha512 keyed;
        keyHmacSha512(key, keyed);
        std::uint8_t out[kHmacSha512Size];
        hmacSha512(keyed, parts, out);
        return toHex(out);
    }
};

// RFC 4231, test cases 1, 2 and 6 (a key longer than a block, which is hashed first).
TEST_F(Hmac, GivesThePublishedValues) {
    struct Case {
        std::vector<std::uint8_t> key;
        std::string data;
        std::string mac;
    };
    const Case cases[] = {
        {std::vector<std::uint8_t>(20, 0x0b), "Hi There",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
         "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {{'J', 'e', 'f', 'e'},
         "what do ya want for nothing?",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
         "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {std::vector<std::uint8_t>(131, 0xaa),
         "Test Using Larger Than Block-Size Key - Hash Key First",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
         "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(mac(c.key, {bytesOf(c.data)}), c.mac);
    }
}

// A keyed state is only read: it gives the same MAC every time, a message in pieces is the
// message whole, and the output may overwrite the input, as PBKDF2's rounds do.
TEST_F(Hmac, OneKeyServesManyMessagesInPieces) {
    const std::string message = "what do ya want for nothing?";
    const std::string expected =
        "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
        "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737";
    KeyedHmacSha512 keyed;
    keyHmacSha512(bytesOf("Jefe"), keyed);
    std::uint8_t out[kHmacSha512Size];
    for (int round = 0; round < 3; ++round) {
        hmacSha512(keyed, {bytesOf(message.substr(0, 4)), {}, bytesOf(message.substr(4))}, out);
        EXPECT_EQ(toHex(out), expected);
    }
    std::uint8_t chained[kHmacSha512Size];
    hmacSha512(keyed, {out}, chained);
    hmacSha512(keyed, {out}, out);
    EXPECT_EQ(toHex(out), toHex(chained));
}

}  // namespace
