#include "wallets.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

// Runs `attempt` until it succeeds or has failed kMaxRandomFailures times in a row.
template <typename Attempt>
Error withRetries(Attempt attempt) {
    Error last;
    for (int failures = 0; failures < kMaxRandomFailures; ++failures) {
        last = attempt();
        if (!last) return last;
    }
    return wrapError("failed to generate private key", last);
}

// What one worker keeps between chunks: its own randomized context and its random-byte buffer.
struct Worker {
    CurveContext context;
    std::vector<std::uint8_t> keys = std::vector<std::uint8_t>(32 * kWalletChunkSize);

    ~Worker() { platform::secureWipe(keys.data(), keys.size()); }
};

Error startWorker(Worker& worker) {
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
            if (error) break;
        }
        if (error) break;
    }
    platform::secureWipe(keys.data(), keys.size());
    return error;
}

std::size_t chunkLength(std::size_t chunk, std::size_t total) {
    return std::min(kWalletChunkSize, total - chunk * kWalletChunkSize);
}

void wipeChunk(std::span<WalletText> chunk) {
    platform::secureWipe(chunk.data(), chunk.size_bytes());
}

// One worker on the calling thread: no hand-over at all.
Error makeAlone(std::size_t total, std::size_t chunks, const WalletSink& sink) {
    Worker worker;
    Error error = startWorker(worker);
    if (error) return error;
    std::vector<WalletText> buffer(kWalletChunkSize);
    for (std::size_t chunk = 0; chunk < chunks && !error; ++chunk) {
        std::span<WalletText> out(buffer.data(), chunkLength(chunk, total));
        error = makeChunk(worker, out);
        if (!error) error = sink(out);
        wipeChunk(out);
    }
    return error;
}

// Workers claim chunks in order; the calling thread hands finished chunks to the sink in the same
// order. A worker may run at most `window` chunks ahead of the sink, so memory stays bounded
// whatever the batch size, and chunk c always has slot c % window to itself.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t total = 0;
    std::size_t chunks = 0;
    std::size_t window = 0;
    std::size_t nextChunk = 0;
    std::size_t handedOn = 0;
    std::vector<std::vector<WalletText>> slots;
    std::vector<bool> ready;
    bool stopped = false;
    Error error;
};

void stopWith(Shared& shared, const Error& error) {
    std::lock_guard lock(shared.mutex);
    if (!shared.stopped) {
        shared.stopped = true;
        shared.error = error;
    }
    shared.changed.notify_all();
}

void runWorker(Shared& shared) {
    Worker worker;
    Error error = startWorker(worker);
    if (error) return stopWith(shared, error);
    for (;;) {
        std::size_t chunk;
        {
            std::unique_lock lock(shared.mutex);
            shared.changed.wait(lock, [&] {
                return shared.stopped || shared.nextChunk >= shared.chunks ||
                       shared.nextChunk < shared.handedOn + shared.window;
            });
            if (shared.stopped || shared.nextChunk >= shared.chunks) return;
            chunk = shared.nextChunk++;
        }
        std::vector<WalletText>& slot = shared.slots[chunk % shared.window];
        error = makeChunk(worker, {slot.data(), chunkLength(chunk, shared.total)});
        if (error) return stopWith(shared, error);
        std::lock_guard lock(shared.mutex);
        shared.ready[chunk % shared.window] = true;
        shared.changed.notify_all();
    }
}

Error makeTogether(std::size_t total, std::size_t chunks, unsigned workers,
                   const WalletSink& sink) {
    Shared shared;
    shared.total = total;
    shared.chunks = chunks;
    shared.window = 2 * static_cast<std::size_t>(workers);
    shared.slots.assign(shared.window, std::vector<WalletText>(kWalletChunkSize));
    shared.ready.assign(shared.window, false);

    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i) threads.emplace_back(runWorker, std::ref(shared));

    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        std::size_t slot = chunk % shared.window;
        {
            std::unique_lock lock(shared.mutex);
            shared.changed.wait(lock, [&] { return shared.stopped || shared.ready[slot]; });
            if (shared.stopped) break;
        }
        std::span<WalletText> out(shared.slots[slot].data(), chunkLength(chunk, total));
        Error error = sink(out);
        wipeChunk(out);
        if (error) {
            stopWith(shared, error);
            break;
        }
        std::lock_guard lock(shared.mutex);
        shared.ready[slot] = false;
        ++shared.handedOn;
        shared.changed.notify_all();
    }
    for (std::thread& thread : threads) thread.join();
    for (std::vector<WalletText>& slot : shared.slots) wipeChunk(slot);
    return shared.error;
}

}  // namespace

Error createSubWallets(std::int32_t numberOfWallets, const WalletSink& sink, unsigned workers) {
    if (numberOfWallets <= 0) return noError();
    std::size_t total = static_cast<std::size_t>(numberOfWallets);
    std::size_t chunks = (total + kWalletChunkSize - 1) / kWalletChunkSize;
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    workers = static_cast<unsigned>(std::min<std::size_t>(workers, chunks));
    if (workers == 1) return makeAlone(total, chunks, sink);
    return makeTogether(total, chunks, workers, sink);
}
