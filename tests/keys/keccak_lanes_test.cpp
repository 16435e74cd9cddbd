#include "keccak_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "hex.h"

namespace {

using Input = std::array<std::uint8_t, 64>;

constexpr KeccakLanes kVariants[] = {KeccakLanes::One, KeccakLanes::Four, KeccakLanes::Eight};

// A 64-byte input from its 128 hexadecimal digits.
Input inputOfHex(std::string_view text) {
    if (text.size() != 2 * std::tuple_size_v<Input>) throw std::invalid_argument("not 64 bytes");
    std::vector<std::uint8_t> bytes = fromHex(text);
    Input input{};
    std::copy(bytes.begin(), bytes.end(), input.begin());
    return input;
}

std::vector<Input> randomInputs(std::size_t count, std::mt19937_64& random) {
    std::vector<Input> inputs(count);
    for (Input& input : inputs) {
        for (std::uint8_t& byte : input) byte = static_cast<std::uint8_t>(random());
    }
    return inputs;
}

const char* nameOf(KeccakLanes lanes) {
    switch (lanes) {
        case KeccakLanes::One: return "one lane";
        case KeccakLanes::Four: return "four lanes (AVX2)";
        case KeccakLanes::Eight: return "eight lanes (AVX-512)";
    }
    return "?";
}

// QUILLMERE_TEST_KECCAK_LANES=1, 4 or 8 runs every test with that variant in use, as CTest does
// once for each; a processor without it skips them all.
const char* forcedByEnvironment() { return std::getenv("QUILLMERE_TEST_KECCAK_LANES"); }

class ForcedVariant : public ::testing::Environment {
public:
    void SetUp() override {
        const char* forced = forcedByEnvironment();
        if (forced == nullptr) return;
        auto lanes = static_cast<KeccakLanes>(std::atoi(forced));
        if (!keccakLanesSupported(lanes)) GTEST_SKIP() << "this processor lacks " << forced;
        ASSERT_TRUE(forceKeccakLanes(lanes));
    }
};
[[maybe_unused]] ::testing::Environment* const forcedVariant =
    ::testing::AddGlobalTestEnvironment(new ForcedVariant);

// Hashes through `hash` and, for every count of inputs up to two groups of eight and one more,
// compares with the scalar Keccak-256; the outputs sit between guard bytes that must stay.
template <typename Hash>
void expectScalarDigests(Hash hash) {
    std::mt19937_64 random(30);
    for (std::size_t count = 0; count <= 17; ++count) {
        SCOPED_TRACE("count " + std::to_string(count));
        std::vector<Input> inputs = randomInputs(count, random);
        Hash256 guard;
        guard.fill(0xA5);
        std::vector<Hash256> outputs(count + 2, guard);
        hash(std::span<const Input>(inputs), std::span<Hash256>(outputs).subspan(1, count));
        EXPECT_EQ(outputs.front(), guard);
        EXPECT_EQ(outputs.back(), guard);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(toHex(outputs[i + 1]), toHex(keccak256(inputs[i]))) << "input " << i;
        }
    }
}

// Each variant restores the one in use when done.
class KeccakLanesTest : public ::testing::Test {
protected:
    void TearDown() override { ASSERT_TRUE(forceKeccakLanes(inUse)); }
    KeccakLanes inUse = keccakLanesInUse();
};

TEST_F(KeccakLanesTest, EverySupportedVariantMatchesTheScalarKeccak) {
    for (KeccakLanes lanes : kVariants) {
        SCOPED_TRACE(nameOf(lanes));
        if (!keccakLanesSupported(lanes)) continue;
        expectScalarDigests([&](auto inputs, auto outputs) {
            ASSERT_TRUE(keccak256Of64With(lanes, inputs, outputs));
        });
        // Forced, the same through the entry point every caller uses.
        ASSERT_TRUE(forceKeccakLanes(lanes));
        EXPECT_EQ(keccakLanesInUse(), lanes);
        expectScalarDigests([](auto inputs, auto outputs) { keccak256Of64(inputs, outputs); });
    }
}

// Many groups in one call, so that each group's inputs and outputs are found at their own place.
TEST_F(KeccakLanesTest, ManyGroupsAtOnce) {
    std::mt19937_64 random(300);
    std::vector<Input> inputs = randomInputs(1003, random);
    for (KeccakLanes lanes : kVariants) {
        SCOPED_TRACE(nameOf(lanes));
        if (!keccakLanesSupported(lanes)) continue;
        std::vector<Hash256> outputs(inputs.size());
        ASSERT_TRUE(keccak256Of64With(lanes, inputs, outputs));
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            ASSERT_EQ(outputs[i], keccak256(inputs[i])) << "input " << i;
        }
    }
}

