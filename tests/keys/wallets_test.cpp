/*
 * Checks that createSubWallets delivers whole batches, in order, whatever the number of workers,
 * and that it ends cleanly when the random source, the sink or thread creation fails. A
 * SourceScope swaps the random source for one of the functions below, which count their requests
 * in `calls`, and collectInto records what the sink receives. expectWholeBatch then derives each
 * address again from its key.
 */
#include "wallets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "platform.h"
#include "system_random.h"
#include "testing.h"
#include "workers.h"

namespace {

// The first two lists grow by one entry per wallet and share their index; chunkSizes grows by one
// per call of the sink.
struct Collected {
    std::vector<std::string> addresses;
    std::vector<std::string> privateKeys;
    std::vector<std::size_t> chunkSizes;
};

// The sink holds a reference, so `collected` must outlive it. It takes no lock and relies on
// chunks being handed over one at a time.
WalletSink collectInto(Collected& collected) {
    return [&collected](std::span<const WalletText> chunk) {
        collected.chunkSizes.push_back(chunk.size());
        for (const WalletText& wallet : chunk) {
            collected.addresses.emplace_back(wallet.address, sizeof wallet.address);
            collected.privateKeys.emplace_back(wallet.privateKey, sizeof wallet.privateKey);
        }
        return noError();
    };
}

// Random sources for the seam. They may be called from several workers at once.
std::atomic<int> calls{0};
// Only failFirstFew uses this. SourceScope does not reset it, so a test sets it itself.
std::atomic<int> failuresLeft{0};

Error countingSource(std::span<std::uint8_t> out) {
    ++calls;
    return platform::systemRandom(out);
}

Error failFirstFew(std::span<std::uint8_t> out) {
    ++calls;
    // fetch_sub returns the value from before the subtraction: starting at 2, the calls see 2, 1
    // and 0, so two fail and the third succeeds. Later calls see negative numbers and succeed too.
    if (failuresLeft.fetch_sub(1) > 0) return makeError("getrandom: temporarily out of luck");
    return platform::systemRandom(out);
}

Error failEveryThird(std::span<std::uint8_t> out) {
    // The increment gives each call its own number, so one call in three fails over all workers
    // together, not one in three for each worker.
    if (++calls % 3 == 0) return makeError("getrandom: hiccup");
    return platform::systemRandom(out);
}

Error alwaysFail(std::span<std::uint8_t>) {
    ++calls;
    return makeError("getrandom: Function not implemented");
}

// Puts a random source in place for one test and the system's back afterwards.
struct SourceScope {
    explicit SourceScope(platform::testing::RandomSource source) {
        // Zeroed before the source goes in, so the count covers this test alone.
        calls = 0;
        platform::testing::replaceRandomSource(source);
    }
    // Being a destructor, it also runs when a failing ASSERT leaves the test early, so no later
    // test inherits the broken source.
    ~SourceScope() { platform::testing::replaceRandomSource(nullptr); }
};

// A failing ASSERT in here returns only from this helper; the calling test goes on.
void expectWholeBatch(const Collected& collected, std::size_t count) {
    ASSERT_EQ(collected.addresses.size(), count);
    ASSERT_EQ(collected.privateKeys.size(), count);
    std::set<std::string> distinct(collected.privateKeys.begin(), collected.privateKeys.end());
    EXPECT_EQ(distinct.size(), count);
    // Line i of one list belongs to the same wallet as line i of the other.
    for (std::size_t i = 0; i < count; ++i) {
        WalletResult derived = walletFromPrivateKeyText(collected.privateKeys[i]);
        ASSERT_FALSE(derived.error) << derived.error.message;
        ASSERT_EQ(derived.wallet.address, collected.addresses[i]) << "wallet " << i;
    }
}

TEST(CreateSubWallets, NothingForZeroOrLessAndTheSourceIsNotAsked) {
    SourceScope scope(countingSource);
    // The smallest value has no positive counterpart in 32 bits, and turned into an unsigned size
    // it would be a huge count, so it must be caught before any such conversion.
    for (std::int32_t size : {0, -5, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(size);
        Collected collected;
        EXPECT_FALSE(createSubWallets(size, collectInto(collected)));
        EXPECT_TRUE(collected.chunkSizes.empty());
    }
    EXPECT_EQ(calls, 0);
}

TEST(CreateSubWallets, WholeBatchesInOrderForAnyNumberOfWorkers) {
    struct Case {
        std::int32_t count;
        unsigned workers;
    };
    const Case cases[] = {
        {1, 1},
        {3, 0},
        {static_cast<std::int32_t>(kWalletChunkSize), 2},
        {static_cast<std::int32_t>(3 * kWalletChunkSize + 7), 4},
        {static_cast<std::int32_t>(2 * kWalletChunkSize + 1), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " wallets, " << c.workers << " workers");
        Collected collected;
        ASSERT_FALSE(createSubWallets(c.count, collectInto(collected), c.workers));
        expectWholeBatch(collected, static_cast<std::size_t>(c.count));
        // Chunks come whole and in order: only the last may be short.
        for (std::size_t i = 0; i + 1 < collected.chunkSizes.size(); ++i) {
            // With 3 * kWalletChunkSize + 7 wallets this covers the three full chunks and leaves
            // out the last one of 7. Writing the condition as i + 1 < size() also avoids the wrap
            // that size() - 1 has on an empty list.
            EXPECT_EQ(collected.chunkSizes[i], kWalletChunkSize);
        }
    }
}

TEST(CreateSubWallets, ASourceThatFailsNowAndThenStillGivesAWholeBatch) {
    // The checks derive addresses with the system's source back in place.
    Collected everyThird;
    {
        SourceScope scope(failEveryThird);
        ASSERT_FALSE(createSubWallets(3000, collectInto(everyThird), 3));
    }
    expectWholeBatch(everyThird, 3000);
    Collected firstFew;
    {
        SourceScope scope(failFirstFew);
        failuresLeft = kMaxRandomFailures - 1;  // one short of the bound
        // One worker takes the whole run of failures; spread over several, none of them would come
        // near the bound.
        ASSERT_FALSE(createSubWallets(10, collectInto(firstFew), 1));
    }
    expectWholeBatch(firstFew, 10);
}

TEST(CreateSubWallets, ADeadSourceEndsTheBatchAfterTheBound) {
    for (unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(workers);
        SourceScope scope(alwaysFail);
        Collected collected;
        Error error = createSubWallets(5000, collectInto(collected), workers);
        EXPECT_EQ(error.message,
                  "failed to generate private key: getrandom: Function not implemented");
        EXPECT_TRUE(collected.addresses.empty());
        // The exact number holds for one worker only. With four it depends on how far the others
        // got before the batch ended, so just the upper limit is checked for them.
        if (workers == 1) {
            EXPECT_EQ(calls, kMaxRandomFailures);
        }
        // Every worker gives up after its own run of failures; none goes on for ever.
        EXPECT_LE(calls, static_cast<int>(workers) * kMaxRandomFailures);
    }
}

TEST(CreateSubWallets, AnErrorOfTheSinkStopsTheBatchAndComesBackUnchanged) {
    for (unsigned workers : {1u, 2u}) {
        SCOPED_TRACE(workers);
        int chunks = 0;
        Error error = createSubWallets(
            static_cast<std::int32_t>(10 * kWalletChunkSize),
            [&](std::span<const WalletText>) {
                // The first chunk is accepted, so the error arrives in the middle of the batch;
                // the count staying at 2 shows that none of the remaining eight was handed over.
                return ++chunks == 2 ? makeError("write /x/addresses.txt: No space left on device")
                                     : noError();
            },
            workers);
        EXPECT_EQ(error.message, "write /x/addresses.txt: No space left on device");
        EXPECT_EQ(chunks, 2);
    }
}

// A system out of threads leaves the batch to the calling thread; it is still whole.
TEST(CreateSubWallets, AWholeBatchWhenNoWorkerThreadCanStart) {
    // 0 lets no thread start and -1 lifts the limit. It is lifted before the ASSERT, which could
    // otherwise return with the limit still in force.
    workers::testing::limitThreadStarts(0);
    Collected collected;
    Error error = createSubWallets(static_cast<std::int32_t>(3 * kWalletChunkSize + 5),
                                   collectInto(collected), 4);
    workers::testing::limitThreadStarts(-1);
    ASSERT_FALSE(error) << error.message;
    expectWholeBatch(collected, 3 * kWalletChunkSize + 5);
}

}  // namespace
