#include "vanity.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "contract_address.h"
#include "curve_walk.h"
#include "keccak_lanes.h"
#include "platform.h"
#include "secret.h"
#include "workers.h"

static_assert(kWalkForms == QUILLMERE_WALK_FORMS);

namespace {

// The endomorphism's scalar: lambda * (x, y) = (beta * x, y).
constexpr std::uint8_t kLambda[32] = {
    0x53, 0x63, 0xad, 0x4c, 0xc0, 0x5c, 0x30, 0xe0, 0xa5, 0x26, 0x1c, 0x02, 0x88, 0x12, 0x64, 0x5a,
    0x12, 0x2e, 0x22, 0xea, 0x20, 0x81, 0x66, 0x78, 0xdf, 0x02, 0x96, 0x7c, 0x1b, 0x23, 0xbd, 0x72};

// Points hashed per call: 8 points of 6 forms each, a whole number of the widest Keccak's lanes.
constexpr std::size_t kPointsPerGroup = 8;
constexpr std::size_t kInputsPerGroup = kPointsPerGroup * kWalkForms;

// Found wallets waiting for the calling thread; a worker that finds the room full waits.
constexpr std::size_t kFoundSlots = kWalletChunkSize;

std::atomic<bool> wrongKeys{false};
std::atomic<bool> wrongContracts{false};

struct WalkDeleter {
    void operator()(quillmere_walk* walk) const { quillmere_walk_destroy(walk); }
};
using Walk = std::unique_ptr<quillmere_walk, WalkDeleter>;

struct Shared {
    const VanitySearch& search;
    std::mutex mutex;
    std::condition_variable changed;  // to the calling thread: found, finished, failed
    std::condition_variable room;     // to the workers: the found slots were emptied, or stop
    SecretBuffer<WalletText> found{kFoundSlots};
    std::size_t waiting = 0;  // in `found`
    std::uint64_t taken = 0;  // wallets accepted, of search.count
    unsigned running = 0;     // workers not yet ended
    bool stopping = false;
    Error error;
    std::atomic<bool> stop{false};  // `stopping`, for the workers' loops to read without the lock
    std::atomic<std::uint64_t> tried{0};

    explicit Shared(const VanitySearch& s) : search(s) {}

