#include "vanity_command.h"

#include <chrono>

#include "commands.h"
#include "consts.h"
#include "platform.h"
#include "text.h"
#include "vanity.h"
#include "vanity_progress.h"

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
                    return sink(chunk);
                },
                outcome);
            if (shown) platform::writeStderr("\r\x1b[K");
            take();
            // What the search found is stored whole: an interrupt from here waits for the end.
            if (!error) platform::holdInterrupts();
            return error;
        };
        Error error =
            storeNewWallets(count, directory, false, backupDirectory, platform::writeStderr, batch);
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
        std::string report =
            outcome.stopped
                ? std::to_string(outcome.found) + " of " + std::to_string(count) + " wallets"
                : std::to_string(count) + (count == 1 ? " wallet" : " wallets");
        report += " matching " + shownPatterns(patterns) + " stored in " + shownPath(directory) +
                  ": " + std::string(kAddressesFileName) + ", " +
                  std::string(kPrivateKeysFileName) + " (" + groupedDigits(outcome.tried) +
                  " addresses tried, " + rateWords(rate) + " a second)";
        if (outcome.stopped) report += "; the search was interrupted";
        platform::writeStdout(report + "\n");
        if (taken != 0) platform::endByTakenInterrupt(taken);
        platform::resumeInterrupts();
    } catch (...) {
        fatal("Failed to create subwallets: " + errorFromCurrentException().message);
    }
}
