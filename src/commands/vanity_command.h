// The vanity batch of the command line: `create COUNT --prefix HEX [--suffix HEX] [--pattern P]
// [--nonce N]`.
#pragma once

#include <cstdint>
#include <string>

#include "vanity_pattern.h"

// Searches for `count` wallets matching `patterns` on every hardware thread and stores them in
// `directory` as createWalletsAt stores a batch (backups in `backupDirectory`, the working
// directory when empty), with a progress line on standard error when that is a terminal. Reports
// on standard output in one line: "3 wallets matching 0xcafe... stored in DIR: addresses.txt,
// privateKeys.txt (196,608 addresses tried, 26.8 million a second)"; with a nonce, first a line per
// wallet, "0xWALLET deploys 0xCONTRACT at nonce N", then "3 wallets whose contract at nonce N
// matches 0xcafe... stored in ...". A search expected to take over a day a wallet says so on
// standard error once its rate is known, and goes on. An interrupt ends the search; the wallets
// found until then are stored whole, the line says how many of `count` they are, and the program
// then ends by the interrupt; should it have found none, nothing is stored or changed, and standard
// error says so. Every failure ends the program in the fatal form.
void createVanityWalletsAt(std::int32_t count, const std::string& directory,
                           const std::string& backupDirectory, const VanityPatterns& patterns);
