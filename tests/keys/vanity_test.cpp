/*
 * Runs searchVanity for real and checks every wallet it hands over by a second path: the key text
 * is derived back to an address, and that address, or the contract it creates at the chosen nonce,
 * is matched against the patterns again. parsed and forContract build the patterns, and search
 * gathers what the sink receives into one Found. Some tests switch process-wide state, such as the
 * lane width or a hook that spoils results, and must switch it back, since later tests run in the
 * same process.
 */
#include "vanity.h"

#include <gtest/gtest.h>
#include <secp256k1.h>

#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <vector>

#include "contract_address.h"
#include "keccak_lanes.h"

namespace {

using Bytes32 = std::array<std::uint8_t, 32>;

// A function that returns a value cannot use ASSERT_*, so a parse error is only recorded here: the
// test is marked as failed but goes on with whatever patterns came back.
VanityPatterns parsed(std::vector<std::string> prefixes, std::vector<std::string> suffixes,
                      bool caseSensitive = false) {
    VanityPatternsResult result = parseVanityPatterns(prefixes, suffixes, caseSensitive);
    EXPECT_FALSE(result.error) << result.error.message;
    return result.patterns;
}

// addresses[i] and keys[i] belong to the same wallet, because the sink appends to both in one
// step.
struct Found {
    std::vector<std::string> addresses;
    std::vector<std::string> keys;
    VanityOutcome outcome;
    Error error;
};

// The request keeps only a pointer to the patterns, so they must outlive the call. The sink
// appends to plain vectors without a lock, which relies on searchVanity not calling it from two
// threads at once.
Found search(const VanityPatterns& patterns, std::uint64_t count, unsigned workers = 0,
             std::function<bool()> stop = {}) {
    Found found;
    VanitySearch search;
    search.patterns = &patterns;
    search.count = count;
    search.workers = workers;
    search.stop = std::move(stop);
    found.error = searchVanity(
        search,
        [&](std::span<const WalletText> chunk) {
            EXPECT_LE(chunk.size(), kWalletChunkSize);
            for (const WalletText& wallet : chunk) {
                // The length comes from sizeof, so the text needs no terminating zero.
                found.addresses.emplace_back(wallet.address, sizeof wallet.address);
                found.keys.emplace_back(wallet.privateKey, sizeof wallet.privateKey);
            }
            return noError();
        },
        found.outcome);
    return found;
}

TEST(SearchVanity, FindsWalletsWhoseKeysDeriveTheirMatchingAddresses) {
    struct Case {
        std::vector<std::string> prefixes, suffixes;
        bool caseSensitive;
    };
    // No address starts with both 1 and 2, so several prefixes must count as alternatives. The
    // patterns are short to keep the search quick: one hex digit fits 1 address in 16, about 320
    // tries for 20 wallets, while two letters in exact case fit about 1 in 1024, as the checksum
    // settles the case of each.
    const Case cases[] = {
        {{"0xa"}, {}, false}, {{}, {"b"}, false}, {{"1", "2"}, {"3", "4"}, false},
        {{"aB"}, {}, true},   {{}, {"Cd"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.prefixes) + " " + testing::PrintToString(c.suffixes));
        VanityPatterns patterns = parsed(c.prefixes, c.suffixes, c.caseSensitive);
        Found found = search(patterns, 20);
        ASSERT_FALSE(found.error) << found.error.message;
        ASSERT_EQ(found.addresses.size(), 20u);
        EXPECT_EQ(found.outcome.found, 20u);
        EXPECT_FALSE(found.outcome.stopped);
        // Each wallet found takes a candidate of its own, so there cannot be fewer tries than
        // finds.
        EXPECT_GE(found.outcome.tried, 20u);
        for (std::size_t i = 0; i < found.keys.size(); ++i) {
            WalletResult derived = walletFromPrivateKeyText(found.keys[i]);
            ASSERT_FALSE(derived.error);
            EXPECT_EQ(derived.wallet.address, found.addresses[i]);
            // The + 2 steps over "0x", as addressMatches takes the hex digits alone.
            EXPECT_TRUE(addressMatches(patterns, found.addresses[i].c_str() + 2))
                << found.addresses[i];
        }
    }
}

// The nonce is set on the parsed patterns afterwards, and from then on they apply to the contract
// the wallet creates at that nonce instead of to the wallet's own address.
VanityPatterns forContract(std::vector<std::string> prefixes, std::vector<std::string> suffixes,
                           std::vector<std::string> anywhere, bool caseSensitive,
                           std::uint32_t nonce) {
    VanityPatternsResult result = parseVanityPatterns(prefixes, suffixes, anywhere, caseSensitive);
    EXPECT_FALSE(result.error) << result.error.message;
    result.patterns.nonce = nonce;
    return result.patterns;
}

// The patterns hold for the contract each wallet creates, whichever width the lanes run in: the
// contract is made again here by the plain path from the key's own address.
TEST(SearchVanity, WithANonceTheContractsAddressMatchesInEveryLaneWidth) {
    struct Case {
        std::vector<std::string> prefixes, suffixes, anywhere;
        bool caseSensitive;
        std::uint32_t nonce;
    };
    // The nonces take different RLP forms in the hashed data: 0 is the empty string, 1 is a single
    // byte, 128 is the first to need a length byte before it, 65536 takes three bytes and
    // 4294967295 four. A lane that lays out one of these lengths wrongly gives another contract
    // address.
    const Case cases[] = {
        {{"a"}, {}, {}, false, 0},           {{}, {"b"}, {}, false, 1},
        {{}, {}, {"..c"}, false, 128},       {{"1", "2"}, {}, {"..3"}, false, 65536},
        {{"aB"}, {}, {}, true, 4294967295u},
    };
    // The forced width outlasts each search, so the one in use is remembered and put back at the
    // end.
    const KeccakLanes inUse = keccakLanesInUse();
    for (KeccakLanes lanes : {KeccakLanes::One, KeccakLanes::Four, KeccakLanes::Eight}) {
        // A width that cannot be forced here is skipped, not failed, so the widths covered depend
        // on the machine.
        if (!forceKeccakLanes(lanes)) continue;
        SCOPED_TRACE(static_cast<int>(lanes));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.nonce);
            VanityPatterns patterns =
                forContract(c.prefixes, c.suffixes, c.anywhere, c.caseSensitive, c.nonce);
            Found found = search(patterns, 12);
            ASSERT_FALSE(found.error) << found.error.message;
            ASSERT_EQ(found.addresses.size(), 12u);
            for (std::size_t i = 0; i < found.keys.size(); ++i) {
                WalletResult derived = walletFromPrivateKeyText(found.keys[i]);
                ASSERT_FALSE(derived.error);
                EXPECT_EQ(derived.wallet.address, found.addresses[i]);
                std::string contract;
                ASSERT_TRUE(contractAddressText(found.addresses[i], c.nonce, contract));
                EXPECT_TRUE(addressMatches(patterns, contract.c_str() + 2)) << contract;
            }
        }
    }
    ASSERT_TRUE(forceKeccakLanes(inUse));
}

