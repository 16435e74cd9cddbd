// A batch whose wallets are the accounts of one recovery phrase (BIP-39, BIP-32, BIP-44): line j is
// account first + j, the key on the path m/44'/60'/0'/0/(first + j), the accounts MetaMask's "Add
// account" walks. The phrase becomes the account node once per batch; each account then costs one
// HMAC-SHA512 and one addition before the wallet's own derivation, on every worker, in the chunks
// of a random batch, so that the store takes it exactly as it takes one.
#pragma once

#include <cstdint>
#include <string>

#include "bip39.h"
#include "error.h"
#include "hd_keys.h"
#include "wallets.h"

// The accounts of a phrase: the node m/44'/60'/0'/0, ready for its normal children. Plain bytes,
// for a SecretBuffer.
using PhraseAccounts = NormalChildren;

// Accounts are the normal children: 0 to 2^31 - 1.
inline constexpr std::uint64_t kAccountLimit = kHardened;

// Makes the accounts of `phrase` (no BIP-39 passphrase): its seed, the master node and the path
// m/44'/60'/0'/0, each in a SecretBuffer and wiped once the next is made. Starts libsodium. An
// error for the phrase whose path meets an invalid node (once in 2^127), or when libsodium or the
// random source (for the curve context) fails.
[[nodiscard]] Error accountsOfPhrase(const RecoveryPhrase& phrase, PhraseAccounts& out);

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

// What a report of such a batch says after its count: " (accounts 0 to 999 of the recovery phrase
// in FILE)", FILE as `shownFile` gives it.
[[nodiscard]] std::string accountsText(std::uint32_t first, std::int32_t count,
                                       const std::string& shownFile);
