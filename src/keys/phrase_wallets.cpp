/*
 * Turns a recovery phrase into the wallets of its numbered accounts. accountsOfPhrase comes first
 * and does the costly part once, leaving in a PhraseAccounts the node that the accounts hang from.
 * createPhraseWallets then splits the range into chunks, and makeChunk fills each one by way of
 * accountKey and deriveWalletText. Workers only read the shared PhraseAccounts; contexts and key
 * buffers are kept per worker number, so this code takes no lock.
 */
#include "phrase_wallets.h"

#include <algorithm>
#include <vector>

#include "ethereum.h"
#include "platform.h"
#include "secret.h"
#include "workers.h"

namespace {

// m/44'/60': BIP-44's purpose and Ethereum's coin type (SLIP-44); then the first account, and the
// chain of receiving addresses.
constexpr std::uint32_t kCoinPath[] = {44 | kHardened, 60 | kHardened};
// These steps start below the coin node m/44'/60', not at the master. The first two end at the
// parent of the accounts; the live tail instead follows a step that depends on the account.
constexpr std::uint32_t kStandardPath[] = {0 | kHardened, 0};
constexpr std::uint32_t kLegacyPath[] = {0 | kHardened};
constexpr std::uint32_t kLiveTail[] = {0, 0};

// What one worker keeps between chunks: its own randomized context and its buffer of keys.
struct Worker {
    // Empty until startWorker has succeeded, which is how createPhraseWallets tells a worker that
    // still has to be set up.
    CurveContext context;
    // Room for 32 bytes for each wallet of the largest chunk.
    SecretBuffer<std::uint8_t> keys;
};

// The context is stored last, so a start that fails on either resource leaves the worker marked as
// not started.
Error startWorker(Worker& worker) {
    worker.keys = SecretBuffer<std::uint8_t>(32 * kWalletChunkSize);
    if (!worker.keys.ok(32 * kWalletChunkSize)) return makeError("out of memory");
    CurveContextResult made = newCurveContext();
    if (made.error) return made.error;
    worker.context = std::move(made.context);
    return noError();
}

// Fills `out` with consecutive accounts from `first`; it must hold no more than kWalletChunkSize
// wallets, the size of the key buffer. After an error the rest of `out` is left unfilled.
Error makeChunk(Worker& worker, const PhraseAccounts& accounts, std::uint32_t first,
                std::span<WalletText> out) {
    Error error;
    for (std::size_t i = 0; i < out.size() && !error; ++i) {
        std::uint8_t* key = worker.keys.data() + 32 * i;
        error =
            accountKey(worker.context.get(), accounts, first + static_cast<std::uint32_t>(i), key);
        if (!error &&
            !deriveWalletText(worker.context.get(), key, out[i].address, out[i].privateKey)) {
            error = makeError("an account key is not a valid secret");
        }
    }
    // Runs after a failure too, so no key of this chunk stays in the buffer while the worker waits
    // for its next one.
    platform::secureWipe(worker.keys.data(), 32 * out.size());
    return error;
}

}  // namespace

std::string_view pathName(AccountPath path) {
    switch (path) {
        case AccountPath::LedgerLive: return "ledger-live";
        case AccountPath::LedgerLegacy: return "ledger-legacy";
        case AccountPath::Standard: break;
    }
    return "standard";
}

std::string_view pathPattern(AccountPath path) {
    switch (path) {
        case AccountPath::LedgerLive: return "m/44'/60'/i'/0/0";
        case AccountPath::LedgerLegacy: return "m/44'/60'/0'/i";
        case AccountPath::Standard: break;
    }
    return "m/44'/60'/0'/0/i";
}