    void fail(const Error& cause) {
        std::lock_guard lock(mutex);
        if (!error) error = cause;
        stopping = true;
        stop.store(true);
        changed.notify_all();
        room.notify_all();
    }
    // Hands a found wallet over; false once the search needs no more.
    bool deliver(const WalletText& wallet) {
        std::unique_lock lock(mutex);
        room.wait(lock, [&] { return stopping || waiting < kFoundSlots; });
        if (stopping) return false;
        platform::secureCopy(&found[waiting++], &wallet, sizeof wallet);
        if (++taken == search.count) {
            stopping = true;
            stop.store(true);
        }
        changed.notify_all();
        return true;
    }
};

std::string lowerHex(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(2 * size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return text;
}

bool sameDigits(const char* address, const std::string& lower) {
    for (std::size_t i = 0; i < lower.size(); ++i) {
        char c = address[i];
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

struct Worker {
    CurveContext context;
    Walk walk;
    SecretBuffer<std::uint8_t> start{32};
    SecretBuffer<std::uint8_t> key{32};
    SecretBuffer<WalletText> wallet{1};
    std::array<std::array<std::uint8_t, 64>, kInputsPerGroup> inputs{};
    std::array<Hash256, kInputsPerGroup> hashes{};
    // With a nonce: the lists [account, nonce], the same but for the accounts, and their digests.
    std::array<PaddedShort, kInputsPerGroup> creates{};
    std::array<Hash256, kInputsPerGroup> contracts{};
};

void prepareCreates(Worker& worker, std::uint32_t nonce) {
    std::uint8_t message[kCreateMessageMax];
    const std::uint8_t noAccount[20] = {};
    std::size_t length = createMessage(noAccount, nonce, message);
    worker.creates.fill(padShortMessage({message, length}));
}

// A candidate that matched the digits: its key rebuilt from the start key, its address derived
// again through the ordinary path and, with a nonce, its contract's address made again from that
// by the plain RLP and Keccak. Gives whether it is a wallet to keep (case-sensitive patterns may
// still refuse it), or an error when the two derivations disagree.
Error prove(Worker& worker, const VanityPatterns& patterns, std::uint64_t offset, int form,
            const std::uint8_t* account, const std::uint8_t* contractFromLanes, bool& keep) {
    keep = false;
    WalletText& wallet = worker.wallet[0];
    if (wrongKeys.load(std::memory_order_relaxed)) ++offset;
    if (!walkKey(worker.start.data(), offset, form, worker.key.data()) ||
        !deriveWalletText(worker.context.get(), worker.key.data(), wallet.address,
                          wallet.privateKey)) {
        platform::secureWipe(worker.key.data(), 32);
        return makeError("a key found by the vanity search is not a valid secret");
    }
    platform::secureWipe(worker.key.data(), 32);
    if (!sameDigits(wallet.address + 2, lowerHex(account, 20))) {
        platform::secureWipe(&wallet, sizeof wallet);
        return makeError(
            "a key found by the vanity search does not derive the address its walk gave");
    }
    const char* matched = wallet.address + 2;
    std::string contract;
    if (patterns.nonce) {
        // The contract's address again, from the address just derived, by the plain path.
        std::uint8_t fromLanes[20];
        std::memcpy(fromLanes, contractFromLanes, 20);
        if (wrongContracts.load(std::memory_order_relaxed)) fromLanes[19] ^= 0x01;
        if (!contractAddressText(std::string_view(wallet.address, kAddressTextLength),
                                 *patterns.nonce, contract) ||
            !sameDigits(contract.c_str() + 2, lowerHex(fromLanes, 20))) {
            platform::secureWipe(&wallet, sizeof wallet);
            return makeError(
                "a wallet found by the vanity search does not create the contract address its "
                "search gave");
        }
        matched = contract.c_str() + 2;
    }
    keep = addressMatches(patterns, matched);
    if (!keep) platform::secureWipe(&wallet, sizeof wallet);
    return noError();
}

// Walks from one fresh key until it finds a wallet (`delivered` says whether the search took it)
// or the search stops.
Error walkOnce(Worker& worker, Shared& shared, bool& delivered) {
    delivered = false;
    const VanityPatterns& patterns = *shared.search.patterns;
    const bool contract = patterns.nonce.has_value();
    Error error = drawPrivateKey(worker.context.get(), worker.start.data());
    if (error) return error;
    secp256k1_pubkey publicKey;
    std::uint8_t serialized[65];
    std::size_t length = sizeof serialized;
    if (!secp256k1_ec_pubkey_create(worker.context.get(), &publicKey, worker.start.data()) ||
        !secp256k1_ec_pubkey_serialize(worker.context.get(), serialized, &length, &publicKey,
                                       SECP256K1_EC_UNCOMPRESSED) ||
        !quillmere_walk_start(worker.walk.get(), serialized)) {
        return makeError("the vanity search cannot start its walk");
    }
    std::uint8_t* inputs = worker.inputs[0].data();
    for (std::uint64_t batch = 0; !shared.stop.load(std::memory_order_relaxed); ++batch) {
        // A batch that meets the point at infinity (about 2^-246 of them): a fresh start.
        if (!quillmere_walk_next(worker.walk.get())) return noError();
        for (std::size_t first = 0; first < QUILLMERE_WALK_BATCH; first += kPointsPerGroup) {
            std::size_t points = std::min(kPointsPerGroup, QUILLMERE_WALK_BATCH - first);
            std::size_t count = points * kWalkForms;
            quillmere_walk_inputs(worker.walk.get(), first, points, inputs);
            keccak256Of64({worker.inputs.data(), count}, {worker.hashes.data(), count});
            if (contract) {
                // The second Keccak, in as many lanes as the first.
                for (std::size_t i = 0; i < count; ++i) {
                    std::memcpy(worker.creates[i].data() + kCreateMessageAccountAt,
                                worker.hashes[i].data() + 12, 20);
                }
                keccak256OfShort({worker.creates.data(), count}, {worker.contracts.data(), count});
            }
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint8_t* account = worker.hashes[i].data() + 12;
                const std::uint8_t* candidate =
                    contract ? worker.contracts[i].data() + 12 : account;
                if (!accountMatches(patterns, candidate)) continue;
                std::uint64_t offset = batch * QUILLMERE_WALK_BATCH + first + i / kWalkForms;
                bool keep = false;
                error = prove(worker, patterns, offset, static_cast<int>(i % kWalkForms), account,
                              candidate, keep);
                if (error) return error;
                if (!keep) continue;
                shared.tried.fetch_add(first * kWalkForms + i + 1, std::memory_order_relaxed);
                delivered = shared.deliver(worker.wallet[0]);
                platform::secureWipe(&worker.wallet[0], sizeof(WalletText));
                return noError();
            }
        }
        shared.tried.fetch_add(QUILLMERE_WALK_BATCH * kWalkForms, std::memory_order_relaxed);
    }
    return noError();
}

void runWorker(Shared& shared) {
    Error error;
    try {
        Worker worker;
        if (!worker.start.ok(32) || !worker.key.ok(32) || !worker.wallet.ok(1)) {
            error = makeError("out of memory");
        }
        worker.walk.reset(quillmere_walk_create());
        if (!error && !worker.walk) error = makeError("out of memory");
        if (!error) {
            CurveContextResult made = newCurveContext();
            error = made.error;
            worker.context = std::move(made.context);
        }
        if (!error && shared.search.patterns->nonce) {
            prepareCreates(worker, *shared.search.patterns->nonce);
        }
        // One wallet per start: after a find the walk is dropped, and the next begins afresh.
        while (!error && !shared.stop.load()) {
            bool delivered = false;
            error = walkOnce(worker, shared, delivered);
        }
    } catch (...) {
        error = errorFromCurrentException();
    }
    if (error) shared.fail(error);
    std::lock_guard lock(shared.mutex);
    --shared.running;
    shared.changed.notify_all();
}

}  // namespace

bool walkKey(const std::uint8_t* start, std::uint64_t offset, int form, std::uint8_t* key) {
    std::uint8_t tweak[32] = {};
    for (int i = 0; i < 8; ++i) tweak[31 - i] = static_cast<std::uint8_t>(offset >> (8 * i));
    std::memcpy(key, start, 32);
    bool ok = secp256k1_ec_seckey_tweak_add(secp256k1_context_static, key, tweak) == 1;
    for (int i = 0; ok && i < form % 3; ++i) {
        ok = secp256k1_ec_seckey_tweak_mul(secp256k1_context_static, key, kLambda) == 1;
    }
    if (ok && form >= 3) ok = secp256k1_ec_seckey_negate(secp256k1_context_static, key) == 1;
    if (!ok) platform::secureWipe(key, 32);
    return ok;
}

Error searchVanity(const VanitySearch& search, const WalletSink& sink, VanityOutcome& outcome) {
    outcome = {};
    if (search.count == 0) return noError();
    auto began = std::chrono::steady_clock::now();
    Shared shared(search);
    SecretBuffer<WalletText> chunk(kFoundSlots);
    if (!shared.found.ok(kFoundSlots) || !chunk.ok(kFoundSlots)) return makeError("out of memory");

    unsigned wanted = search.workers == 0 ? hardwareWorkers() : search.workers;
    std::vector<std::thread> threads;
    threads.reserve(wanted);
    for (unsigned i = 0; i < wanted; ++i) {
        {
            std::lock_guard lock(shared.mutex);
            ++shared.running;
        }
        try {
            threads.emplace_back([&shared] { runWorker(shared); });
        } catch (...) {
            // The threads that did start do the work.
            std::lock_guard lock(shared.mutex);
            --shared.running;
            break;
        }
    }

    Error error;
    if (threads.empty()) error = makeError("cannot start a worker thread");
    std::uint64_t handed = 0;
    for (bool ended = threads.empty(); !ended;) {
        std::size_t got = 0;
        {
            std::unique_lock lock(shared.mutex);
            shared.changed.wait_for(lock, std::chrono::milliseconds(100), [&] {
                return shared.waiting > 0 || (shared.stopping && shared.running == 0);
            });
            got = shared.waiting;
            if (got > 0) {
                platform::secureCopy(chunk.data(), shared.found.data(), got * sizeof(WalletText));
                platform::secureWipe(shared.found.data(), got * sizeof(WalletText));
                shared.waiting = 0;
                shared.room.notify_all();
            }
            ended = shared.stopping && shared.running == 0 && got == 0;
        }
        // Nothing may leave this loop as an exception while workers run: the error stops them.
        try {
            // Once the sink has failed, what the workers found before they stopped is not handed
            // to it again: it is wiped with the rest.
            if (got > 0 && !error) {
                Error sinkError = sink({chunk.data(), got});
                handed += got;
                if (sinkError) {
                    error = sinkError;
                    shared.fail(sinkError);
                }
            }
            platform::secureWipe(chunk.data(), got * sizeof(WalletText));
            if (search.progress) search.progress(handed, shared.tried.load());
            if (!outcome.stopped && search.stop && handed < search.count && search.stop()) {
                outcome.stopped = true;
                std::lock_guard lock(shared.mutex);
                shared.stopping = true;
                shared.stop.store(true);
                shared.room.notify_all();
            }
        } catch (...) {
            platform::secureWipe(chunk.data(), got * sizeof(WalletText));
            if (!error) error = errorFromCurrentException();
            shared.fail(error);
        }
    }
    for (std::thread& thread : threads) thread.join();
    if (!error) error = shared.error;
    outcome.found = handed;
    outcome.tried = shared.tried.load();
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!outcome.stopped) outcome.stopped = handed < search.count && !error;
    return error;
}

void vanity::testing::rebuildWrongKeys(bool wrong) { wrongKeys.store(wrong); }

void vanity::testing::laneContractsWrong(bool wrong) { wrongContracts.store(wrong); }
