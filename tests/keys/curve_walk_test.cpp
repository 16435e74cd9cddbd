// The walk's points against the library's public key creation, key by key: the start, both ends
// of a batch and its middle, a later batch, and all six forms of each point.
#include "curve_walk.h"

#include <gtest/gtest.h>
#include <secp256k1.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "platform.h"
#include "vanity.h"

namespace {

using Bytes32 = std::array<std::uint8_t, 32>;

struct WalkDeleter {
    void operator()(quillmere_walk* walk) const { quillmere_walk_destroy(walk); }
};
using Walk = std::unique_ptr<quillmere_walk, WalkDeleter>;

const secp256k1_context* context() {
    static secp256k1_context* made = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    return made;
}

// x || y of key's public point.
std::array<std::uint8_t, 64> pointOf(const std::uint8_t* key) {
    secp256k1_pubkey publicKey;
    EXPECT_TRUE(secp256k1_ec_pubkey_create(context(), &publicKey, key));
    std::uint8_t serialized[65];
    std::size_t length = sizeof serialized;
    EXPECT_TRUE(secp256k1_ec_pubkey_serialize(context(), serialized, &length, &publicKey,
                                              SECP256K1_EC_UNCOMPRESSED));
    std::array<std::uint8_t, 64> point;
    std::memcpy(point.data(), serialized + 1, 64);
    return point;
}

std::array<std::uint8_t, 65> serializedPoint(const std::uint8_t* key) {
    std::array<std::uint8_t, 65> out{0x04};
    std::array<std::uint8_t, 64> point = pointOf(key);
    std::memcpy(out.data() + 1, point.data(), 64);
    return out;
}

Bytes32 randomKey() {
    Bytes32 key;
    do {
        EXPECT_FALSE(platform::secureRandom(key));
    } while (!secp256k1_ec_seckey_verify(context(), key.data()));
    return key;
}

Bytes32 keyFromHex(const char* hex) {
    Bytes32 key;
    for (int i = 0; i < 32; ++i) {
        unsigned value = 0;
        std::sscanf(hex + 2 * i, "%2x", &value);
        key[i] = static_cast<std::uint8_t>(value);
    }
    return key;
}

// The group order n minus `below`.
Bytes32 orderMinus(unsigned below) {
    Bytes32 key = keyFromHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
    unsigned borrow = 0;
    for (int i = 31; i >= 0; --i) {
        int value = key[i] - static_cast<int>(below & 0xFF) - static_cast<int>(borrow);
        below >>= 8;
        borrow = value < 0 ? 1 : 0;
        key[i] = static_cast<std::uint8_t>(value & 0xFF);
    }
    return key;
}

// Every form of the points at `places` of batches 0 to `batches` - 1 against their keys.
void expectWalkMatches(const Bytes32& start, int batches, const std::vector<std::size_t>& places) {
    Walk walk(quillmere_walk_create());
    ASSERT_TRUE(walk);
    auto serialized = serializedPoint(start.data());
    ASSERT_TRUE(quillmere_walk_start(walk.get(), serialized.data()));
    for (int batch = 0; batch < batches; ++batch) {
        ASSERT_TRUE(quillmere_walk_next(walk.get()));
        for (std::size_t place : places) {
            std::array<std::array<std::uint8_t, 64>, QUILLMERE_WALK_FORMS> inputs;
            quillmere_walk_inputs(walk.get(), place, 1, inputs[0].data());
            std::uint64_t offset = std::uint64_t(batch) * QUILLMERE_WALK_BATCH + place;
            for (int form = 0; form < QUILLMERE_WALK_FORMS; ++form) {
                SCOPED_TRACE("batch " + std::to_string(batch) + ", point " + std::to_string(place) +
                             ", form " + std::to_string(form));
                Bytes32 key;
                ASSERT_TRUE(walkKey(start.data(), offset, form, key.data()));
                EXPECT_EQ(inputs[form], pointOf(key.data()));
            }
        }
    }
}

TEST(CurveWalk, PointsAreThePublicKeysOfTheirKeys) {
    const std::vector<std::size_t> places = {0,
                                             1,
                                             QUILLMERE_WALK_BATCH / 2 - 1,
                                             QUILLMERE_WALK_BATCH / 2,
                                             QUILLMERE_WALK_BATCH / 2 + 1,
                                             QUILLMERE_WALK_BATCH - 2,
                                             QUILLMERE_WALK_BATCH - 1};
    for (int i = 0; i < 8; ++i) expectWalkMatches(randomKey(), 3, places);
}

TEST(CurveWalk, EveryPointOfABatchIsRight) {
    std::vector<std::size_t> all(QUILLMERE_WALK_BATCH);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    expectWalkMatches(randomKey(), 2, all);
}

// Small keys, where the batch starts at G itself and passes the table's own multiples (the
// middle point of the first batch is a doubling of a table entry).
TEST(CurveWalk, StartsAtSmallKeys) {
    const std::vector<std::size_t> places = {0, 1, 2, QUILLMERE_WALK_BATCH / 2,
                                             QUILLMERE_WALK_BATCH - 1};
    for (const char* hex : {"0000000000000000000000000000000000000000000000000000000000000001",
                            "0000000000000000000000000000000000000000000000000000000000000002",
                            "0000000000000000000000000000000000000000000000000000000000000401"}) {
        SCOPED_TRACE(hex);
        expectWalkMatches(keyFromHex(hex), 2, places);
    }
}

// A batch that would reach n (the point at infinity) says so instead of giving wrong points; one
// that ends just short of it is right to its last point.
TEST(CurveWalk, RefusesABatchThroughInfinity) {
    Walk walk(quillmere_walk_create());
    ASSERT_TRUE(walk);
    Bytes32 start = orderMinus(QUILLMERE_WALK_BATCH / 3);
    auto serialized = serializedPoint(start.data());
    ASSERT_TRUE(quillmere_walk_start(walk.get(), serialized.data()));
    EXPECT_FALSE(quillmere_walk_next(walk.get()));

    expectWalkMatches(orderMinus(QUILLMERE_WALK_BATCH + 1), 1, {0, QUILLMERE_WALK_BATCH - 1});
}

TEST(CurveWalk, RefusesBytesThatAreNoPoint) {
    Walk walk(quillmere_walk_create());
    ASSERT_TRUE(walk);
    auto serialized = serializedPoint(randomKey().data());
    serialized[64] ^= 1;  // y no longer on the curve
    EXPECT_FALSE(quillmere_walk_start(walk.get(), serialized.data()));
    serialized[64] ^= 1;
    serialized[0] = 0x02;
    EXPECT_FALSE(quillmere_walk_start(walk.get(), serialized.data()));
}

// The rebuilt keys of the six forms against the library's own scalar arithmetic: negation and
// the endomorphism's lambda, whose cube is 1.
TEST(WalkKey, FormsAreNegationAndLambda) {
    Bytes32 start = randomKey();
    Bytes32 plain, lambda1, lambda3;
    ASSERT_TRUE(walkKey(start.data(), 5, 0, plain.data()));
    ASSERT_TRUE(walkKey(start.data(), 5, 1, lambda1.data()));
    ASSERT_TRUE(walkKey(start.data(), 5, 2, lambda3.data()));
    // lambda^2 t times lambda is t again.
    static const Bytes32 lambda =
        keyFromHex("5363ad4cc05c30e0a5261c028812645a122e22ea20816678df02967c1b23bd72");
    ASSERT_TRUE(secp256k1_ec_seckey_tweak_mul(context(), lambda3.data(), lambda.data()));
    EXPECT_EQ(lambda3, plain);
    for (int form = 0; form < 3; ++form) {
        Bytes32 positive, negative;
        ASSERT_TRUE(walkKey(start.data(), 5, form, positive.data()));
        ASSERT_TRUE(walkKey(start.data(), 5, form + 3, negative.data()));
        ASSERT_TRUE(secp256k1_ec_seckey_negate(context(), negative.data()));
        EXPECT_EQ(positive, negative);
    }
}

}  // namespace
