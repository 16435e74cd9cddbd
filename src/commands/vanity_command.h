// The vanity batch of the command line: `create COUNT --prefix HEX [--suffix HEX]`.
#pragma once

#include <cstdint>
#include <string>

#include "vanity_pattern.h"

// Searches for `count` wallets matching `patterns` on every hardware thread and stores them in
// `directory` as createWalletsAt stores a batch (backups in `backupDirectory`, the working
// directory when empty), with a progress line on standard error when that is a terminal. Reports
// on standard output in one line: "3 wallets matching 0xcafe... stored in DIR: addresses.txt,
// privateKeys.txt (196,608 addresses tried, 26.8 million a second)". An interrupt ends the search;
// the wallets found until then are stored whole, the line says how many of `count` they are, and
// the program then ends by the interrupt. Every failure ends the program in the fatal form.
void createVanityWalletsAt(std::int32_t count, const std::string& directory,
                           const std::string& backupDirectory, const VanityPatterns& patterns);
