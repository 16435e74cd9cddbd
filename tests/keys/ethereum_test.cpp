/*
 * Checks three things: the mixed-case checksum of an address, the step from a private key's text
 * to its wallet, and the making of random wallets. The checksum cases strip an expected address to
 * lowercase digits and have its case rebuilt; the key cases compare against a fixed table. The
 * random cases feed a generated key back through the text route, so both ways to a wallet must
 * agree. Two of them swap the process's random source for a scripted one and must put the previous
 * one back before they assert.
 */
#include "ethereum.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "testing.h"

namespace {

// Takes exactly 40 hex digits without a prefix and packs each pair into one byte, so "5a" becomes
// 90. The 40 characters written to out are treated as having no terminator, hence the explicit
// length.
std::string checksum(const std::string& lowerHex) {
    std::uint8_t account[20];
    for (int i = 0; i < 20; ++i) account[i] = std::stoi(lowerHex.substr(2 * i, 2), nullptr, 16);
    char out[40];
    checksumAddress(account, out);
    return "0x" + std::string(out, 40);
}

std::string lower(std::string text) {
    // The inner cast matters because std::tolower is undefined for a negative char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The examples published with EIP-55, in each of its three groups.
TEST(ChecksumAddress, ReproducesTheEip55Examples) {
    const char* examples[] = {
        "0x52908400098527886E0F7030069857D2E4169EE7",  // all caps
        "0x8617E340B3D01FA5F11F306F4090FD50E238070D",
        "0xde709f2102306220921060314715629080e2fb77",  // all lower
        "0x27b1fdb04752bbc536007a920d24acb045561c26",
        "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",  // mixed
        "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359", "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB",
        "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
    };
    for (const char* example : examples) {
        SCOPED_TRACE(example);
        // example + 2 skips "0x". With the case thrown away first, the result can only match if
        // the checksum decides every letter's case again.
        EXPECT_EQ(checksum(lower(std::string(example + 2))), example);
    }
}

// Digits have no upper case, so whatever the hash says, the text must come back unchanged.
TEST(ChecksumAddress, LeavesAnAllDigitAddressAsDigits) {
    EXPECT_EQ(checksum("1234567890123456789012345678901234567890"),
              "0x1234567890123456789012345678901234567890");
    EXPECT_EQ(checksum("0000000000000000000000000000000000000000"),
              "0x0000000000000000000000000000000000000000");
}

// privateKey is 64 lowercase digits and must come back as given; address carries its prefix and
// its checksum case.
struct KnownKey {
    const char* privateKey;
    const char* address;
};

// Key 1 and the web3.js documentation's example are published; the others were checked against
// the Python `cryptography` package's secp256k1 and PyCryptodome's Keccak.
TEST(WalletFromPrivateKey, KnownKeysGiveKnownAddresses) {
    const KnownKey keys[] = {
        {"0000000000000000000000000000000000000000000000000000000000000001",
         "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf"},
        {"0000000000000000000000000000000000000000000000000000000000000002",
         "0x2B5AD5c4795c026514f8317c7a215E218DcCD6cF"},
        {"0000000000000000000000000000000000000000000000000000000000000003",
         "0x6813Eb9362372EEF6200f3b1dbC3f819671cBA69"},
        {"00000000000000000000000000000000000000000000000000000000000000ff",
         "0x5044a80bD3eff58302e638018534BbDA8896c48A"},
        {"00001234567890abcdef1234567890abcdef1234567890abcdef1234567890ab",
         "0x65fa95A8088A0981b6dd572bDB2a68e8af250632"},
        {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140",  // n - 1
         "0x80C0dbf239224071c59dD8970ab9d542E3414aB2"},
        {"4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318",
         "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23"},
    };
    for (const KnownKey& known : keys) {
        SCOPED_TRACE(known.privateKey);
        WalletResult result = walletFromPrivateKeyText(known.privateKey);
        ASSERT_FALSE(result.error) << result.error.message;
        EXPECT_EQ(result.wallet.address, known.address);
        // Leading zero bytes stay: always 64 digits.
        EXPECT_EQ(result.wallet.privateKey, known.privateKey);
    }
}

// The bounds are tested from both sides: n - 1 gives a wallet in the test above, and n is refused
// here. Case counts too: the value 255 is accepted there as "ff" and refused here as "FF".
TEST(WalletFromPrivateKey, RefusesWhatIsNotASecret) {
    const char* refused[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",  // zero
        "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141",  // n
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // above n
        "00000000000000000000000000000000000000000000000000000000000001",    // 62 digits
        "000000000000000000000000000000000000000000000000000000000000000g",  // not hex
        "00000000000000000000000000000000000000000000000000000000000000FF",  // not the stored case
        "",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        WalletResult result = walletFromPrivateKeyText(text);
        EXPECT_TRUE(result.error);
        EXPECT_TRUE(result.wallet.address.empty());
    }
}

TEST(GenerateRandomWallet, TextsHaveTheirFormAndTheAddressFollowsFromTheKey) {
    const std::regex address("0x[0-9a-fA-F]{40}");
    const std::regex privateKey("[0-9a-f]{64}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        WalletResult made = generateRandomWallet();
        ASSERT_FALSE(made.error) << made.error.message;
        EXPECT_TRUE(std::regex_match(made.wallet.address, address)) << made.wallet.address;
        EXPECT_TRUE(std::regex_match(made.wallet.privateKey, privateKey)) << made.wallet.privateKey;
        // The second derivation starts from the text alone, so it would expose a key that was
        // written out differently from the one that made the address.
        WalletResult again = walletFromPrivateKeyText(made.wallet.privateKey);
        ASSERT_FALSE(again.error);
        EXPECT_EQ(again.wallet.address, made.wallet.address);
        // insert reports false for a key already in the set, so a repeat among the 200 draws fails
        // the test.
        EXPECT_TRUE(seen.insert(made.wallet.privateKey).second);
    }
}

// A source that gives only zero bytes (never a valid secret) for a while, then real bytes.
std::atomic<int> zeroDrawsLeft{0};
Error zerosThenSystem(std::span<std::uint8_t> out) {
    // fetch_sub returns the value before the subtraction: starting from 3, calls see 3, 2 and 1
    // and give zeros, and the fourth sees 0 and goes on to the counted bytes.
    if (zeroDrawsLeft.fetch_sub(1) > 0) {
        std::fill(out.begin(), out.end(), 0);
        return noError();
    }
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i + 1);
    return noError();
}

Error failingSource(std::span<std::uint8_t>) { return makeError("getrandom: no entropy here"); }

TEST(GenerateRandomWallet, DrawsAgainWhenTheBytesAreNoSecret) {
    zeroDrawsLeft = 3;
    platform::testing::RandomSource previous =
        platform::testing::replaceRandomSource(zerosThenSystem);
    WalletResult made = generateRandomWallet();
    // Restored before the assertion, because a failing ASSERT returns at once and would leave the
    // scripted source in place for later tests.
    platform::testing::replaceRandomSource(previous);
    ASSERT_FALSE(made.error) << made.error.message;
    // The bytes 1 to 32 in hex, which shows that the key is the first usable draw, unaltered.
    EXPECT_EQ(made.wallet.privateKey,
              "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
}

TEST(GenerateRandomWallet, ReportsAFailingSource) {
    // The shared context already exists from earlier tests or is made now with the real source.
    ASSERT_FALSE(generateRandomWallet().error);
    platform::testing::RandomSource previous =
        platform::testing::replaceRandomSource(failingSource);
    WalletResult made = generateRandomWallet();
    platform::testing::replaceRandomSource(previous);
    // The source's own message must survive behind the prefix that names the failed step.
    EXPECT_EQ(made.error.message, "failed to generate private key: getrandom: no entropy here");
    EXPECT_TRUE(made.wallet.address.empty());
    EXPECT_TRUE(made.wallet.privateKey.empty());
}

}  // namespace
