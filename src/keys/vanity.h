// The vanity search: wallets whose addresses match a pattern, found by walking the curve from fresh
// random keys on every hardware thread, and each proven through the ordinary derivation before it
// is handed on.
#pragma once

#include <cstdint>
#include <functional>

#include "error.h"
#include "vanity_pattern.h"
#include "wallets.h"

// Candidate keys per start point of a walk batch: the point, its two endomorphism images, and the
// negations of the three.
inline constexpr int kWalkForms = 6;

// The key of form `form` (0 to kWalkForms - 1, as curve_walk.h orders them) of the walk point
// `offset` steps past the start key `start`: with t = start + offset, t, lambda t, lambda^2 t,
// then -t, -lambda t, -lambda^2 t (mod n). 32 big-endian bytes each. False, with `key` wiped,
// should the result be no valid secret.
[[nodiscard]] bool walkKey(const std::uint8_t* start, std::uint64_t offset, int form,
                           std::uint8_t* key);

struct VanitySearch {
    const VanityPatterns* patterns = nullptr;
    std::uint64_t count = 0;
    // 0: one per hardware thread, whatever the count.
    unsigned workers = 0;
    // Asked on the calling thread about ten times a second: true ends the search, and the wallets
    // found until then are still handed to the sink.
    std::function<bool()> stop;
    // Told on the calling thread about ten times a second: wallets found and addresses tried.
    std::function<void(std::uint64_t found, std::uint64_t tried)> progress;
};

struct VanityOutcome {
    std::uint64_t found = 0;  // handed to the sink
    std::uint64_t tried = 0;  // addresses compared with the patterns
    double seconds = 0;
    bool stopped = false;  // `stop` ended it before `count` were found
};

// Finds `search.count` wallets that match and hands them to `sink` in chunks of at most
// kWalletChunkSize, on the calling thread, each chunk wiped once the sink returns. Every worker
// walks from a fresh key and is dropped after its first match, so no two wallets are related.
// A found key whose address, derived again the ordinary way, differs from the walk's stops the
// search with an error, as does, with a nonce, a contract address made again by the plain path
// that differs from the lanes'; so does a failing random source, or an error of the sink.
[[nodiscard]] Error searchVanity(const VanitySearch& search, const WalletSink& sink,
                                 VanityOutcome& outcome);

namespace vanity::testing {

// Makes every rebuilt key that of the walk's next point, as a fault in the walk or in its keys
// would: each found wallet must then stop the search. False puts things right again.
void rebuildWrongKeys(bool wrong);

// Makes every contract address that the lanes give differ, in its last digit, from the one the
// plain path makes again, as a fault in the second Keccak would: each found wallet must then stop
// the search. False puts things right again.
void laneContractsWrong(bool wrong);

}  // namespace vanity::testing
