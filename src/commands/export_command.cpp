#include "export_command.h"

#include <string_view>
#include <vector>

#include "check.h"
#include "command_line.h"
#include "commands.h"
#include "consts.h"
#include "export_file.h"
#include "export_keystores.h"
#include "files.h"
#include "locks.h"
#include "platform.h"
#include "recovery.h"
#include "text.h"

namespace {

[[noreturn]] void cannotExport(std::string_view message) {
    fatal("Failed to export the wallets: " + std::string(message));
}

struct StoredPair {
    PairKind kind;
    WalletOrigin origin;
    PairNames names;
    std::string addressPath;
    std::string keyPath;
    platform::File addresses{};
    platform::File keys{};
    bool present = false;
};

void openOrEnd(const std::string& path, platform::File& file) {
    Error error = platform::openFile(path, platform::OpenMode::Read, 0, file);
    if (error) cannotExport(fileError("open", path, error).message);
}

// Everything the export has opened is given up, and the program ends: by the interrupt that came,
// or with `message`.
[[noreturn]] void stop(ExportSink& sink, std::string_view message) {
    if (sink.abandon) sink.abandon();
    if (platform::interruptPending()) platform::endByInterrupt();
    cannotExport(message);
}

// Proves `pair` line by line and hands each wallet to `sink` as it goes; ends the program with
// nothing written when a line does not prove.
void exportPair(StoredPair& pair, ExportSink& sink, std::uint64_t& number) {
    CheckOptions options;
    options.proven = [&](std::uint64_t, std::string_view address, std::string_view key) {
        if (platform::interruptPending()) return makeError("interrupted");
        ExportedWallet wallet;
        wallet.number = ++number;
        wallet.address = address;
        wallet.key = key;
        wallet.origin = pair.origin;
        return sink.add(wallet);
    };
    CheckReport report;
    Error error = checkPair(pair.kind, readSourceOf(pair.addresses, pair.addressPath),
                            readSourceOf(pair.keys, pair.keyPath), options, report);
    if (error) stop(sink, error.message);
    if (report.faultCount > 0) {
        std::string text;
        for (const std::string& line : reportLines(pair.kind, pair.names, report)) {
            text += line + "\n";
        }
        platform::writeStderr(text);
        std::string which = pair.kind == PairKind::Backups ? "the backups" : pair.names.pair;
        stop(sink, which + " hold a line that does not prove (see above); nothing was written");
    }
}

// The one place that knows the forms: what each refuses before anything is read, and its sink.
// Keystores go into a folder that must be there, through a sink of their own.
Error outputRefusal(const ExportRequest& request, const std::string& shown) {
    if (request.format == ExportFormat::Keystores) {
        platform::FileStatus status;
        Error error = platform::fileStatus(request.output, status);
        if (error) return fileError("stat", shown, error);
        if (!status.exists) return makeError(shown + ": no such directory");
        if (!status.directory) return makeError(shown + ": not a directory");
        return noError();
    }
    return exportPathRefusal(request.output, shown);
}

Error openSink(const ExportRequest& request, const std::string& shown,
               const KeystorePassword& password, const std::vector<const platform::File*>& keys,
               ExportSink& sink) {
    if (request.format == ExportFormat::Keystores) {
        KeystoreExport options;
        options.directory = request.output;
        options.shown = shown;
        options.password = &password;
        options.params = request.kdf == KeystoreKdf::Light ? lightScrypt() : standardScrypt();
        options.keyFiles = keys;
        return openKeystoreSink(options, sink);
    }
    return openExportSink(request.format, request.output, shown, request.backups, sink);
}

}  // namespace

