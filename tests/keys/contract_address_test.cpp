/*
 * Checks how the address of a newly created contract is derived from its sender's account and
 * nonce. The first test runs each known answer through the text function and the byte function, so
 * both must agree with the same table. The second looks a step earlier, at the RLP list of account
 * and nonce, and compares it byte by byte with one put together by hand. The last feeds in
 * malformed sender texts and expects a refusal that leaves the output alone.
 */
#include "contract_address.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hex.h"

namespace {

// Known answers from ethers 6.17.0, made outside the repository by
//   npm install ethers@6   (in a scratch folder)
//   node -e 'const {getCreateAddress} = require("ethers"); for (const from of [...])
//            for (const nonce of [0, 1, 127, 128, 255, 256, 65535, 65536, 2**24-1, 2**24, 2**32-1])
//            console.log(from, nonce, getCreateAddress({from, nonce}))'
// The senders: the account of private key 1, and one in a lower-case text.
struct Known {
    // Must begin with 0x: the text function is given it whole, while the byte check cuts off the
    // first two characters.
    const char* from;
    std::uint32_t nonce;
    const char* contract;  // EIP-55, as ethers gives it
};
// The nonces sit in pairs on both sides of each change in RLP length: 127 and 128, 255 and 256,
// 65535 and 65536, 16777215 and 16777216. Zero and 4294967295 are the ends of the 32-bit range.
const Known kEthers[] = {
    {"0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf", 0u,
     "0xF2E246BB76DF876Cef8b38ae84130F4F55De395b"},
    {"0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf", 1u,
     "0x2946259E0334f33A064106302415aD3391BeD384"},
    {"0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf", 127u,
     "0xE2c08b1DE637893008bEd2f854B146D11A15AdB1"},
    {"0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf", 128u,
     "0x0046113Eb11332a6a946b25B10640A5AF84B440F"},
    {"0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf", 255u,
     "0x448814edd84567F94C7535Cf6b96d3f671c180f4"},
    {"0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf", 256u,
     "0x31b90435BA29C94003B3B2a49fa5bE494365e110"},
    {"0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf", 65535u,
     "0x77e81083A52585C6116797a98dfcEFeF4C3569d8"},
    {"0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf", 65536u,
     "0x62F97687edAFb291dD3D35244738A8a944e0633C"},
    {"0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf", 16777215u,
     "0xaf1b059DAF310Ce5fC5cBdCC462C6DED2c9dc1bc"},
    {"0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf", 16777216u,
     "0x5aEfC7e4f914A7a21BfECD45A81c5c7284D905c7"},
    {"0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf", 4294967295u,
     "0x839Cb5feCe4eAc163EcdD9F060db08f53A02Ac5A"},
    {"0x6ac7ea33f8831ea9dcc53393aaa88b25a785dbf0", 0u,
     "0xcd234A471b72ba2F1Ccf0A70FCABA648a5eeCD8d"},
    {"0x6ac7ea33f8831ea9dcc53393aaa88b25a785dbf0", 1u,
     "0x343c43A37D37dfF08AE8C4A11544c718AbB4fCF8"},
    {"0x6ac7ea33f8831ea9dcc53393aaa88b25a785dbf0", 127u,
     "0x06d9a77f5E4b311Bae8D559DB9CDB4dF94104aA0"},
    {"0x6ac7ea33f8831ea9dcc53393aaa88b25a785dbf0", 128u,
     "0x08e190dcB7b73F5fcDAbb43e102215c83659A76D"},
    {"0x6ac7ea33f8831ea9dcc53393aaa88b25a785dbf0", 255u,
     "0x3eF7c1a519E4b4431E317d7839340E3139B03c65"},
    {"0x6ac7ea33f8831ea9dcc53393aaa88b25a785dbf0", 256u,
     "0x3837C1Ae70354f670550C746580199Ac6a73Cb0a"},
    {"0x6ac7ea33f8831ea9dcc53393aaa88b25a785dbf0", 65535u,
     "0x65260EECFf4eDeBaBE134f76F1F39a91Defde56C"},
    {"0x6ac7ea33f8831ea9dcc53393aaa88b25a785dbf0", 65536u,
     "0xf666A819b370D38F44F2573464Da3FbA8479b917"},
    {"0x6ac7ea33f8831ea9dcc53393aaa88b25a785dbf0", 16777215u,
     "0x0bDBA1D0a9E4D61885e0688Be1dAEd6AD1fCeb0c"},
    {"0x6ac7ea33f8831ea9dcc53393aaa88b25a785dbf0", 16777216u,
     "0x2F7e0b32826965De88a6FeBf0f35f55fdC22B262"},
    {"0x6ac7ea33f8831ea9dcc53393aaa88b25a785dbf0", 4294967295u,
     "0x4c9958390A81acc68A5f19AA8e6188bEbbbEeFD7"},
};

TEST(ContractAddress, MatchesEthersForEveryFormOfTheNonce) {
    for (const Known& known : kEthers) {
        SCOPED_TRACE(std::string(known.from) + " nonce " + std::to_string(known.nonce));
        std::string contract;
        ASSERT_TRUE(contractAddressText(known.from, known.nonce, contract));
        // Compared with letter case, so a wrong EIP-55 checksum fails here even when the twenty
        // bytes are right.
        EXPECT_EQ(contract, known.contract);
        std::vector<std::uint8_t> from = fromHex(std::string_view(known.from).substr(2));
        Account bytes = contractAccount(from.data(), known.nonce);
        // Both sides go through toHex, so the checksum's capitals drop out and only the bytes
        // count.
        EXPECT_EQ(toHex(bytes), toHex(fromHex(std::string_view(known.contract).substr(2))));
    }
}

// The list itself at each edge of the nonce's forms: its header, the nonce's bytes, its length.
TEST(ContractAddress, TheRlpListAtEachEdgeOfTheNonce) {
    struct Case {
        std::uint32_t nonce;
        // Zero is the empty string, 80; 1 to 127 stand as their own byte; from 128 on, 0x80 plus
        // the byte count comes first, then the big-endian bytes without leading zeros. So 256
        // gives 82 01 00.
        const char* tail;  // the bytes after the account, in hexadecimal
    };
    const Case cases[] = {
        {0, "80"},
        {1, "01"},
        {127, "7f"},
        {128, "8180"},
        {255, "81ff"},
        {256, "820100"},
        {65535, "82ffff"},
        {65536, "83010000"},
        {16777215, "83ffffff"},
        {16777216, "8401000000"},
        {4294967295u, "84ffffffff"},
    };
    const std::vector<std::uint8_t> account = fromHex("000102030405060708090a0b0c0d0e0f10111213");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nonce);
        std::uint8_t message[kCreateMessageMax + 1];
        // A guard byte just behind the longest allowed list; it must still be there after the
        // call.
        message[kCreateMessageMax] = 0xA5;
        std::size_t length = createMessage(account.data(), c.nonce, message);
        std::string tail = c.tail;
        // 22 is the list header, the account's own prefix and its 20 bytes; the tail has two
        // digits per byte. For nonce 128 that makes 22 + 2 = 24.
        ASSERT_EQ(length, 22 + tail.size() / 2);
        EXPECT_EQ(message[kCreateMessageMax], 0xA5) << "written past the longest list";
        // 94 is 0x80 + 20, the RLP prefix of a 20-byte string.
        std::string payload = "94" + toHex(account) + tail;
        char header[3];
        // A payload of up to 55 bytes needs just this one header byte. Here it runs from 22 bytes
        // (d6, nonce 0) to 26 (da, four-byte nonces), so two digits and the terminator fill the
        // buffer.
        std::snprintf(header, sizeof header, "%02x",
                      static_cast<unsigned>(0xc0 + payload.size() / 2));
        EXPECT_EQ(toHex({message, length}), header + payload);
    }
}

TEST(ContractAddress, RefusesWhatIsNoAddressText) {
    // The prefix is case-sensitive, hence the 0X entry. The text ending in g has the right length,
    // so only a check of the digits can refuse it.
    const char* refused[] = {
        "",
        "7E5F4552091A69125d5DfCb7b8C2659029395Bdf",     // no 0x
        "0x7E5F4552091A69125d5DfCb7b8C2659029395Bd",    // a digit short
        "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf0",  // one too many
        "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdg",   // not a digit
        "0X7E5F4552091A69125d5DfCb7b8C2659029395Bdf",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        // A marker value, to show that a refused text leaves the caller's string as it was.
        std::string contract = "untouched";
        EXPECT_FALSE(contractAddressText(text, 0, contract));
        EXPECT_EQ(contract, "untouched");
    }
}

}  // namespace
