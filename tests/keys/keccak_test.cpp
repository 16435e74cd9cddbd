#include "keccak.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex.h"

namespace {

std::string keccakHex(const std::vector<std::uint8_t>& data) { return toHex(keccak256(data)); }

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

struct Vector {
    const char* name;
    std::vector<std::uint8_t> input;
    const char* digest;
};

// The empty input, "abc" and the fox are the digests published for Keccak-256 (the Keccak team's
// known answers, and the values Ethereum's tooling documents). The inputs around the 136-byte
// block edge and the multi-block one were computed with PyCryptodome's Cryptodome.Hash.keccak.
TEST(Keccak256, MatchesKnownDigests) {
    std::vector<std::uint8_t> counting;
    for (int i = 0; i < 1000; ++i) counting.push_back(static_cast<std::uint8_t>(i));
    const Vector vectors[] = {
        {"empty", {}, "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
        {"abc", bytes("abc"), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
        {"fox", bytes("The quick brown fox jumps over the lazy dog"),
         "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15"},
        {"135 bytes, one short of a block", bytes(std::string(135, 'a')),
         "34367dc248bbd832f4e3e69dfaac2f92638bd0bbd18f2912ba4ef454919cf446"},
        {"136 bytes, exactly a block", bytes(std::string(136, 'a')),
         "a6c4d403279fe3e0af03729caada8374b5ca54d8065329a3ebcaeb4b60aa386e"},
        {"137 bytes, one past a block", bytes(std::string(137, 'a')),
         "d869f639c7046b4929fc92a4d988a8b22c55fbadb802c0c66ebcd484f1915f39"},
        {"272 bytes, exactly two blocks", bytes(std::string(272, 'a')),
         "cf7fcd4f705ee749930d19ca84561a9bf62516bd90a471545fa2f49fdc7e63c8"},
        {"1000 bytes, several blocks", counting,
         "aca79e4146e30eb1c733f6d6060d72471c36ea4e01ebf45d7f4916249c2bbd82"},
    };
    for (const Vector& vector : vectors) {
        SCOPED_TRACE(vector.name);
        EXPECT_EQ(keccakHex(vector.input), vector.digest);
    }
}

// Every length from 0 to 300 bytes, so each position of the padding byte in the first two blocks
// is met: the digests of all 301 inputs, concatenated, hash to the value PyCryptodome gives.
TEST(Keccak256, EveryLengthAcrossTheBlockEdges) {
    std::vector<std::uint8_t> digests;
    for (int length = 0; length <= 300; ++length) {
        std::vector<std::uint8_t> input;
        for (int i = 0; i < length; ++i) input.push_back(static_cast<std::uint8_t>(i * 7 + 3));
        Hash256 digest = keccak256(input);
        digests.insert(digests.end(), digest.begin(), digest.end());
    }
    EXPECT_EQ(keccakHex(digests),
              "2c42f3ea255cc9e489b3111815c1014717c9fe06d269a2b51cbc4d99c5390a8b");
}

}  // namespace
