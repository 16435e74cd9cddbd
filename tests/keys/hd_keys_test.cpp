// BIP-32 private derivation: the published test vectors 1 to 4 (vector 3 and 4 keep the leading
// zeros of keys), the invalid keys of vector 5 that a derivation from a seed can meet, the normal
// children in bulk against the one-at-a-time derivation, and the invalid child, made through the
// seam because no real seed reaches one.
#include "hd_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ethereum.h"
#include "extended_key.h"
#include "hex.h"

namespace {

// Joined to an index with |, it marks a hardened step: 0 | H is the first hardened child, and
// plain 0 the first normal one.
constexpr std::uint32_t H = kHardened;

// SetUp runs before each test, so every test has a curve context of its own. A failed ASSERT there
// keeps the test's body from running without one.
class HdKeys : public ::testing::Test {
protected:
    void SetUp() override {
        // An Error tests true when something went wrong, so ASSERT_FALSE around a call means that
        // it must succeed.
        ASSERT_FALSE(startSodium());
        CurveContextResult made = newCurveContext();
        ASSERT_FALSE(made.error);
        context = std::move(made.context);
    }
    CurveContext context;
};

// path holds the steps from the master key, hardened bit included; an empty path is the master key
// itself. Both strings describe the same node.
struct Chain {
    std::vector<std::uint32_t> path;
    std::string publicKey;   // xpub...
    std::string privateKey;  // xprv...
};

// Each chain's path starts again at the master key of this seed, not at the chain before it.
struct Vector {
    const char* name;
    std::string seed;
    std::vector<Chain> chains;
};

// From BIP-32, "Test Vectors".
const Vector kVectors[] = {
    {"test vector 1",
     "000102030405060708090a0b0c0d0e0f",
     {
         {{},
          "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD2"
          "65TMg7usUDFdp6W1EGMcet8",
          "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNN"
          "U3TGtRBeJgk33yuGBxrMPHi"},
         {{0 | H},
          "xpub68Gmy5EdvgibQVfPdqkBBCHxA5htiqg55crXYuXoQRKfDBFA1WEjWgP6LHhwBZeNK1VTsfTFUHCdrfp1bgwQ"
          "9xv5ski8PX9rL2dZXvgGDnw",
          "xprv9uHRZZhk6KAJC1avXpDAp4MDc3sQKNxDiPvvkX8Br5ngLNv1TxvUxt4cV1rGL5hj6KCesnDYUhd7oWgT11eZ"
          "G7XnxHrnYeSvkzY7d2bhkJ7"},
         {{0 | H, 1},
          "xpub6ASuArnXKPbfEwhqN6e3mwBcDTgzisQN1wXN9BJcM47sSikHjJf3UFHKkNAWbWMiGj7Wf5uMash7SyYq527H"
          "qck2AxYysAA7xmALppuCkwQ",
          "xprv9wTYmMFdV23N2TdNG573QoEsfRrWKQgWeibmLntzniatZvR9BmLnvSxqu53Kw1UmYPxLgboyZQaXwTCg8MSY"
          "3H2EU4pWcQDnRnrVA1xe8fs"},
         {{0 | H, 1, 2 | H},
          "xpub6D4BDPcP2GT577Vvch3R8wDkScZWzQzMMUm3PWbmWvVJrZwQY4VUNgqFJPMM3No2dFDFGTsxxpG5uJh7n7ep"
          "u4trkrX7x7DogT5Uv6fcLW5",
          "xprv9z4pot5VBttmtdRTWfWQmoH1taj2axGVzFqSb8C9xaxKymcFzXBDptWmT7FwuEzG3ryjH4ktypQSAewRiNMj"
          "ANTtpgP4mLTj34bhnZX7UiM"},
         {{0 | H, 1, 2 | H, 2},
          "xpub6FHa3pjLCk84BayeJxFW2SP4XRrFd1JYnxeLeU8EqN3vDfZmbqBqaGJAyiLjTAwm6ZLRQUMv1ZACTj37sR62"
          "cfN7fe5JnJ7dh8zL4fiyLHV",
          "xprvA2JDeKCSNNZky6uBCviVfJSKyQ1mDYahRjijr5idH2WwLsEd4Hsb2Tyh8RfQMuPh7f7RtyzTtdrbdqqsunu5"
          "Mm3wDvUAKRHSC34sJ7in334"},
         {{0 | H, 1, 2 | H, 2, 1000000000},
          "xpub6H1LXWLaKsWFhvm6RVpEL9P4KfRZSW7abD2ttkWP3SSQvnyA8FSVqNTEcYFgJS2UaFcxupHiYkro49S8yGas"
          "TvXEYBVPamhGW6cFJodrTHy",
          "xprvA41z7zogVVwxVSgdKUHDy1SKmdb533PjDz7J6N6mV6uS3ze1ai8FHa8kmHScGpWmj4WggLyQjgPie1rFSruo"
          "UihUZREPSL39UNdE3BBDu76"},
     }},
    {"test vector 2",
     "fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b787"
     "5"
     "726f6c696663605d5a5754514e4b484542",
     {
         {{},
          "xpub661MyMwAqRbcFW31YEwpkMuc5THy2PSt5bDMsktWQcFF8syAmRUapSCGu8ED9W6oDMSgv6Zz8idoc4a6mr8B"
          "DzTJY47LJhkJ8UB7WEGuduB",
          "xprv9s21ZrQH143K31xYSDQpPDxsXRTUcvj2iNHm5NUtrGiGG5e2DtALGdso3pGz6ssrdK4PFmM8NSpSBHNqPqm5"
          "5Qn3LqFtT2emdEXVYsCzC2U"},
         {{0},
          "xpub69H7F5d8KSRgmmdJg2KhpAK8SR3DjMwAdkxj3ZuxV27CprR9LgpeyGmXUbC6wb7ERfvrnKZjXoUmmDznezpb"
          "Zb7ap6r1D3tgFxHmwMkQTPH",
          "xprv9vHkqa6EV4sPZHYqZznhT2NPtPCjKuDKGY38FBWLvgaDx45zo9WQRUT3dKYnjwih2yJD9mkrocEZXo1ex8G8"
          "1dwSM1fwqWpWkeS3v86pgKt"},
         {{0, 2147483647 | H},
          "xpub6ASAVgeehLbnwdqV6UKMHVzgqAG8Gr6riv3Fxxpj8ksbH9ebxaEyBLZ85ySDhKiLDBrQSARLq1uNRts8RuJi"
          "HjaDMBU4Zn9h8LZNnBC5y4a",
          "xprv9wSp6B7kry3Vj9m1zSnLvN3xH8RdsPP1Mh7fAaR7aRLcQMKTR2vidYEeEg2mUCTAwCd6vnxVrcjfy2kRgVsF"
          "awNzmjuHc2YmYRmagcEPdU9"},
         {{0, 2147483647 | H, 1},
          "xpub6DF8uhdarytz3FWdA8TvFSvvAh8dP3283MY7p2V4SeE2wyWmG5mg5EwVvmdMVCQcoNJxGoWaU9DCWh89Lojf"
          "Z537wTfunKau47EL2dhHKon",
          "xprv9zFnWC6h2cLgpmSA46vutJzBcfJ8yaJGg8cX1e5StJh45BBciYTRXSd25UEPVuesF9yog62tGAQtHjXajPPd"
          "bRCHuWS6T8XA2ECKADdw4Ef"},
         {{0, 2147483647 | H, 1, 2147483646 | H},
          "xpub6ERApfZwUNrhLCkDtcHTcxd75RbzS1ed54G1LkBUHQVHQKqhMkhgbmJbZRkrgZw4koxb5JaHWkY4ALHY2grB"
          "GRjaDMzQLcgJvLJuZZvRcEL",
          "xprvA1RpRA33e1JQ7ifknakTFpgNXPmW2YvmhqLQYMmrj4xJXXWYpDPS3xz7iAxn8L39njGVyuoseXzU6rcxFLJ8"
          "HFsTjSyQbLYnMpCqE2VbFWc"},
         {{0, 2147483647 | H, 1, 2147483646 | H, 2},
          "xpub6FnCn6nSzZAw5Tw7cgR9bi15UV96gLZhjDstkXXxvCLsUXBGXPdSnLFbdpq8p9HmGsApME5hQTZ3emM2rnY5"
          "agb9rXpVGyy3bdW6EEgAtqt",
          "xprvA2nrNbFZABcdryreWet9Ea4LvTJcGsqrMzxHx98MMrotbir7yrKCEXw7nadnHM8Dq38EGfSh6dqA9QWTyefM"
          "LEcBYJUuekgW4BYPJcr9E7j"},
     }},
    {"test vector 3",
     "4b381541583be4423346c643850da4b320e46a87ae3d2a4e6da11eba819cd4acba45d239319ac14f863b8d5ab5a0d"
     "0"
     "c64d2e8a1e7d1457df2e5a3c51c73235be",
     {
         {{},
          "xpub661MyMwAqRbcEZVB4dScxMAdx6d4nFc9nvyvH3v4gJL378CSRZiYmhRoP7mBy6gSPSCYk6SzXPTf3ND1cZAc"
          "eL7SfJ1Z3GC8vBgp2epUt13",
          "xprv9s21ZrQH143K25QhxbucbDDuQ4naNntJRi4KUfWT7xo4EKsHt2QJDu7KXp1A3u7Bi1j8ph3EGsZ9Xvz9dGuV"
          "rtHHs7pXeTzjuxBrCmmhgC6"},
         {{0 | H},
          "xpub68NZiKmJWnxxS6aaHmn81bvJeTESw724CRDs6HbuccFQN9Ku14VQrADWgqbhhTHBaohPX4CjNLf9fq9MYo6o"
          "DaPPLPxSb7gwQN3ih19Zm4Y",
          "xprv9uPDJpEQgRQfDcW7BkF7eTya6RPxXeJCqCJGHuCJ4GiRVLzkTXBAJMu2qaMWPrS7AANYqdq6vcBcBUdJCVVF"
          "ceUvJFjaPdGZ2y9WACViL4L"},
     }},
    {"test vector 4",
     "3ddd5602285899a946114506157c7997e5444528f3003f6134712147db19b678",
     {
         {{},
          "xpub661MyMwAqRbcGczjuMoRm6dXaLDEhW1u34gKenbeYqAix21mdUKJyuyu5F1rzYGVxyL6tmgBUAEPrEz92mBX"
          "jByMRiJdba9wpnN37RLLAXa",
          "xprv9s21ZrQH143K48vGoLGRPxgo2JNkJ3J3fqkirQC2zVdk5Dgd5w14S7fRDyHH4dWNHUgkvsvNDCkvAwcSHNAQ"
          "whwgNMgZhLtQC63zxwhQmRv"},
         {{0 | H},
          "xpub69AUMk3qDBi3uW1sXgjCmVjJ2G6WQoYSnNHyzkmdCHEhSZ4tBok37xfFEqHd2AddP56Tqp4o56AePAgCjYdv"
          "pW2PU2jbUPFKsav5ut6Ch1m",
          "xprv9vB7xEWwNp9kh1wQRfCCQMnZUEG21LpbR9NPCNN1dwhiZkjjeGRnaALmPXCX7SgjFTiCTT6bXes17boXtjq3"
          "xLpcDjzEuGLQBM5ohqkao9G"},
         {{0 | H, 1 | H},
          "xpub6BJA1jSqiukeaesWfxe6sNK9CCGaujFFSJLomWHprUL9DePQ4JDkM5d88n49sMGJxrhpjazuXYWdMf17C9T5"
          "XnxkopaeS7jGk1GyyVziaMt",
          "xprv9xJocDuwtYCMNAo3Zw76WENQeAS6WGXQ55RCy7tDJ8oALr4FWkuVoHJeHVAcAqiZLE7Je3vZJHxspZdFHfnB"
          "EjHqU5hG1Jaj32dVoS6XLT1"},
     }},
};

// Writes a path for failure messages: {0 | H, 1} becomes "m/0H/1".
std::string pathText(const std::vector<std::uint32_t>& path) {
    std::string text = "m";
    for (std::uint32_t index : path) {
        text += '/';
        // The hardened bit is cleared before printing, so 2147483647 | H reads "2147483647H" and
        // not 4294967295.
        text += std::to_string(index & ~H);
        if (index >= H) text += 'H';
    }
    return text;
}

// Derives every listed node twice over where it can: step by step with descend, then, for a normal
// last step, through the prepared parent. The first result is held to the published strings, the
// second to the first.
TEST_F(HdKeys, ThePublishedVectors) {
    for (const Vector& vector : kVectors) {
        ExtendedKey master;
        ASSERT_FALSE(masterKeyOfSeed(fromHex(vector.seed), master));
        for (const Chain& chain : vector.chains) {
            SCOPED_TRACE(std::string(vector.name) + ", " + pathText(chain.path));
            DecodedKey published = decodeExtendedKey(chain.privateKey);
            DecodedKey publishedPublic = decodeExtendedKey(chain.publicKey);
            // A string that fails to decode leaves fields at zero, so nothing is compared until
            // both have passed their checksums.
            ASSERT_TRUE(published.ok && publishedPublic.ok);
            // Guards the table itself: the path {0 | H, 1} must belong to a string of depth 2, or
            // path and keys have been paired wrongly.
            ASSERT_EQ(published.depth, chain.path.size());

            ExtendedKey node;
            Error error = descend(context.get(), master, chain.path, node);
            ASSERT_FALSE(error) << error.message;
            // The serialized private key is 33 bytes, a zero byte and then the key, while node.key
            // is the 32 bytes alone; the "00" makes the two the same length.
            EXPECT_EQ(std::string("00") + toHex(node.key), toHex(published.key));
            EXPECT_EQ(toHex(node.chainCode), toHex(published.chainCode));
            std::uint8_t publicKey[kCompressedPublicKeySize];
            // The public key is computed from the derived private key, so a match with the xpub
            // string also checks the curve multiplication.
            ASSERT_TRUE(compressedPublicKey(context.get(), node.key, publicKey));
            EXPECT_EQ(toHex(publicKey), toHex(publishedPublic.key));
            // A node has one chain code for both of its forms, so this checks that the two
            // published strings belong together.
            EXPECT_EQ(toHex(publishedPublic.chainCode), toHex(published.chainCode));

            // A normal last step, made in bulk from its prepared parent, is the same key.
            if (!chain.path.empty() && chain.path.back() < H) {
                ExtendedKey parent;
                // All steps but the last: {0 | H, 1} gives {0 | H}, and {0} gives an empty span,
                // for which the parent is the master key. The subtraction can't wrap, since an
                // empty path was excluded above.
                std::span<const std::uint32_t> above(chain.path.data(), chain.path.size() - 1);
                ASSERT_FALSE(descend(context.get(), master, above, parent));
                NormalChildren children;
                // The preparation depends on the parent alone; the index comes in only with the
                // call for a child, so one preparation can serve many indexes.
                ASSERT_FALSE(prepareNormalChildren(context.get(), parent, children));
                std::uint8_t key[32];
                ASSERT_FALSE(normalChildKey(context.get(), children, chain.path.back(), key));
                EXPECT_EQ(toHex(key), toHex(node.key));
            }
        }
    }
}

// Vector 4's hardened child m/0H/1H: its parent's key, m/0H, starts with a zero byte, which the
// HMAC's data must keep (0x00 || ser256(k) is 33 bytes whatever k's value).
TEST_F(HdKeys, APrivateKeyWithLeadingZerosKeepsThemInTheHmac) {
    // The array counts from zero, so index 3 is test vector 4.
    const Vector& vector4 = kVectors[3];
    ExtendedKey master, parent;
    ASSERT_FALSE(masterKeyOfSeed(fromHex(vector4.seed), master));
    const std::uint32_t path[] = {0 | H};
    ASSERT_FALSE(descend(context.get(), master, path, parent));
    // This only confirms that the parent really has the leading zero. The child below it, m/0H/1H,
    // is compared with its published key in ThePublishedVectors.
    EXPECT_EQ(parent.key[0], 0) << "the vector no longer tests what it should";
}

// Vector 5 lists extended keys that must not be read. The program reads none, so of the list only
// what a derivation from a seed can meet applies: the private keys 0 and n, here as the parent of
// a child. Versions, checksums, public-key prefixes and the depth, fingerprint and index fields
// belong to the serialization, which the program never parses.
TEST_F(HdKeys, AParentKeyThatIsNoSecretIsRefused) {
    const std::string invalid[] = {
        // private key 0 not in 1..n-1
        "xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzF93Y5wvzdUayhgkkFoicQZcP3y52uP"
        "PxFnfoLZB21Teqt1VvEHx",
        // private key n not in 1..n-1
        "xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzFAzHGBP2UuGCqWLTAPLcMtD5SDKr24"
        "z3aiUvKr9bJpdrcLg1y3G",
    };
    for (const std::string& text : invalid) {
        DecodedKey decoded = decodeExtendedKey(text);
        // The decoder checks digits, length and checksum but not the key's range, so these strings
        // decode and their bad keys reach the derivation.
        ASSERT_TRUE(decoded.ok);
        ExtendedKey parent;
        // Skips the zero byte in front of the 32 key bytes.
        std::copy(decoded.key.begin() + 1, decoded.key.end(), parent.key);
        std::copy(decoded.chainCode.begin(), decoded.chainCode.end(), parent.chainCode);
        ASSERT_FALSE(isValidSecret(parent.key));
        // Both kinds of child are tried because they hash different data. A hardened child needs
        // no public key of its parent, so with a parent key of 0 nothing but a range check stops
        // it: the sum IL + 0 would look like an ordinary key.
        for (std::uint32_t index : {0u, 1u, 0 | H, 7 | H}) {
            SCOPED_TRACE(index);
            ExtendedKey child;
            Error error = childKey(context.get(), parent, index, child);
            EXPECT_EQ(error.message, "the parent's key is not a valid secret");
        }
        NormalChildren children;
        // The bulk route has to refuse at the preparation, before any index is named.
        EXPECT_TRUE(prepareNormalChildren(context.get(), parent, children));
    }
}

// ---- The invalid child, through the seam
// -----------------------------------------------------------

// The order n of the group: an IL this large is no tweak.
const std::string kOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

// These two variables are how a test tells the hooks below what to do; set them before the
// derivation that should meet the forced value.
std::uint32_t invalidIndex = 0;
std::vector<std::uint8_t> forcedLeftHalf;

void forceLeftHalf(hd_keys::testing::Step step, std::uint32_t index, std::uint8_t* leftHalf) {
    // Only one index is changed, so its neighbours keep their real IL even while the hook is
    // installed.
    if (step == hd_keys::testing::Step::Child && index == invalidIndex) {
        // Copies as many bytes as the vector has, so it must hold exactly the 32 bytes of an IL.
        std::copy(forcedLeftHalf.begin(), forcedLeftHalf.end(), leftHalf);
    }
}

// The same for the master key, where the index has no meaning and is ignored.
void forceMaster(hd_keys::testing::Step step, std::uint32_t, std::uint8_t* leftHalf) {
    if (step == hd_keys::testing::Step::Master) {
        std::copy(forcedLeftHalf.begin(), forcedLeftHalf.end(), leftHalf);
    }
}

// Installs a hook for the length of a block. The destructor runs on a failed ASSERT's early return
// as well, so no forced value leaks into the next test. It resets to no hook rather than to an
// earlier one, so scopes must not be nested.
struct HookScope {
    explicit HookScope(hd_keys::testing::LeftHalfHook hook) {
        hd_keys::testing::replaceLeftHalfHook(hook);
    }
    ~HookScope() { hd_keys::testing::replaceLeftHalfHook(nullptr); }
};

// n - k: the one IL that gives the parent k a zero child.
std::vector<std::uint8_t> orderMinus(const std::uint8_t* key) {
    // Long subtraction on big-endian bytes, from the last byte to the first. The key must be below
    // n, or a final borrow would be lost.
    std::vector<std::uint8_t> order = fromHex(kOrder);
    std::vector<std::uint8_t> difference(32);
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        // If the key's last byte is 0x50, then 0x41 - 0x50 is -15: the byte becomes 241 and the
        // next one up pays a borrow of 1.
        int value = order[i] - key[i] - borrow;
        borrow = value < 0;
        difference[i] = static_cast<std::uint8_t>(value + (borrow ? 256 : 0));
    }
    return difference;
}