Error accountsOfPhrase(const RecoveryPhrase& phrase, std::string_view passphrase, AccountPath path,
                       PhraseAccounts& out) {
    Error error = startSodium();
    if (error) return error;
    CurveContextResult made = newCurveContext();
    if (made.error) return made.error;
    SecretBuffer<std::uint8_t> seed(kSeedSize);
    SecretBuffer<ExtendedKey> nodes(2);  // the master, then the node above the accounts
    if (!seed.ok(kSeedSize) || !nodes.ok(2)) return makeError("out of memory");
    out.path = path;
    error = seedOfPhrase(phrase, passphrase,
                         std::span<std::uint8_t, kSeedSize>(seed.data(), kSeedSize));
    if (error) return error;
    error = masterKeyOfSeed(seed.items, nodes[0]);
    // Wiped before the error is looked at, so that a failed master derivation leaves no seed
    // behind either; the master node below is treated the same way.
    platform::secureWipe(seed.data(), kSeedSize);
    if (!error) error = descend(made.context.get(), nodes[0], kCoinPath, out.coin);
    platform::secureWipe(&nodes[0], sizeof(ExtendedKey));
    // On Ledger Live's path the first step below the coin node is the account itself, so nothing
    // more can be derived ahead and `out.coin` must stay. On the other paths the remaining steps
    // are the same for every account: they are taken here once, `out.children` is prepared from
    // the result, and the coin node is wiped because accountKey will not read it.
    if (!error && path != AccountPath::LedgerLive) {
        std::span<const std::uint32_t> rest = kStandardPath;
        if (path == AccountPath::LedgerLegacy) rest = kLegacyPath;
        error = descend(made.context.get(), out.coin, rest, nodes[1]);
        platform::secureWipe(&out.coin, sizeof(ExtendedKey));
        if (!error) error = prepareNormalChildren(made.context.get(), nodes[1], out.children);
        platform::secureWipe(&nodes[1], sizeof(ExtendedKey));
    }
    if (error) return wrapError("the recovery phrase gives no accounts", error);
    return noError();
}

Error accountKey(const secp256k1_context* context, const PhraseAccounts& accounts,
                 std::uint32_t index, std::uint8_t* key) {
    Error error;
    if (accounts.path == AccountPath::LedgerLive) {
        // m/44'/60'/i'/0/0: an account of its own for each index, three steps down.
        ExtendedKey nodes[2];
        // Setting the top bit makes the step hardened: account 5 becomes index 2^31 + 5. That is
        // why indices have to stay below kAccountLimit.
        error = childKey(context, accounts.coin, index | kHardened, nodes[0]);
        if (!error) error = descend(context, nodes[0], kLiveTail, nodes[1]);
        if (!error) platform::secureCopy(key, nodes[1].key, 32);
        platform::secureWipe(nodes, sizeof nodes);
        if (error) platform::secureWipe(key, 32);
    } else {
        error = normalChildKey(context, accounts.children, index, key);
    }
    if (!error) return noError();
    return makeError("account " + std::to_string(index) +
                     " of the recovery phrase has no private key (BIP-32 finds none for about one "
                     "index in 2^127); store the accounts before it and those after it in two "
                     "batches");
}

Error createPhraseWallets(const PhraseAccounts& accounts, std::uint32_t first, std::int32_t count,
                          const WalletSink& sink, unsigned workers) {
    if (count <= 0) return noError();
    std::size_t total = static_cast<std::size_t>(count);
    // The sum is one past the last account, so it may equal the limit: first = 2^31 - 1 with one
    // wallet passes, with two it is refused.
    if (first + total > kAccountLimit) {
        return makeError("accounts past " + std::to_string(kAccountLimit - 1) + " do not exist");
    }
    // The worker count is settled before the pool is sized, because the worker number given to the
    // callback indexes the pool.
    workers = batchWorkers(total, workers);
    std::vector<Worker> pool(workers);
    return makeBatch(
        total, workers,
        [&](unsigned worker, std::size_t at, std::span<WalletText> chunk) {
            Worker& mine = pool[worker];
            // Set up at a worker's first chunk, so one that gets no chunk costs neither a context
            // nor a buffer.
            if (!mine.context) {
                Error error = startWorker(mine);
                if (error) return error;
            }
            // `at` is the chunk's place in the batch: with first = 1000, the chunk at 256 begins
            // with account 1256. The range check above keeps the sum within 32 bits.
            return makeChunk(mine, accounts, static_cast<std::uint32_t>(first + at), chunk);
        },
        sink);
}

std::string accountsText(std::uint32_t first, std::int32_t count, const std::string& source) {
    std::string accounts;
    if (count <= 0) {
        accounts = "no account";
    } else if (count == 1) {
        accounts = "account " + std::to_string(first);
    } else {
        // Added in 64 bits so that the sum cannot wrap; first = 5 and count = 3 give "accounts 5
        // to 7".
        accounts = "accounts " + std::to_string(first) + " to " +
                   std::to_string(first + static_cast<std::uint64_t>(count) - 1);
    }
    return " (" + accounts + " of " + source + ")";
}
