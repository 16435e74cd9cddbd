// The Create Wallets command and the program's fatal end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "error.h"

// "YYYY/MM/DD HH:MM:SS message", with a line feed unless the message ends with one.
[[nodiscard]] std::string fatalLine(std::string_view timestamp, std::string_view message);

// Writes the fatal line to standard error in one write and ends the process with status 1 at once.
[[noreturn]] void fatal(std::string_view message);

// The directory of the running executable; ends the program with "Failed to get executable path:
// ..." when its path cannot be learnt.
[[nodiscard]] std::string getExecutableDir();

// One line of standard input, read through a 4096-byte buffer that is dropped afterwards (input
// beyond the line feed is not kept). The line includes its line feed; input that ends before one
// gives the error "EOF".
struct LineResult {
    std::string line;
    Error error;
};
[[nodiscard]] LineResult readInputLine();

// The progress line of a long batch: done of total, percent, rate and time left.
[[nodiscard]] std::string progressText(std::uint64_t done, std::uint64_t total,
                                       double elapsedSeconds);

// Makes `count` wallets and stores them in `directory`: addresses.txt and privateKeys.txt replaced
// whole, their old contents appended to the backups in the working directory. Writes the progress
// line when `showProgress`. The error's message is the command's full fatal message.
[[nodiscard]] Error storeNewWallets(std::int32_t count, const std::string& directory,
                                    bool showProgress);

// Before the menu: finishes or undoes a store that a run which stopped left beside the executable,
// so that the pair there is whole whenever the program runs. Quiet, and it never waits for another
// copy of the program; what it cannot finish, the next batch reports.
void finishStoppedStore();

// The Create Wallets command: asks for a count, makes and stores the wallets beside the executable
// (or in the directory `storeIn` gives), and reports success. Every failure ends the program.
void createWallets();
void createWalletsIn(const std::function<std::string()>& storeIn);
