// The command line's recovery phrases: `new-mnemonic`, and the phrase that `create` and `check`
// are given with --mnemonic. A phrase is read whole, and its accounts made, before anything else
// happens, so that a phrase that cannot be used changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "wallets.h"

// `quillmere new-mnemonic FILE [--words N]`: writes a fresh phrase of `words` words to a new file
// at `file` (see writeNewPhraseFile) and says on standard output where it went and how many words
// it has, never a word; gives 0. A failure, such as a file already there, ends the program in the
// fatal form (status 1) with that file as it was.
[[nodiscard]] int runNewMnemonic(const std::string& file, std::size_t words);

// The batch of `create COUNT --mnemonic FILE --first-index FIRST`: accounts FIRST on of the phrase
// in `file`, which must end by the last account. A phrase that cannot be read or used ends the
// program in the fatal form (status 1) before a key is made.
[[nodiscard]] WalletBatch phraseBatchOrEnd(const std::string& file, std::uint32_t first,
                                           std::int32_t count);

// What `check --mnemonic FILE --first-index FIRST` holds the stored keys to: line 1 is account
// FIRST of the phrase in `file`. A phrase that cannot be read or used ends the check in the fatal
// form with the check's status for what cannot be read (2).
[[nodiscard]] ExpectedAccounts phraseAccountsOrEnd(const std::string& file, std::uint32_t first);
