#include "commands.h"

#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "consts.h"
#include "ethereum.h"
#include "files.h"
#include "platform.h"
#include "progress.h"
#include "recover_command.h"
#include "recovery.h"
#include "secret.h"
#include "store.h"
#include "text.h"
#include "wallets.h"

namespace {

constexpr std::size_t kInputBufferSize = 4096;

// Formats each chunk into two buffers, one line per wallet, a line feed between wallets and none
// after the last, and hands them to the store. The buffers are sized for a whole chunk up front and
// never grow, so no copy of a key is ever left behind in memory given back.
struct ChunkWriter {
    static constexpr std::size_t kAddressBytes = kWalletChunkSize * (kAddressTextLength + 1);
    static constexpr std::size_t kKeyBytes = kWalletChunkSize * (kPrivateKeyTextLength + 1);

    BatchStore& store;
    Progress& progress;
    std::uint64_t written = 0;
    SecretBuffer<char> addressText{kAddressBytes};
    SecretBuffer<char> keyText{kKeyBytes};

    [[nodiscard]] bool ready() const {
        return addressText.ok(kAddressBytes) && keyText.ok(kKeyBytes);
    }

    Error operator()(std::span<const WalletText> chunk) {
        // An interrupt stops the batch here; the store then undoes what it began.
        if (platform::interruptPending()) return makeError("interrupted");
        std::size_t addressSize = 0, keySize = 0;
        for (const WalletText& wallet : chunk) {
            if (written++ > 0) {
                addressText[addressSize++] = '\n';
                keyText[keySize++] = '\n';
            }
            std::memcpy(addressText.data() + addressSize, wallet.address, sizeof wallet.address);
            platform::secureCopy(keyText.data() + keySize, wallet.privateKey,
                                 sizeof wallet.privateKey);
            addressSize += sizeof wallet.address;
            keySize += sizeof wallet.privateKey;
        }
        Error error =
            writeStore(store, {addressText.data(), addressSize}, {keyText.data(), keySize});
        platform::secureWipe(keyText.data(), keySize);
        if (error) return error;
        progress.update(written);
        return noError();
    }
};

}  // namespace

int statusAfterOutput(int status, std::string_view stillTrue) {
    std::string failure = platform::outputFailure();
    if (failure.empty()) return status;
    // A script that reads our output must not take a part of it for the whole.
    platform::writeStderr("quillmere: could not write to " + failure + std::string(stillTrue) +
                          "\n");
    return 1;
}

void requireDirectory(const std::string& directory, const std::string& failed) {
    platform::FileStatus status;
    Error error = platform::fileStatus(directory, status);
    if (error) fatal(failed + ": " + fileError("stat", directory, error).message);
    if (!status.exists) fatal(failed + ": " + directory + ": no such directory");
    if (!status.directory) fatal(failed + ": " + directory + ": not a directory");
}

std::string fatalLine(std::string_view timestamp, std::string_view message) {
    std::string line(timestamp);
    line += ' ';
    line += message;
    if (line.back() != '\n') line += '\n';
    return line;
}

void fatal(std::string_view message) {
    platform::writeStderr(fatalLine(platform::localTimestamp(), message));
    platform::exitNow(1);
}

std::string getExecutableDir() {
    platform::PathResult executable = platform::executablePath();
    if (executable.error) fatal("Failed to get executable path: " + executable.error.message);
    return platform::directoryOf(executable.path);
}

LineResult readInputLine() {
    std::vector<char> buffer(kInputBufferSize);
    std::string line;
    for (;;) {
        platform::ReadCount got = platform::readStdin(buffer);
        if (got.error) return {"", got.error};
        if (got.count == 0) return {"", makeError("EOF")};
        std::string_view chunk(buffer.data(), got.count);
        std::size_t newline = chunk.find('\n');
        if (newline != std::string_view::npos) {
            line.append(chunk.substr(0, newline + 1));
            return {std::move(line), noError()};
        }
        line.append(chunk);
    }
}

