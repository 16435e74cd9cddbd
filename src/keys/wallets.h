// A batch of wallets, made by as many workers as the machine has hardware threads and handed on in
// chunks, in order, so that a batch of any size flows through constant memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "error.h"
#include "ethereum.h"

// One wallet's two texts, fixed-size so that chunks need no allocation per wallet.
struct WalletText {
    char address[kAddressTextLength];
    char privateKey[kPrivateKeyTextLength];
};

// Receives the batch in generation order, a chunk at a time, on the thread that called
// createSubWallets. The chunk's memory is wiped once the sink returns. An error stops the batch
// and comes back from createSubWallets unchanged.
using WalletSink = std::function<Error(std::span<const WalletText> chunk)>;

// Wallets per chunk.
inline constexpr std::size_t kWalletChunkSize = 1024;
// A random source that fails this many times in a row ends the batch with the last failure.
inline constexpr int kMaxRandomFailures = 8;

// A batch to make: how its wallets are made, and what the report of it says after its count.
struct WalletBatch {
    // Makes `count` wallets and hands them to `sink` as createSubWallets does. Empty: fresh random
    // keys, createSubWallets itself.
    std::function<Error(std::int32_t count, const WalletSink& sink)> make;
    // Such as " (accounts 0 to 999 of the recovery phrase in FILE)"; empty for random keys.
    std::string described;
};

// Fills one chunk of a batch on a worker: `worker` is the worker's number (below the batch's
// workers, one at a time each, so its own state needs no lock), `first` the place in the batch of
// the chunk's first wallet.
using ChunkMaker =
    std::function<Error(unsigned worker, std::size_t first, std::span<WalletText> chunk)>;

// How many workers a batch of `total` wallets runs on: `workers` (0: one per hardware thread), but
// no more than it has chunks.
[[nodiscard]] unsigned batchWorkers(std::size_t total, unsigned workers);

// The pipeline every batch runs on: `total` wallets made a chunk at a time by `make` on
// batchWorkers(total, workers) workers, handed to `sink` in order, each chunk wiped once the sink
// returns. The first error of either stops it and comes back unchanged.
[[nodiscard]] Error makeBatch(std::size_t total, unsigned workers, const ChunkMaker& make,
                              const WalletSink& sink);

// Makes `numberOfWallets` wallets and hands them to `sink`; 0 or less makes none and touches
// neither the random source nor the sink. `workers` 0 means one per hardware thread. A failed draw
// of random bytes is repeated; after kMaxRandomFailures failures in a row the batch stops with
// "failed to generate private key: " and the source's message.
[[nodiscard]] Error createSubWallets(std::int32_t numberOfWallets, const WalletSink& sink,
                                     unsigned workers = 0);