// With the hook on, the lanes report a wrong contract address. The search has to notice this
// before the sink sees the wallet, hence the empty list beside the error. The hook goes off before
// the assertions, because a failing ASSERT returns at once and would leave it on for later tests.
TEST(SearchVanity, AContractAddressTheLanesGotWrongStopsTheSearch) {
    VanityPatterns patterns = forContract({"a"}, {}, {}, false, 0);
    vanity::testing::laneContractsWrong(true);
    Found found = search(patterns, 5);
    vanity::testing::laneContractsWrong(false);
    ASSERT_TRUE(found.error);
    EXPECT_NE(found.error.message.find("does not create the contract address"), std::string::npos)
        << found.error.message;
    EXPECT_TRUE(found.addresses.empty());
}

TEST(SearchVanity, CountZeroFindsNothing) {
    VanityPatterns patterns = parsed({"a"}, {});
    Found found = search(patterns, 0);
    EXPECT_FALSE(found.error);
    EXPECT_TRUE(found.addresses.empty());
}

// One worker or many, a count below the number of workers or above a chunk.
TEST(SearchVanity, AnyCountOnAnyNumberOfWorkers) {
    VanityPatterns patterns = parsed({"0"}, {});
    for (auto [count, workers] :
         {std::pair<std::uint64_t, unsigned>{1, 4}, {3, 1}, {kWalletChunkSize * 2 + 5, 3}}) {
        Found found = search(patterns, count, workers);
        ASSERT_FALSE(found.error) << found.error.message;
        // Exactly the count, even when several workers find a wallet at the same moment.
        EXPECT_EQ(found.addresses.size(), count);
        std::vector<std::string> keys = found.keys;
        std::sort(keys.begin(), keys.end());
        // Sorting puts equal keys side by side, so finding no equal neighbours proves that no key
        // was handed out twice.
        EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    }
}

// 256-bit big-endian arithmetic, enough to tell a small offset.
Bytes32 difference(const Bytes32& larger, const Bytes32& smaller) {
    Bytes32 out;
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        // Byte 31 is the least significant, so the borrow moves towards index 0. For 0x00 - 0x01
        // the value is -1, which stores 0xFF and borrows 1 from the next byte. A borrow left after
        // index 0 is dropped, so `larger` must not be below `smaller`.
        int value = larger[i] - smaller[i] - borrow;
        borrow = value < 0;
        out[i] = static_cast<std::uint8_t>(value & 0xFF);
    }
    return out;
}

