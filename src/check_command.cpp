#include "check_command.h"

#include <sodium/utils.h>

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
#include "secret.h"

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

// How far the check looks for the account that line 1 holds, when it is not the one expected:
// a few thousand accounts take a moment even on Ledger Live's path.
constexpr std::uint32_t kAccountsLookedThrough = 10000;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The account of the phrase, among the first kAccountsLookedThrough, whose key is on line 1 of
// the file at `keyPath`; false when there is none, or line 1 holds no key. The key passes through
// secret buffers only, and is compared in constant time.
bool accountOfLineOne(const std::string& keyPath, const ExpectedAccounts& accounts,
                      std::uint32_t& found) {
    SecretBuffer<char> text(kPrivateKeyTextLength);
    SecretBuffer<std::uint8_t> keys(64);  // line 1's key, then each account's
    if (!text.ok(kPrivateKeyTextLength) || !keys.ok(64)) return false;
    platform::File file;
    if (platform::openFile(keyPath, platform::OpenMode::Read, 0, file)) return false;
    std::size_t size = 0;
    while (size < text.size()) {
        platform::ReadCount got =
            platform::readSome(file, {text.data() + size, text.size() - size});
        if (got.error || got.count == 0) break;
        size += got.count;
    }
    (void)platform::closeFile(file);
    if (size != kPrivateKeyTextLength) return false;
    int bad = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        int high = hexValue(text[2 * i]);
        int low = hexValue(text[2 * i + 1]);
        bad |= (high | low) & 0x100;  // -1 has every bit
        keys[i] = static_cast<std::uint8_t>((high << 4) | (low & 15));
    }
    if (bad != 0) return false;
    CurveContextResult made = newCurveContext();
    if (made.error) return false;
    for (std::uint32_t account = 0; account < kAccountsLookedThrough; ++account) {
        if (!accounts.keyOf(made.context.get(), account, keys.data() + 32)) continue;
        if (sodium_memcmp(keys.data(), keys.data() + 32, 32) == 0) {
            found = account;
            return true;
        }
    }
    return false;
}

// Checks one pair and writes what it found; true when every address matches its key. `wallets`
// gets how many it checked; with accounts, a line 1 that is another account of the phrase than
// the first expected is named, with the --first-index that fits it.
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
    bool lineOneElsewhere = !report.faults.empty() && report.faults.front().line == 1 &&
                            report.faults.front().kind == FaultKind::KeyNotAccount;
    std::uint32_t account = 0;
    if (lineOneElsewhere && accountOfLineOne(pair.keyPath, accounts, account)) {
        text += pair.names.keys + " line 1 is account " + std::to_string(account) +
                " of the recovery phrase: try --first-index " + std::to_string(account) + "\n";
    }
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
