/*
 * Makes wallets from random keys on several workers and passes them to a sink chunk by chunk.
 * makeBatch divides the total into chunks, lends each a slot of one shared buffer and leaves the
 * running to runChunks; its work step fills a slot through the given maker, its finish step calls
 * the sink and wipes the slot. createSubWallets supplies a maker that keeps one Worker per worker
 * number, so contexts and key buffers are not shared.
 */
#include "wallets.h"

#include <algorithm>
#include <vector>

#include "platform.h"
#include "secret.h"
#include "workers.h"

namespace {

// Runs `attempt` until it succeeds or has failed kMaxRandomFailures times in a row.
template <typename Attempt>
Error withRetries(Attempt attempt) {
    Error last;
    // The count starts afresh in every call, so failures of separate reads never add up. Only the
    // last error is reported.
    for (int failures = 0; failures < kMaxRandomFailures; ++failures) {
        last = attempt();
        if (!last) return last;
    }
    return wrapError("failed to generate private key", last);
}

// What one worker keeps between chunks: its own randomized context, made on its first chunk, and
// its buffer of random bytes.
struct Worker {
    CurveContext context;
    SecretBuffer<std::uint8_t> keys;
};

Error startWorker(Worker& worker) {
    worker.keys = SecretBuffer<std::uint8_t>(32 * kWalletChunkSize);
    if (!worker.keys.ok(32 * kWalletChunkSize)) return makeError("out of memory");
    return withRetries([&] {
        CurveContextResult made = newCurveContext();
        worker.context = std::move(made.context);
        return made.error;
    });
}

// Fills `out` with fresh wallets. The random bytes of the whole chunk come in one read; a draw that
// is not a valid secret (about 2^-128 of them) is replaced by 32 new bytes.
Error makeChunk(Worker& worker, std::span<WalletText> out) {
    std::span<std::uint8_t> keys(worker.keys.data(), 32 * out.size());
    Error error = withRetries([&] { return platform::secureRandom(keys); });
    if (error) return error;
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::uint8_t* key = keys.data() + 32 * i;
        while (!deriveWalletText(worker.context.get(), key, out[i].address, out[i].privateKey)) {
            error = withRetries([&] { return platform::secureRandom({key, 32}); });
            // Leaves by break, not return, so that the wipe after the loops still runs; the test
            // below carries the break out of the outer loop.
            if (error) break;
        }
        if (error) break;
    }
    platform::secureWipe(keys.data(), keys.size());
    return error;
}

}  // namespace

unsigned batchWorkers(std::size_t total, unsigned workers) {
    if (workers == 0) workers = hardwareWorkers();
    // Rounds up: if a chunk held 100 wallets, 250 would make 3 chunks, and 8 workers would be cut
    // to 3. A total of 0 still gives one worker.
    std::size_t chunks = (total + kWalletChunkSize - 1) / kWalletChunkSize;
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(workers, chunks)));
}

Error makeBatch(std::size_t total, unsigned workers, const ChunkMaker& make,
                const WalletSink& sink) {
    ChunkPipeline pipeline;
    pipeline.chunks = (total + kWalletChunkSize - 1) / kWalletChunkSize;
    workers = batchWorkers(total, workers);
    pipeline.slots = slotsFor(workers);
    SecretBuffer<WalletText> slots(pipeline.slots * kWalletChunkSize);
    if (!slots.ok(pipeline.slots * kWalletChunkSize)) return makeError("out of memory");

    auto chunkOf = [&](std::size_t chunk, std::size_t slot) {
        // The slot decides the place and the chunk the length, as the last chunk may be short.
        // `chunk` must be below pipeline.chunks, or the unsigned subtraction wraps.
        std::size_t length = std::min(kWalletChunkSize, total - chunk * kWalletChunkSize);
        return std::span<WalletText>(slots.data() + slot * kWalletChunkSize, length);
    };
    pipeline.work = [&](unsigned worker, std::size_t chunk, std::size_t slot) {
        return make(worker, chunk * kWalletChunkSize, chunkOf(chunk, slot));
    };
    pipeline.finish = [&](std::size_t chunk, std::size_t slot) {
        std::span<WalletText> out = chunkOf(chunk, slot);
        // The sink must copy what it keeps: the slot is wiped right after, also when the sink
        // fails.
        Error error = sink(out);
        platform::secureWipe(out.data(), out.size_bytes());
        return error;
    };
    return runChunks(pipeline, workers);
}

Error createSubWallets(std::int32_t numberOfWallets, const WalletSink& sink, unsigned workers) {
    // Must come before the cast, which would turn a negative number into a huge total.
    if (numberOfWallets <= 0) return noError();
    std::size_t total = static_cast<std::size_t>(numberOfWallets);
    // Settled here to size the pool. makeBatch applies batchWorkers again, which leaves the number
    // unchanged, so every worker index has its entry.
    workers = batchWorkers(total, workers);
    std::vector<Worker> pool(workers);
    return makeBatch(
        total, workers,
        [&](unsigned worker, std::size_t, std::span<WalletText> chunk) {
            Worker& mine = pool[worker];
            if (!mine.context) {
                Error error = startWorker(mine);
                if (error) return error;
            }
            return makeChunk(mine, chunk);
        },
        sink);
}
