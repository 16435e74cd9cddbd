// The check of stored wallets: that both files of a pair have the same lines, each private key is
// a valid secret in its stored form, and each address is exactly, letter case included, the EIP-55
// address of the private key on the same line; for a batch made from a recovery phrase, also that
// each key is its account of the phrase. Faults name a file and a line and say what is wrong; they
// never carry key material, not even part of a key.
#pragma once

#include <secp256k1.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "lines.h"
#include "platform.h"

// The targets hold one batch, their last line with or without a line feed; the backups hold
// batches, each its lines followed by a line feed, an empty batch being one empty line.
enum class PairKind { Targets, Backups };

// Which file of a pair a fault is in.
enum class Side { Addresses, Keys };

enum class FaultKind {
    CarriageReturn,     // the line holds a carriage return
    Empty,              // an empty line in the targets
    KeyPrefixed,        // a private key written with "0x"
    KeyDigits,          // `value` hexadecimal digits, not 64
    KeyCharacters,      // `value` characters, not all hexadecimal, not 64 of them
    KeyNotHexadecimal,  // 64 characters; `value` is the column of the first that is no digit
    KeyUpperCase,       // 64 hexadecimal digits, some in upper case
    KeyZero,            // the number zero
    KeyNotBelowOrder,   // the group order n or more
    AddressMalformed,   // not "0x" and 40 hexadecimal digits
    AddressLetterCase,  // the key's account, but not its EIP-55 letter case
    AddressMismatch,    // not the address of the key on the same line
    Missing,            // the file ends before this line; `value` is the other file's line count
    NoFinalLineFeed,    // a backup whose last batch lacks its line feed
    BatchBoundary,      // an empty line (an empty batch) that the other backup lacks
    KeyNotAccount,      // a key, but not the account `value` of the recovery phrase
};

struct Fault {
    Side side = Side::Addresses;
    FaultKind kind = FaultKind::Empty;
    std::uint64_t line = 0;  // 1-based
    std::uint64_t value = 0;
};

// Faults kept for showing; the rest are only counted.
inline constexpr std::size_t kShownFaults = 20;

// The accounts of a recovery phrase that the targets must hold: line N (1-based) of the private
// keys is account first + N - 1.
struct ExpectedAccounts {
    // Writes an account's private key into `key`, or gives false when it has none. Called from
    // several workers at once, each with its own context.
    std::function<bool(const secp256k1_context* context, std::uint32_t account, std::uint8_t* key)>
        keyOf;
    std::uint32_t first = 0;
};

struct CheckReport {
    std::uint64_t wallets = 0;
    std::uint64_t batches = 0;  // backups only
    std::uint64_t faultCount = 0;
    std::vector<Fault> faults;     // the first kShownFaults, in line order
    bool accountsChecked = false;  // every key was also compared with its account of a phrase
    std::uint32_t firstAccount = 0;
};

struct CheckOptions {
    unsigned workers = 0;  // 0: one per hardware thread
    // Called on the calling thread with the wallets checked so far, as the check goes on.
    std::function<void(std::uint64_t wallets)> progress;
    // When it has a keyOf: the targets' keys are the accounts of a recovery phrase.
    ExpectedAccounts accounts;
    // When set: called on the calling thread, in line order, with each wallet (not the empty lines
    // between backed-up batches) for as long as no fault has been found, so that what the check
    // proves can be written out in the same pass; the faults that only the files' ends show come
    // after it, so the caller keeps what it was given only when the report has no fault. The key
    // is in its stored form, in a secret buffer that is wiped after the call. Its error stops the
    // check and is given back.
    std::function<Error(std::uint64_t line, std::string_view address, std::string_view key)> proven;
};

// Checks a pair, streaming both files in chunks through the worker pool in constant memory. The
// error (a read that failed, or no memory or random bytes for the workers) means the check could
// not be carried out; faults in the files are in `report`.
[[nodiscard]] Error checkPair(PairKind kind, const ReadSource& addresses, const ReadSource& keys,
                              const CheckOptions& options, CheckReport& report);

// The names that faults and summaries use for the two files of a pair, and for the pair.
struct PairNames {
    std::string addresses;
    std::string keys;
    std::string pair;
};

// One fault as a line of text without its line feed: "privateKeys.txt line 17: 63 digits,
// expected 64".
[[nodiscard]] std::string faultText(const Fault& fault, const PairNames& names);

// What the check says of a pair, a line each without line feeds: the shown faults, a count of
// those not shown, and the summary ("addresses.txt / privateKeys.txt: 1000 wallets, every address
// matches its key").
[[nodiscard]] std::vector<std::string> reportLines(PairKind kind, const PairNames& names,
                                                   const CheckReport& report);