Error storeNewWallets(std::int32_t count, const std::string& directory, bool showProgress,
                      const std::string& backupDirectory, void (*say)(std::string_view),
                      const WalletBatch& batch) {
    BatchStore store;
    // Which step an exception would come from, for the words of its message.
    const char* step = "Failed to create subwallets";
    // A wait for a file that another program holds for a moment is told where the store's other
    // words go (its wait for another copy of the program, its progress).
    platform::WaitNotice previousNotice = platform::setWaitNotice(say);
    Error error;
    try {
        std::uint64_t wallets = count > 0 ? static_cast<std::uint64_t>(count) : 0;
        error = beginStore(directory, backupDirectory, wallets, say, store);
        // What became of a batch a stopped run left, on standard error whatever `say` is.
        if (store.earlier) platform::writeStderr(settledText(directory, *store.earlier));
        Progress progress;
        progress.enabled = showProgress;
        progress.write = say;
        progress.total = wallets;
        if (!error) {
            ChunkWriter writer{store, progress};
            if (!writer.ready()) error = makeError("Failed to create subwallets: out of memory");
            Error storeError;
            if (!error) {
                WalletSink sink = [&](std::span<const WalletText> chunk) {
                    storeError = writer(chunk);
                    return storeError;
                };
                error = batch.make ? batch.make(count, sink) : createSubWallets(count, sink);
            }
            // A failure of the store already reads as the command's message; the batch's own
            // failures still need their words.
            if (error && !storeError) error = wrapError("Failed to create subwallets", error);
            // A batch may end short of its count (a search that an interrupt ended stores what
            // it found): the record tells a later recovery what this one holds.
            store.record.wallets = writer.written;
        }
        progress.erase();
        step = "Failed to backup addresses";
        if (!error) error = commitStore(store);
    } catch (...) {
        error = wrapError(step, errorFromCurrentException());
    }
    endStore(store);
    platform::setWaitNotice(previousNotice);
    return error;
}

void finishStoppedStore() {
    platform::PathResult executable = platform::executablePath();
    if (executable.error) return;
    std::string directory = platform::directoryOf(executable.path);
    std::optional<Settled> done = recoverUnfinishedStore(directory);
    if (done) platform::writeStderr(settledText(directory, *done));
}

void createWalletsIn(const std::function<std::string()>& storeIn) {
    platform::writeStdout(kCountPrompt);
    LineResult input = readInputLine();
    if (input.error) fatal("Failed to read input: " + input.error.message);
    // The count must fit the batch size exactly: a larger one is refused, never cut down.
    IntegerResult count =
        parseInteger(trimWhiteSpace(input.line), std::numeric_limits<std::int32_t>::min(),
                     std::numeric_limits<std::int32_t>::max());
    if (count.error) fatal("Invalid number: " + count.error.message);
    std::string directory = storeIn();
    // From here an interrupt waits: the store first undoes what it began, or, once the new files
    // are taking their places, finishes and reports the batch.
    platform::deferInterrupts();
    Error error = storeNewWallets(static_cast<std::int32_t>(count.value), directory,
                                  platform::stdoutIsTerminal());
    if (platform::interruptPending() && error) platform::endByInterrupt();
    if (error) fatal(error.message);
    platform::writeStdout(kSuccessMessage);
    platform::resumeInterrupts();
}

void createWalletsAt(std::int32_t count, const std::string& directory,
                     const std::string& backupDirectory, const WalletBatch& batch) {
    try {
        // A directory that is not there is named as such, before the store looks for files in it.
        requireDirectory(directory, "Failed to store wallets");

        // As in the menu: an interrupt waits while the store undoes what it began, or finishes the
        // batch once its files are taking their places.
        platform::deferInterrupts();
        Error error = storeNewWallets(count, directory, platform::stderrIsTerminal(),
                                      backupDirectory, platform::writeStderr, batch);
        if (platform::interruptPending() && error) platform::endByInterrupt();
        if (error) fatal(error.message);
        std::string report = std::to_string(count) + (count == 1 ? " wallet" : " wallets") +
                             batch.described + " stored in " + shownPath(directory) + ": " +
                             std::string(kAddressesFileName) + ", " +
                             std::string(kPrivateKeysFileName) + "\n";
        platform::writeStdout(report);
        platform::resumeInterrupts();
    } catch (...) {
        fatal("Failed to create subwallets: " + errorFromCurrentException().message);
    }
}

void createWallets() {
    // Out of memory, or any other exception that reaches this far, still ends in the fatal form;
    // what the store began it has undone on the way.
    try {
        createWalletsIn(getExecutableDir);
    } catch (...) {
        fatal("Failed to create subwallets: " + errorFromCurrentException().message);
    }
}

void contact() {
    Error error;
    try {
        error = platform::openInBrowser(std::string(kContactAddress));
    } catch (...) {
        error = errorFromCurrentException();
    }
    if (error) fatal("Failed to open URL: " + error.message);
}
