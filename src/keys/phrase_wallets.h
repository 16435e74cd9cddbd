// A batch whose wallets are the accounts of one recovery phrase (BIP-39, BIP-32, BIP-44): line j is
// account first + j, on one of the paths wallets use (see AccountPath). The phrase becomes the
// account node once per batch; each account then costs one HMAC-SHA512 and one addition before the
// wallet's own derivation (three child derivations on Ledger Live's path), on every worker, in the
// chunks of a random batch, so that the store takes it exactly as it takes one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bip39.h"
#include "error.h"
#include "hd_keys.h"
#include "wallets.h"

// Where account i lies, as the wallets that users bring their phrases from put it.
enum class AccountPath {
    Standard,      // m/44'/60'/0'/0/i: MetaMask's "Add account", and most wallets
    LedgerLive,    // m/44'/60'/i'/0/0
    LedgerLegacy,  // m/44'/60'/0'/i: Ledger's older Ethereum app, MyEtherWallet
};

// The name the command line gives `path` ("standard", "ledger-live", "ledger-legacy"), and the
// path written out ("m/44'/60'/0'/0/i").
[[nodiscard]] std::string_view pathName(AccountPath path);
[[nodiscard]] std::string_view pathPattern(AccountPath path);

// The accounts of a phrase on one path: the node above them, ready for its normal children
// (m/44'/60'/0'/0 or m/44'/60'/0'), or for Ledger Live the node m/44'/60'. Plain bytes, for a
// SecretBuffer.
struct PhraseAccounts {
    AccountPath path;
    NormalChildren children;
    ExtendedKey coin;
};

// Accounts are the normal children: 0 to 2^31 - 1.
inline constexpr std::uint64_t kAccountLimit = kHardened;

// Makes the accounts of `phrase` with the BIP-39 `passphrase` (UTF-8, "" for none) on `path`: its
// seed, the master node and the nodes down the path, each in a SecretBuffer and wiped once the next
// is made. Starts libsodium. An error for a passphrase that is not UTF-8, for the phrase whose path
// meets an invalid node (once in 2^127), or when libsodium or the random source (for the curve
// context) fails.
[[nodiscard]] Error accountsOfPhrase(const RecoveryPhrase& phrase, std::string_view passphrase,
                                     AccountPath path, PhraseAccounts& out);

// The private key of account `index`. An error, with `key` wiped, for an account that has none (an
// invalid child): "account 7 of the recovery phrase has no private key ...".
[[nodiscard]] Error accountKey(const secp256k1_context* context, const PhraseAccounts& accounts,
                               std::uint32_t index, std::uint8_t* key);

// Makes the wallets of accounts first to first + count - 1 and hands them to `sink` in order, in
// the chunks createSubWallets hands a random batch, on `workers` (0: one per hardware thread); 0 or
// less makes none. The accounts must end by kAccountLimit. An account without a key stops the batch
// with accountKey's error; so does an error of the sink, which comes back unchanged.
[[nodiscard]] Error createPhraseWallets(const PhraseAccounts& accounts, std::uint32_t first,
                                        std::int32_t count, const WalletSink& sink,
                                        unsigned workers = 0);

// What a report of such a batch says after its count: " (accounts 0 to 999 of SOURCE)", SOURCE
// being `source` ("the recovery phrase in FILE").
[[nodiscard]] std::string accountsText(std::uint32_t first, std::int32_t count,
                                       const std::string& source);