// IL >= n, or a zero key: refused with an error that names the child, never another child in its
// place, and nothing of a key is left in the result. Its neighbours are as they were.
TEST_F(HdKeys, AnInvalidChildIsRefusedNotSkipped) {
    ExtendedKey master, parent;
    ASSERT_FALSE(masterKeyOfSeed(fromHex(kVectors[0].seed), master));
    const std::uint32_t path[] = {0 | H};
    ASSERT_FALSE(descend(context.get(), master, path, parent));
    NormalChildren children;
    ASSERT_FALSE(prepareNormalChildren(context.get(), parent, children));
    // Children 4 and 6, taken before any hook is installed, are the reference for the neighbours
    // of child 5.
    std::uint8_t before[32], after[32];
    ASSERT_FALSE(normalChildKey(context.get(), children, 4, before));
    ASSERT_FALSE(normalChildKey(context.get(), children, 6, after));

    struct Case {
        const char* name;
        std::vector<std::uint8_t> leftHalf;
    };
    // The first two are refused for IL itself, at the bound and far above it. The third is below n
    // and passes that check; only its sum with the parent's key, n, which is 0 modulo n, makes it
    // invalid.
    const Case cases[] = {
        {"IL = n", fromHex(kOrder)},
        {"IL all ones", std::vector<std::uint8_t>(32, 0xff)},
        {"IL = n - k, a zero key", orderMinus(parent.key)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forcedLeftHalf = c.leftHalf;
        // Child 5 as a normal and as a hardened step. The message prints the whole index, so the
        // hardened one is named 2147483653.
        for (std::uint32_t index : {5u, 5 | H}) {
            invalidIndex = index;
            // Declared inside the loop, so the hook is removed after each index and installed
            // again for the next.
            HookScope scope(forceLeftHalf);
            const std::string message = "child " + std::to_string(index) +
                                        " is invalid (its IL is not below the group order, or its "
                                        "key is zero)";
            ExtendedKey child;
            // Filled with a nonzero byte first, so that zeros afterwards prove that the failing
            // call wiped the result and did not merely leave it alone.
            std::fill(std::begin(child.key), std::end(child.key), 0x77);
            Error error = childKey(context.get(), parent, index, child);
            EXPECT_EQ(error.message, message);
            EXPECT_TRUE(std::all_of(std::begin(child.key), std::end(child.key),
                                    [](std::uint8_t b) { return b == 0; }));
            // Prepared parents serve normal children only, so the hardened index has no bulk
            // counterpart to test.
            if (index < H) {
                std::uint8_t key[32];
                std::fill(std::begin(key), std::end(key), 0x77);
                error = normalChildKey(context.get(), children, index, key);
                EXPECT_EQ(error.message, message);
                EXPECT_TRUE(std::all_of(std::begin(key), std::end(key),
                                        [](std::uint8_t b) { return b == 0; }));
                std::uint8_t neighbour[32];
                // The same prepared children are used again after the refusal, with the hook still
                // in place, so a failed call that damaged them would show here.
                ASSERT_FALSE(normalChildKey(context.get(), children, 4, neighbour));
                EXPECT_EQ(toHex(neighbour), toHex(before));
                ASSERT_FALSE(normalChildKey(context.get(), children, 6, neighbour));
                EXPECT_EQ(toHex(neighbour), toHex(after));
            }
        }
    }
}

// The master key is IL itself, so IL must lie in 1 to n - 1. The two values sit just outside that
// range, n above and 0 below. Zero is a fault only here: for a child, an IL of 0 would give the
// parent's key back.
TEST_F(HdKeys, ASeedWhoseMasterKeyIsNoSecretIsRefused) {
    for (const std::string& leftHalf : {kOrder, std::string(64, '0')}) {
        SCOPED_TRACE(leftHalf);
        forcedLeftHalf = fromHex(leftHalf);
        HookScope scope(forceMaster);
        ExtendedKey master;
        // As with the children, the filler shows that the refused key was cleared by the call.
        std::fill(std::begin(master.key), std::end(master.key), 0x77);
        Error error = masterKeyOfSeed(fromHex(kVectors[0].seed), master);
        EXPECT_EQ(error.message, "the seed gives no master key (its IL is not a valid secret)");
        EXPECT_TRUE(std::all_of(std::begin(master.key), std::end(master.key),
                                [](std::uint8_t b) { return b == 0; }));
    }
}

}  // namespace