// A walk kept after a find would give wallets a few keys apart (or a few apart after negation or
// the endomorphism): every form of every key is far from every other.
TEST(SearchVanity, NoTwoWalletsAreRelatedByASmallOffset) {
    VanityPatterns patterns = parsed({"0"}, {});
    Found found = search(patterns, 400, 2);
    ASSERT_FALSE(found.error) << found.error.message;
    std::vector<std::pair<Bytes32, std::size_t>> forms;  // every form, and its wallet
    for (std::size_t i = 0; i < found.keys.size(); ++i) {
        Bytes32 key;
        ASSERT_TRUE(privateKeyFromText(found.keys[i], key.data()));
        for (int form = 0; form < kWalkForms; ++form) {
            Bytes32 image;
            ASSERT_TRUE(walkKey(key.data(), 0, form, image.data()));
            forms.emplace_back(image, i);
        }
    }
    // Arrays compare from index 0, the most significant byte, so this is numeric order. The two
    // closest keys are then neighbours, which lets one pass stand for comparing every pair, and
    // each gap is taken larger minus smaller as difference needs.
    std::sort(forms.begin(), forms.end());
    for (std::size_t i = 1; i < forms.size(); ++i) {
        Bytes32 gap = difference(forms[i].first, forms[i - 1].first);
        // Below 2^64 would be a relation no random draw makes (the chance is about 2^-180).
        bool small = std::all_of(gap.begin(), gap.begin() + 24, [](std::uint8_t b) { return !b; });
        EXPECT_FALSE(small) << "wallets " << forms[i - 1].second << " and " << forms[i].second;
    }
}

TEST(SearchVanity, StopEndsTheSearchAndHandsOverWhatWasFound) {
    // Twelve hex digits fit one address in 2^48, so only the stop can end this search.
    VanityPatterns hard = parsed({"0123456789ab"}, {});
    Found nothing = search(hard, 5, 0, [] { return true; });
    EXPECT_FALSE(nothing.error);
    EXPECT_TRUE(nothing.outcome.stopped);
    EXPECT_EQ(nothing.outcome.found, 0u);

    // Stopped once some are found: those come whole, and the search ends short of its count.
    VanityPatterns easy = parsed({"00"}, {});
    std::size_t seen = 0;
    Found some;
    VanitySearch request;
    request.patterns = &easy;
    request.count = 1000000;
    // `seen` is shared with the sink and is not atomic, which relies on searchVanity not running
    // the two callbacks at the same time.
    request.stop = [&] { return seen >= 3; };
    some.error = searchVanity(
        request,
        [&](std::span<const WalletText> chunk) {
            for (const WalletText& wallet : chunk) {
                WalletResult derived =
                    walletFromPrivateKeyText({wallet.privateKey, sizeof wallet.privateKey});
                EXPECT_EQ(derived.wallet.address,
                          std::string(wallet.address, sizeof wallet.address));
            }
            seen += chunk.size();
            return noError();
        },
        some.outcome);
    EXPECT_FALSE(some.error);
    EXPECT_TRUE(some.outcome.stopped);
    // The outcome counts just the wallets that reached the sink, so a caller can rely on it after
    // a stop.
    EXPECT_EQ(some.outcome.found, seen);
    EXPECT_GE(seen, 3u);
    EXPECT_LT(seen, 1000000u);
}

TEST(SearchVanity, AKeyThatDoesNotDeriveItsAddressStopsTheSearch) {
    VanityPatterns patterns = parsed({"a"}, {});
    // Without a nonce the patterns apply to the wallet's own address, so this exercises the check
    // of key against address. As with the contract hook, it is switched off before any assertion
    // can return.
    vanity::testing::rebuildWrongKeys(true);
    Found found = search(patterns, 5);
    vanity::testing::rebuildWrongKeys(false);
    ASSERT_TRUE(found.error);
    EXPECT_NE(found.error.message.find("does not derive the address"), std::string::npos)
        << found.error.message;
    EXPECT_TRUE(found.addresses.empty());
}

TEST(SearchVanity, TheSinksErrorStopsTheSearch) {
    VanityPatterns patterns = parsed({"a"}, {});
    VanitySearch request;
    request.patterns = &patterns;
    request.count = 100000;
    VanityOutcome outcome;
    int calls = 0;
    Error error = searchVanity(
        request,
        [&](std::span<const WalletText>) {
            ++calls;
            return makeError("disk full");
        },
        outcome);
    EXPECT_EQ(error.message, "disk full");
    // After its first error the sink is not called again, even if workers have more wallets ready.
    EXPECT_EQ(calls, 1);
}

// An exception from the sink must not end the process with the workers still running.
TEST(SearchVanity, AnExceptionOfTheSinkStopsTheSearchAsAnError) {
    VanityPatterns patterns = parsed({"a"}, {});
    VanitySearch request;
    request.patterns = &patterns;
    request.count = 100000;
    VanityOutcome outcome;
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not convert to the sink's Error.
    Error error = searchVanity(
        request, [&](std::span<const WalletText>) -> Error { throw std::bad_alloc(); }, outcome);
    EXPECT_EQ(error.message, "out of memory");
}

}  // namespace
