// The check of stored wallets as a command: what quillmere-check runs, and `quillmere check`.
#pragma once

#include <optional>
#include <string>

#include "check.h"

inline constexpr int kFaultsFound = 1;
inline constexpr int kCannotCheck = 2;

// Checks that every stored address belongs to the private key on its line, in addresses.txt /
// privateKeys.txt (in `directory`, or beside the executable as the program stores them) and in
// their backups (in `directory`, or in the working directory), and writes what it found to
// standard output. Waits while another copy of the program stores there (saying so on standard
// error), and holds off stores while it reads. Gives 0 when everything matches and kFaultsFound
// when a fault was found (one backup without the other is one); files that cannot be read, and a
// store that a stopped run left unfinished, end the program at once with the fatal form and
// kCannotCheck. A pair that is missing whole (moved to cold storage) is reported as none, and its
// backups checked. It changes no file. With `accounts`, the keys of addresses.txt / privateKeys.txt
// must also be those accounts of a recovery phrase, line by line; when that pair holds no wallet
// (missing, or empty), nothing was compared with the phrase: it says so, and gives kFaultsFound.
// With `backupsToo`, the backups' keys are also matched with the accounts, and their runs named
// ("backups: privateKeys.txt-backup.txt lines 1 to 3 are accounts 10 to 12 of the recovery
// phrase"), wherever each run starts among the first 10000 accounts: earlier batches may be of any
// kind, so a line that is no account is told, not counted as a fault.
[[nodiscard]] int runCheck(const std::optional<std::string>& directory,
                           const ExpectedAccounts& accounts = {}, bool backupsToo = false);