int runExport(const ExportRequest& request) {
    const std::string shown = shownPath(request.output);
    // Refused before anything is read; the sink asks again where it makes its output.
    Error error = outputRefusal(request, shown);
    if (error) cannotExport(error.message);
    // As create --keystore takes it: typed twice, since it seals the keys; never empty.
    KeystorePassword password;
    if (request.format == ExportFormat::Keystores) {
        error = readKeystorePassword(request.password, true, password);
        if (error) fatal("Failed to read the password: " + error.message);
        if (password.length == 0) {
            platform::writeStderr(usageErrorText(emptyPasswordRefusal()));
            return kUsageStatus;
        }
    }

    bool given = request.directory.has_value();
    std::string directory;
    if (given) {
        directory = *request.directory;
    } else {
        platform::PathResult executable = platform::executablePath();
        if (executable.error)
            cannotExport("Failed to get executable path: " + executable.error.message);
        directory = platform::directoryOf(executable.path);
    }
    const std::string addressesName(kAddressesFileName);
    const std::string keysName(kPrivateKeysFileName);
    StoredPair targets{PairKind::Targets,
                       WalletOrigin::Pair,
                       {addressesName, keysName, addressesName + " / " + keysName},
                       platform::joinPath(directory, addressesName),
                       platform::joinPath(directory, keysName)};
    std::string addressesBackup = backupFileName(addressesName);
    std::string keysBackup = backupFileName(keysName);
    StoredPair backups{PairKind::Backups,
                       WalletOrigin::Backup,
                       {addressesBackup, keysBackup, "backups"},
                       given ? platform::joinPath(directory, addressesBackup) : addressesBackup,
                       given ? platform::joinPath(directory, keysBackup) : keysBackup};

    // As the check: no store starts while the files are read, and a store a stopped run left is
    // finished first, since until then the pair may be half stored.
    auto tell = [](std::string_view text) { platform::writeStderr(text); };
    (void)platform::setWaitNotice(tell);
    DirectoryLocks locks;
    error = holdStoresOff({directory, given ? directory : "."}, tell, locks);
    if (error) cannotExport(error.message);
    if (hasUnfinishedStore(directory)) {
        cannotExport("a batch was being stored in " + directory + " when Quillmere stopped; run: " +
                     recoverCommand(directory) + ", then export again");
    }

    // A pair moved away whole leaves the backups to export, when they are asked for; without
    // them, the pair must be there.
    bool pairFound =
        platform::pathExists(targets.addressPath) || platform::pathExists(targets.keyPath);
    targets.present = pairFound || !request.backups;
    if (request.backups) {
        bool addressesThere = platform::pathExists(backups.addressPath);
        bool keysThere = platform::pathExists(backups.keyPath);
        if (addressesThere != keysThere) {
            const std::string& present = addressesThere ? addressesBackup : keysBackup;
            const std::string& absent = addressesThere ? keysBackup : addressesBackup;
            cannotExport(present + " has no " + absent + " beside it; nothing was written");
        }
        backups.present = addressesThere;
        if (!targets.present && !backups.present) {
            cannotExport("no wallets: neither " + targets.names.pair +
                         " nor their backups are in " + shownPath(directory));
        }
    }
    for (StoredPair* pair : {&targets, &backups}) {
        if (!pair->present) continue;
        openOrEnd(pair->addressPath, pair->addresses);
        openOrEnd(pair->keyPath, pair->keys);
    }

    // From here an interrupt undoes the export: the output is dropped before the program ends.
    platform::deferInterrupts();
    ExportSink sink;
    std::vector<const platform::File*> keyFiles;
    for (StoredPair* pair : {&targets, &backups}) {
        if (pair->present) keyFiles.push_back(&pair->keys);
    }
    error = openSink(request, shown, password, keyFiles, sink);
    if (error) stop(sink, error.message);
    std::uint64_t number = 0;
    for (StoredPair* pair : {&targets, &backups}) {
        if (pair->present) exportPair(*pair, sink, number);
    }
    // The keystore batch takes its folder's lock, which may be one of those held here: they are
    // let go, and what it reads again is held to what was proven instead.
    if (request.format == ExportFormat::Keystores) releaseLocks(locks);
    error = sink.finish();
    if (error) {
        if (platform::interruptPending()) platform::endByInterrupt();
        cannotExport(error.message);
    }
    for (StoredPair* pair : {&targets, &backups}) {
        (void)platform::closeFile(pair->addresses);
        (void)platform::closeFile(pair->keys);
    }
    // Done: an interrupt that comes now ends the program after the report.
    platform::writeStdout("exported " + std::to_string(number) +
                          (number == 1 ? " wallet" : " wallets") + " to " + shown + " (" +
                          sink.format + ")\n");
    platform::resumeInterrupts();
    return 0;
}
