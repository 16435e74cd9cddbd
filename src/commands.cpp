#include "commands.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <vector>

#include "consts.h"
#include "files.h"
#include "platform/platform.h"
#include "progress.h"
#include "text.h"
#include "wallets.h"

namespace {

constexpr std::size_t kInputBufferSize = 4096;

// The two files of a batch, with the words that name each in a fatal message. The private keys
// come first when the new files take the targets' places, so that addresses.txt never lists an
// address whose key is not stored.
struct Target {
    std::string path;
    std::uint32_t mode;
    const char* failure;
    Replacement replacement;
};

// Formats each chunk into two buffers, one line per wallet, a line feed between wallets and none
// after the last, and hands them to the temporary files.
struct ChunkWriter {
    Target& addresses;
    Target& keys;
    Progress& progress;
    std::uint64_t written = 0;
    std::string addressText;
    std::string keyText;

    Error operator()(std::span<const WalletText> chunk) {
        addressText.clear();
        keyText.clear();
        for (const WalletText& wallet : chunk) {
            if (written++ > 0) {
                addressText += '\n';
                keyText += '\n';
            }
            addressText.append(wallet.address, sizeof wallet.address);
            keyText.append(wallet.privateKey, sizeof wallet.privateKey);
        }
        Error error = writeReplacement(keys.replacement, keyText);
        platform::secureWipe(keyText.data(), keyText.size());
        if (error) return wrapError(keys.failure, error);
        error = writeReplacement(addresses.replacement, addressText);
        if (error) return wrapError(addresses.failure, error);
        progress.update(written);
        return noError();
    }

    ~ChunkWriter() { platform::secureWipe(keyText.data(), keyText.capacity()); }
};

Error storeBatch(std::int32_t count, Target& addresses, Target& keys, Progress& progress) {
    for (Target* target : {&addresses, &keys}) {
        Error error = beginReplacement(target->path, target->mode, target->replacement);
        if (error) return wrapError(target->failure, error);
    }

    Error storeError;
    ChunkWriter writer{addresses, keys, progress, 0, {}, {}};
    Error batchError = createSubWallets(count, [&](std::span<const WalletText> chunk) {
        storeError = writer(chunk);
        return storeError;
    });
    if (storeError) return storeError;
    if (batchError) return wrapError("Failed to create subwallets", batchError);

    for (Target* target : {&addresses, &keys}) {
        Error error = finishReplacement(target->replacement);
        if (error) return wrapError(target->failure, error);
    }
    // The old contents are safe in the backups before anything replaces them.
    for (Target* target : {&addresses, &keys}) {
        Error error = backupFile(target->path, target->mode);
        if (error) return wrapError(target->failure, error);
    }
    // Both renames land together: an interrupt waits until they are done.
    platform::holdInterrupts();
    Error error;
    for (Target* target : {&keys, &addresses}) {
        error = commitReplacement(target->replacement);
        if (error) {
            error = wrapError(target->failure, error);
            break;
        }
    }
    platform::releaseInterrupts();
    return error;
}

}  // namespace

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

std::string progressText(std::uint64_t done, std::uint64_t total, double elapsedSeconds) {
    double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    double rate = elapsedSeconds > 0 ? static_cast<double>(done) / elapsedSeconds : 0.0;
    char left[32];
    if (rate > 0) {
        auto seconds = static_cast<std::uint64_t>(static_cast<double>(total - done) / rate + 0.5);
        if (seconds >= 3600) {
            std::snprintf(left, sizeof left, "%lluh%02llum",
                          static_cast<unsigned long long>(seconds / 3600),
                          static_cast<unsigned long long>(seconds / 60 % 60));
        } else if (seconds >= 60) {
            std::snprintf(left, sizeof left, "%llum%02llus",
                          static_cast<unsigned long long>(seconds / 60),
                          static_cast<unsigned long long>(seconds % 60));
        } else {
            std::snprintf(left, sizeof left, "%llus", static_cast<unsigned long long>(seconds));
        }
    } else {
        std::snprintf(left, sizeof left, "?");
    }
    char text[160];
    std::snprintf(text, sizeof text, "%llu of %llu wallets (%.1f%%), %.0f wallets/s, %s left",
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                  100.0 * fraction, rate, left);
    return text;
}

Error storeNewWallets(std::int32_t count, const std::string& directory, bool showProgress) {
    Target addresses{platform::joinPath(directory, kAddressesFileName),
                     kAddressesFileMode,
                     "Failed to backup addresses",
                     {}};
    Target keys{platform::joinPath(directory, kPrivateKeysFileName),
                kPrivateKeysFileMode,
                "Failed to backup private keys",
                {}};
    Progress progress;
    progress.enabled = showProgress;
    progress.total = count > 0 ? static_cast<std::uint64_t>(count) : 0;
    Error error = storeBatch(count, addresses, keys, progress);
    progress.erase();
    abandonReplacement(addresses.replacement);
    abandonReplacement(keys.replacement);
    return error;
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
    Error error = storeNewWallets(static_cast<std::int32_t>(count.value), directory,
                                  platform::stdoutIsTerminal());
    if (error) fatal(error.message);
    platform::writeStdout(kSuccessMessage);
}

void createWallets() { createWalletsIn(getExecutableDir); }
