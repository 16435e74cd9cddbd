#include "vanity_command.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "commands.h"
#include "consts.h"
#include "contract_address.h"
#include "ethereum.h"
#include "platform.h"
#include "text.h"
#include "vanity.h"
#include "vanity_progress.h"

namespace {

// A search of more than this a wallet is said to be one before it goes on.
constexpr double kLongSearchSeconds = 86400;
// The rate that the warning goes by is measured over the search's first moments.
constexpr auto kRateMeasuredFor = std::chrono::milliseconds(500);

// The 20 bytes of an address text that the search made (and so well formed).
Account accountOfText(const char* address) {
    Account account;
    for (std::size_t i = 0; i < account.size(); ++i) {
        account[i] = static_cast<std::uint8_t>(hexDigitValue(address[2 + 2 * i]) << 4 |
                                               hexDigitValue(address[3 + 2 * i]));
    }
    return account;
}

// "0xWALLET deploys 0xCONTRACT at nonce N", both EIP-55.
std::string deployLine(const Account& account, std::uint32_t nonce) {
    char wallet[kAddressTextLength] = {'0', 'x'};
    char contract[kAddressTextLength] = {'0', 'x'};
    checksumAddress(account.data(), wallet + 2);
    Account created = contractAccount(account.data(), nonce);
    checksumAddress(created.data(), contract + 2);
    return std::string(wallet, kAddressTextLength) + " deploys " +
           std::string(contract, kAddressTextLength) + " at nonce " + std::to_string(nonce) + "\n";
}

}  // namespace

void createVanityWalletsAt(std::int32_t count, const std::string& directory,
                           const std::string& backupDirectory, const VanityPatterns& patterns) {
    try {
        requireDirectory(directory, "Failed to store wallets");
        // As for every batch, an interrupt waits while the store undoes what it began. During the
        // search it is taken instead: it ends the search, and what was found is stored.
        platform::deferInterrupts();
        int taken = 0;
        auto take = [&] {
            if (taken == 0) taken = platform::takeInterrupt();
            return taken != 0;
        };

        using Clock = std::chrono::steady_clock;
        const bool showProgress = platform::stderrIsTerminal();
        const double expected = expectedTries(patterns);
        Clock::time_point began{}, lastShown{};
        bool shown = false;
        bool rateTold = false;
        // A search that an interrupt ended before it found anything stores nothing at all.
        bool nothingFound = false;
        // With a nonce, the wallets' accounts, for their lines once they are stored.
        std::vector<Account> accounts;
        VanityOutcome outcome;
        WalletBatch batch;
        batch.make = [&](std::int32_t wanted, const WalletSink& sink) {
            VanitySearch search;
            search.patterns = &patterns;
            search.count = wanted > 0 ? static_cast<std::uint64_t>(wanted) : 0;
            search.stop = take;
            began = Clock::now();
            search.progress = [&](std::uint64_t found, std::uint64_t tried) {
                Clock::time_point now = Clock::now();
                if (!rateTold && now - began >= kRateMeasuredFor) {
                    rateTold = true;
                    double elapsed = std::chrono::duration<double>(now - began).count();
                    double rate = static_cast<double>(tried) / elapsed;
                    if (rate > 0 && expected / rate > kLongSearchSeconds) {
                        platform::writeStderr("Expected time per wallet: about " +
                                              durationWords(expected / rate) + " at " +
                                              rateWords(rate) +
                                              " addresses a second; the search goes on until "
                                              "it is done or interrupted\n");
                    }
                }
                if (!showProgress || now - began < std::chrono::seconds(1)) return;
                if (shown && now - lastShown < std::chrono::milliseconds(100)) return;
                double elapsed = std::chrono::duration<double>(now - began).count();
                std::string line = "\r";
                line += vanityProgressText(found, search.count,
                                           static_cast<double>(tried) / elapsed, expected);
                line += "\x1b[K";  // erase what a longer earlier line left
                platform::writeStderr(line);
                lastShown = now;
                shown = true;
            };
            // An interrupt that came while a chunk was on its way ends the search all the same:
            // the store must not see it, or it would undo the batch.
            Error error = searchVanity(
                search,
                [&](std::span<const WalletText> chunk) {
                    take();
                    if (patterns.nonce) {
                        for (const WalletText& wallet : chunk) {
                            accounts.push_back(accountOfText(wallet.address));
                        }
                    }
                    return sink(chunk);
                },
                outcome);
            if (shown) platform::writeStderr("\r\x1b[K");
            take();
            if (!error && outcome.stopped && outcome.found == 0) {
                nothingFound = true;
                return makeError("the search was interrupted before it found a wallet");
            }
            // What the search found is stored whole: an interrupt from here waits for the end.
            if (!error) platform::holdInterrupts();
            return error;
        };
        Error error =
            storeNewWallets(count, directory, false, backupDirectory, platform::writeStderr, batch);
        if (error && nothingFound && taken != 0) {
            platform::writeStderr(
                "The search was interrupted before it found a wallet: nothing was stored, and "
                "the pair in " +
                shownPath(directory) + " and its backups are as they were\n");
            platform::endByTakenInterrupt(taken);
        }
        if (error) {
            // The store undid the batch for an interrupt it saw (while it waited for the lock).
            if (platform::interruptPending()) platform::endByInterrupt();
            take();
            if (taken != 0) {
                platform::writeStderr(fatalLine(platform::localTimestamp(), error.message));
                platform::endByTakenInterrupt(taken);
            }
            fatal(error.message);
        }
        // One that came while the wallets were being stored ends the program now.
        take();
        double rate =
            outcome.seconds > 0 ? static_cast<double>(outcome.tried) / outcome.seconds : 0;
        std::string report;
        if (patterns.nonce) {
            for (const Account& account : accounts) report += deployLine(account, *patterns.nonce);
        }
        report += outcome.stopped
                      ? std::to_string(outcome.found) + " of " + std::to_string(count) + " wallets"
                      : std::to_string(count) + (count == 1 ? " wallet" : " wallets");
        if (patterns.nonce) {
            report += " whose contract at nonce " + std::to_string(*patterns.nonce) + " matches ";
        } else {
            report += " matching ";
        }
        report += shownPatterns(patterns) + " stored in " + shownPath(directory) + ": " +
                  std::string(kAddressesFileName) + ", " + std::string(kPrivateKeysFileName) +
                  " (" + groupedDigits(outcome.tried) + " addresses tried, " + rateWords(rate) +
                  " a second)";
        if (outcome.stopped) report += "; the search was interrupted";
        platform::writeStdout(report + "\n");
        if (taken != 0) platform::endByTakenInterrupt(taken);
        platform::resumeInterrupts();
    } catch (...) {
        fatal("Failed to create subwallets: " + errorFromCurrentException().message);
    }
}
