// The command line's recovery phrases: `new-mnemonic`, `addresses`, and the phrase that `create`
// and `check` are given with --mnemonic. A phrase is read whole, and its accounts made, before
// anything else happens, so that a phrase that cannot be used changes nothing. No word of a phrase
// and nothing of a passphrase is ever shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "check.h"
#include "phrase_wallets.h"
#include "wallets.h"

// Where a phrase comes from, and how its accounts are found.
struct PhraseSource {
    std::string file;                           // the phrase file; "-" for standard input
    std::optional<std::string> passphraseFile;  // --passphrase-file FILE
    bool askPassphrase = false;                 // --passphrase: typed at the terminal
    AccountPath path = AccountPath::Standard;
};

// `quillmere new-mnemonic FILE [--words N]`: writes a fresh phrase of `words` words to FILE (see
// writeNewPhraseFile) and says on standard output where it went and how many words it has, never a
// word, then the address of its first account (with the passphrase and on the path of `source`,
// whose passphrase, asked twice, is recorded nowhere); gives 0. A failure, such as a file already
// there, ends the program in the fatal form (status 1) with FILE absent or as it was; an interrupt
// before FILE has its name ends it with FILE absent.
[[nodiscard]] int runNewMnemonic(const std::string& file, std::size_t words,
                                 const PhraseSource& source);

// The batch of `create COUNT --mnemonic FILE --first-index FIRST`: accounts FIRST on of the phrase
// of `source`, which must end by the last account. A phrase that cannot be read or used ends the
// program in the fatal form (status 1) before a key is made.
[[nodiscard]] WalletBatch phraseBatchOrEnd(const PhraseSource& source, std::uint32_t first,
                                           std::int32_t count);

// What `check --mnemonic FILE --first-index FIRST` holds the stored keys to: line 1 is account
// FIRST of the phrase of `source`. A phrase that cannot be read or used ends the check in the
// fatal form with the check's status for what cannot be read (2).
[[nodiscard]] ExpectedAccounts phraseAccountsOrEnd(const PhraseSource& source, std::uint32_t first);

// The same for a batch that is made of the phrase's accounts (create --keystore --mnemonic): a
// phrase that cannot be read or used ends the program in the fatal form with status 1.
[[nodiscard]] ExpectedAccounts phraseKeysOrEnd(const PhraseSource& source, std::uint32_t first);

// `quillmere addresses COUNT --mnemonic FILE`: the addresses of accounts FIRST to FIRST+COUNT-1,
// one a line and nothing else, on standard output; no key is written anywhere. Gives 0; a phrase
// that cannot be read ends the program in the fatal form (status 1).
[[nodiscard]] int runAddresses(const PhraseSource& source, std::uint32_t first, std::int32_t count);
