// The menu's commands (Create Wallets, Contact Us) and the program's fatal end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "error.h"
#include "platform.h"
#include "wallets.h"

// "YYYY/MM/DD HH:MM:SS message", with a line feed unless the message ends with one.
[[nodiscard]] std::string fatalLine(std::string_view timestamp, std::string_view message);

// Writes the fatal line to standard error in one write and ends the process with status 1 at once.
[[noreturn]] void fatal(std::string_view message);

// Ends the program in the fatal form, "<failed>: DIR: no such directory" (or "not a directory"),
// unless `directory` is one.
void requireDirectory(const std::string& directory, const std::string& failed);

// The exit status of a command that ended with `status`: 1 instead when some of its output could
// not be written (a full disk, a closed pipe), which it then says on standard error where it can,
// with `stillTrue` ("; the wallets are stored all the same") after it.
[[nodiscard]] int statusAfterOutput(int status, std::string_view stillTrue = "");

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

// Makes `count` wallets and stores them in `directory`: addresses.txt and privateKeys.txt replaced
// whole, their old contents appended to the backups in `backupDirectory` (the working directory
// when empty). The wait for another copy of the program, and the progress line when
// `showProgress`, are written through `say`. The wallets are `batch`'s (fresh random keys unless
// it says otherwise). The error's message is the command's full fatal message.
[[nodiscard]] Error storeNewWallets(std::int32_t count, const std::string& directory,
                                    bool showProgress, const std::string& backupDirectory = "",
                                    void (*say)(std::string_view) = platform::writeStdout,
                                    const WalletBatch& batch = {});

// Before the menu: finishes or undoes a store that a run which stopped left beside the executable,
// so that the pair there is whole whenever the program runs, and says which in one line on
// standard error. It never waits for another copy of the program; what it cannot finish, the next
// batch reports.
void finishStoppedStore();

// The Create Wallets command: asks for a count, makes and stores the wallets beside the executable
// (or in the directory `storeIn` gives), and reports success. Every failure ends the program.
void createWallets();
void createWalletsIn(const std::function<std::string()>& storeIn);

// The create command of the command line: makes and stores `count` wallets as storeNewWallets
// does, saying what it waits for and its progress (on a terminal only) on standard error, and
// reports on standard output in one line: "25 wallets stored in DIR: addresses.txt,
// privateKeys.txt", with what `batch` says of itself after the count. Every failure ends the
// program as the menu's command does, and so does an interrupt, by its signal, once the batch is
// undone or, its files already taking their places, stored.
void createWalletsAt(std::int32_t count, const std::string& directory,
                     const std::string& backupDirectory, const WalletBatch& batch = {});

// The Contact Us action: opens the contact page in the desktop's browser without waiting for it.
// A start that fails ends the program with "Failed to open URL: ...".
void contact();
