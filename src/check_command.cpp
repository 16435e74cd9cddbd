#include "check_command.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "commands.h"
#include "consts.h"
#include "ethereum.h"
#include "files.h"
#include "locks.h"
#include "platform/platform.h"
#include "progress.h"
#include "recovery.h"

namespace {

// The program's fatal form, with the check's own status: 1 would read as "a fault was found".
[[noreturn]] void cannotCheck(std::string_view message) {
    platform::writeStderr(fatalLine(platform::localTimestamp(), message));
    platform::exitNow(kCannotCheck);
}

struct PairFiles {
    PairKind kind;
    PairNames names;
    std::string addressPath;
    std::string keyPath;
    platform::File addresses{};
    platform::File keys{};
};

void openOrEnd(const std::string& path, platform::File& file) {
    Error error = platform::openFile(path, platform::OpenMode::Read, 0, file);
    if (error)
        cannotCheck("Failed to check the wallet files: " + fileError("open", path, error).message);
}

// Checks one pair and writes what it found; true when every address matches its key. `wallets`
// gets how many it checked.
bool checkAndReport(PairFiles& pair, bool showProgress, std::uint64_t& wallets,
                    const ExpectedAccounts& accounts = {}) {
    Progress progress;
    progress.enabled = showProgress;
    platform::FileStatus status;
    // A well-formed key line is 64 digits and a line feed, which makes a good guess at the total.
    if (!platform::fileStatus(pair.keys, status)) {
        progress.total = (status.size + kPrivateKeyTextLength) / 65;
    }
    CheckOptions options;
    options.accounts = accounts;
    options.progress = [&](std::uint64_t done) {
        progress.total = std::max(progress.total, done);
        progress.update(done);
    };
    CheckReport report;
    Error error = checkPair(pair.kind, readSourceOf(pair.addresses, pair.addressPath),
                            readSourceOf(pair.keys, pair.keyPath), options, report);
    progress.erase();
    if (error) cannotCheck("Failed to check the wallet files: " + error.message);
    std::string text;
    for (const std::string& line : reportLines(pair.kind, pair.names, report)) text += line + "\n";
    platform::writeStdout(text);
    wallets = report.wallets;
    return report.faultCount == 0;
}

}  // namespace

int runCheck(const std::optional<std::string>& directoryGiven, const ExpectedAccounts& accounts) {
    bool given = directoryGiven.has_value();
    std::string directory;
    if (given) {
        directory = *directoryGiven;
    } else {
        platform::PathResult executable = platform::executablePath();
        if (executable.error) {
            cannotCheck("Failed to get executable path: " + executable.error.message);
        }
        directory = platform::directoryOf(executable.path);
    }

    const std::string addressesName(kAddressesFileName);
    const std::string keysName(kPrivateKeysFileName);
    PairFiles targets{PairKind::Targets,
                      {addressesName, keysName, addressesName + " / " + keysName},
                      platform::joinPath(directory, addressesName),
                      platform::joinPath(directory, keysName)};
    // The program appends to its backups in its working directory, so that is where they are
    // looked for, unless a directory was named.
    std::string addressesBackup = backupFileName(addressesName);
    std::string keysBackup = backupFileName(keysName);
    PairFiles backups{PairKind::Backups,
                      {addressesBackup, keysBackup, "backups"},
                      given ? platform::joinPath(directory, addressesBackup) : addressesBackup,
                      given ? platform::joinPath(directory, keysBackup) : keysBackup};

    // No store starts while the files are read; one that is under way is waited for, and one that
    // a stopped run left is Quillmere's to finish first: until then the pair may be half stored,
    // and what would look like faults are not.
    // Waits are told on standard error, which carries nothing else until a fault ends the check.
    auto tell = [](std::string_view text) { platform::writeStderr(text); };
    (void)platform::setWaitNotice(tell);  // a file another program holds for a moment (Windows)
    DirectoryLocks locks;
    Error error = holdStoresOff({directory, given ? directory : "."}, tell, locks);
    if (error) cannotCheck("Failed to check the wallet files: " + error.message);
    if (hasUnfinishedStore(directory)) {
        cannotCheck("Failed to check the wallet files: a batch was being stored in " + directory +
                    " when Quillmere stopped; run: " + recoverCommand(directory) +
                    ", then check again");
    }

    // Everything is opened before anything is checked, so that a file that cannot be read ends
    // the check before it has said anything. A pair moved away as a whole (to cold storage) leaves
    // the backups to check.
    bool addressesBackupPresent = platform::pathExists(backups.addressPath);
    bool keysBackupPresent = platform::pathExists(backups.keyPath);
    bool backupsPresent = addressesBackupPresent && keysBackupPresent;
    // With nothing at all to check, the directory is likely not the one meant: that is said as
    // the missing addresses.txt.
    bool pairPresent = platform::pathExists(targets.addressPath) ||
                       platform::pathExists(targets.keyPath) ||
                       !(addressesBackupPresent || keysBackupPresent);
    if (pairPresent) {
        openOrEnd(targets.addressPath, targets.addresses);
        openOrEnd(targets.keyPath, targets.keys);
    }
    if (backupsPresent) {
        openOrEnd(backups.addressPath, backups.addresses);
        openOrEnd(backups.keyPath, backups.keys);
    }

    bool showProgress = platform::stdoutIsTerminal();
    bool good = true;
    std::uint64_t wallets = 0;
    if (pairPresent) {
        good = checkAndReport(targets, showProgress, wallets, accounts);
    } else {
        platform::writeStdout(targets.names.pair + ": none\n");
    }
    // A check that was to hold the keys to a phrase and compared none with it proves nothing of
    // the phrase, and must not pass for one that did.
    if (accounts.keyOf && wallets == 0) {
        platform::writeStdout("recovery phrase: nothing was compared with it, as " +
                              targets.names.pair + " hold no wallets\n");
        good = false;
    }
    if (backupsPresent) {
        std::uint64_t backupWallets = 0;
        good = checkAndReport(backups, showProgress, backupWallets) && good;
    } else if (addressesBackupPresent || keysBackupPresent) {
        // One backup without the other: every line of it has lost its partner.
        const std::string& present = addressesBackupPresent ? addressesBackup : keysBackup;
        const std::string& absent = addressesBackupPresent ? keysBackup : addressesBackup;
        platform::writeStdout("backups: " + present + " has no " + absent + " beside it\n");
        good = false;
    } else {
        platform::writeStdout("backups: none\n");
    }
    for (PairFiles* pair : {&targets, &backups}) {
        (void)platform::closeFile(pair->addresses);
        (void)platform::closeFile(pair->keys);
    }
    return good ? 0 : kFaultsFound;
}
