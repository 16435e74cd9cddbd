// The addresses of a file of private keys: the published addresses of known keys, in the form a
// backup takes, across chunk edges and read sizes, and every kind of line that is no key refused by
// its number.
#include "derivation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ethereum.h"
#include "line_forms.h"
#include "support.h"

namespace {

// Keys 1, 2 and n - 1, with their published addresses.
const std::string kKey1 = "0000000000000000000000000000000000000000000000000000000000000001";
const std::string kKey2 = "0000000000000000000000000000000000000000000000000000000000000002";
const std::string kKeyNMinus1 = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
const std::string kAddress1 = "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf";
const std::string kAddress2 = "0x2B5AD5c4795c026514f8317c7a215E218DcCD6cF";
const std::string kAddressNMinus1 = "0x80C0dbf239224071c59dD8970ab9d542E3414aB2";
const std::string kOrderN = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

struct Derived {
    std::string text;
    Error error;
};

Derived derive(const std::string& keys, std::size_t piece = 1 << 20, unsigned workers = 0) {
    Derived out;
    out.error = deriveAddressLines(
        memorySource(keys, piece),
        [&](std::string_view text) {
            out.text += text;
            return noError();
        },
        workers);
    return out;
}

LineScan scan(const std::string& keys, std::size_t bufferSize = 64) {
    std::vector<char> buffer(bufferSize);
    LineScan out;
    EXPECT_FALSE(scanKeyLines(memorySource(keys, 1 << 20), buffer, out));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == 0; }))
        << "the buffer is to be wiped";
    return out;
}

// Each address followed by a line feed, whether the keys' file ended with one (an editor's) or
// not; no keys at all are an empty batch, a lone line feed.
TEST(DeriveAddressLines, GivesThePublishedAddressesAsABackupHoldsThem) {
    const std::string threeAddresses = kAddress1 + "\n" + kAddress2 + "\n" + kAddressNMinus1 + "\n";
    struct Case {
        const char* name;
        std::string keys;
        std::string addresses;
        std::uint64_t lines;
    };
    const Case cases[] = {
        {"as the program writes them", kKey1 + "\n" + kKey2 + "\n" + kKeyNMinus1, threeAddresses,
         3},
        {"with an editor's final line feed", kKey1 + "\n" + kKey2 + "\n" + kKeyNMinus1 + "\n",
         threeAddresses, 3},
        {"one key", kKey2, kAddress2 + "\n", 1},
        {"no keys", "", "\n", 0},
        {"an empty file an editor saved", "\n", "\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t piece :
             {std::size_t{1}, std::size_t{7}, std::size_t{65}, std::size_t{4096}}) {
            SCOPED_TRACE(piece);
            Derived derived = derive(c.keys, piece);
            ASSERT_FALSE(derived.error) << derived.error.message;
            EXPECT_EQ(derived.text, c.addresses);
        }
        LineScan found = scan(c.keys);
        EXPECT_EQ(found.lines, c.lines);
        EXPECT_EQ(found.badLine, 0u);
    }
}

// Many keys over several chunks and workers: every address is the one the single-wallet derivation
// gives, in order.
TEST(DeriveAddressLines, KeepsTheOrderAcrossChunksAndWorkers) {
    std::string keys, expected;
    for (int i = 0; i < 2500; ++i) {
        WalletResult wallet = generateRandomWallet();
        ASSERT_FALSE(wallet.error);
        keys += (i ? "\n" : "") + wallet.wallet.privateKey;
        expected += wallet.wallet.address + "\n";
    }
    for (unsigned workers : {1u, 3u}) {
        SCOPED_TRACE(workers);
        Derived derived = derive(keys, 1000, workers);
        ASSERT_FALSE(derived.error);
        EXPECT_EQ(derived.text, expected);
    }
    EXPECT_EQ(scan(keys).lines, 2500u);
}

// A line that is no private key in its stored form stops the derivation, named by its number; the
// scan finds the same line without deriving anything.
TEST(DeriveAddressLines, RefusesALineThatIsNoKeyByItsNumber) {
    struct Case {
        const char* name;
        std::string line;
    };
    const Case cases[] = {
        {"with 0x", "0x" + kKey1},
        {"63 digits", kKey1.substr(1)},
        {"65 digits", kKey1 + "0"},
        {"upper case", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364140"},
        {"zero", std::string(64, '0')},
        {"the group order", kOrderN},
        {"a carriage return", kKey1 + "\r"},
        {"an empty line", ""},
        {"an address", kAddress1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string keys = kKey1 + "\n" + kKey2 + "\n" + c.line + "\n" + kKeyNMinus1;
        Derived derived = derive(keys, 5);
        EXPECT_EQ(derived.error.message, "line 3 is not a private key");
        LineScan found = scan(keys);
        EXPECT_EQ(found.badLine, 3u);
        EXPECT_EQ(found.lines, 4u);
    }
}

}  // namespace