// Digests known from elsewhere: the addresses of the private keys 1, 2 and 3 are the last 20 bytes
// of the digests of their public keys G, 2G and 3G (x then y), and 64 zero bytes hash to the value
// Ethereum's sparse Merkle trees start from. Each is put in every position of a group.
TEST_F(KeccakLanesTest, KnownAnswersInEveryPosition) {
    struct Known {
        const char* input;
        const char* digest;  // the whole digest, or its last 20 bytes
    };
    const Known known[] = {
        {"79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
         "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8",
         "7e5f4552091a69125d5dfcb7b8c2659029395bdf"},
        {"c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5"
         "1ae168fea63dc339a3c58419466ceaeef7f632653266d0e1236431a950cfe52a",
         "2b5ad5c4795c026514f8317c7a215e218dccd6cf"},
        {"f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9"
         "388f7b0f632de8140fe337e62a37f3566500a99934c2231b6cb9fd7584b8e672",
         "6813eb9362372eef6200f3b1dbc3f819671cba69"},
        {"0000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000",
         "ad3228b676f7d3cd4284a5443f17f1962b36e491b30a40b2405849e597ba5fb5"},
    };
    for (KeccakLanes lanes : kVariants) {
        SCOPED_TRACE(nameOf(lanes));
        if (!keccakLanesSupported(lanes)) continue;
        for (const Known& answer : known) {
            SCOPED_TRACE(answer.digest);
            std::mt19937_64 random(3);
            for (std::size_t position = 0; position < 8; ++position) {
                std::vector<Input> inputs = randomInputs(8, random);
                inputs[position] = inputOfHex(answer.input);
                std::vector<Hash256> outputs(inputs.size());
                ASSERT_TRUE(keccak256Of64With(lanes, inputs, outputs));
                std::string digest = toHex(outputs[position]);
                EXPECT_EQ(digest.substr(digest.size() - std::string(answer.digest).size()),
                          answer.digest)
                    << "position " << position;
            }
        }
    }
}

TEST_F(KeccakLanesTest, InUseIsTheWidestSupported) {
    if (forcedByEnvironment() != nullptr) GTEST_SKIP() << "a variant is forced";
    KeccakLanes widest = KeccakLanes::One;
    for (KeccakLanes lanes : kVariants) {
        if (keccakLanesSupported(lanes)) widest = lanes;
    }
    EXPECT_EQ(keccakLanesInUse(), widest);
    EXPECT_TRUE(keccakLanesSupported(KeccakLanes::One));
#if defined(__x86_64__)
    // The wider variants need the processor's support, never the build's flags.
    EXPECT_EQ(keccakLanesSupported(KeccakLanes::Four), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(keccakLanesSupported(KeccakLanes::Eight), __builtin_cpu_supports("avx512f") != 0);
#else
    EXPECT_EQ(widest, KeccakLanes::One);
#endif
}

// A variant this processor cannot run (under qemu -cpu Nehalem, both wide ones; anywhere, widths
// that do not exist) is refused, and the one in use stays, as do the digests.
TEST_F(KeccakLanesTest, ForcingAnUnsupportedVariantChangesNothing) {
    const KeccakLanes candidates[] = {KeccakLanes::Four, KeccakLanes::Eight,
                                      static_cast<KeccakLanes>(2), static_cast<KeccakLanes>(16),
                                      static_cast<KeccakLanes>(0)};
    for (KeccakLanes lanes : candidates) {
        SCOPED_TRACE(static_cast<int>(lanes));
        if (keccakLanesSupported(lanes)) continue;
        EXPECT_FALSE(forceKeccakLanes(lanes));
        EXPECT_EQ(keccakLanesInUse(), inUse);
        std::vector<Input> inputs(3);
        std::vector<Hash256> outputs(3);
        EXPECT_FALSE(keccak256Of64With(lanes, inputs, outputs));
    }
    expectScalarDigests([](auto inputs, auto outputs) { keccak256Of64(inputs, outputs); });
}

// The second hash of a contract search: messages of 23 to 27 bytes (the RLP of an account and a
// nonce of each length), padded once and hashed in every variant, each against the scalar
// Keccak-256, for every count up to two groups of eight and one more, between guard digests.
TEST_F(KeccakLanesTest, ShortMessagesInEveryVariantMatchTheScalarKeccak) {
    std::mt19937_64 random(27);
    for (KeccakLanes lanes : kVariants) {
        SCOPED_TRACE(nameOf(lanes));
        if (!keccakLanesSupported(lanes)) continue;
        for (std::size_t length = 23; length <= 27; ++length) {
            SCOPED_TRACE("length " + std::to_string(length));
            for (std::size_t count = 0; count <= 17; ++count) {
                std::vector<std::vector<std::uint8_t>> messages(count);
                std::vector<PaddedShort> inputs;
                for (auto& message : messages) {
                    message.resize(length);
                    for (std::uint8_t& byte : message) byte = static_cast<std::uint8_t>(random());
                    inputs.push_back(padShortMessage(message));
                }
                Hash256 guard;
                guard.fill(0xA5);
                std::vector<Hash256> outputs(count + 2, guard);
                ASSERT_TRUE(keccak256OfShortWith(lanes, inputs,
                                                 std::span<Hash256>(outputs).subspan(1, count)));
                EXPECT_EQ(outputs.front(), guard);
                EXPECT_EQ(outputs.back(), guard);
                for (std::size_t i = 0; i < count; ++i) {
                    ASSERT_EQ(toHex(outputs[i + 1]), toHex(keccak256(messages[i])))
                        << "count " << count << ", message " << i;
                }
                // Forced, the same through the entry point the search uses.
                ASSERT_TRUE(forceKeccakLanes(lanes));
                std::vector<Hash256> again(count);
                keccak256OfShort(inputs, again);
                EXPECT_TRUE(std::equal(again.begin(), again.end(), outputs.begin() + 1));
            }
        }
    }
}

// The padded form: the message, 0x01, zeros; the longest message fills all but the last byte.
TEST(PadShortMessage, PutsThePaddingRightAfterTheMessage) {
    for (std::size_t length : {std::size_t{0}, std::size_t{23}, std::size_t{27}, std::size_t{31}}) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> message(length, 0xEE);
        PaddedShort padded = padShortMessage(message);
        for (std::size_t i = 0; i < padded.size(); ++i) {
            std::uint8_t want = i < length ? 0xEE : i == length ? 0x01 : 0x00;
            EXPECT_EQ(padded[i], want) << "byte " << i;
        }
    }
}

}  // namespace
