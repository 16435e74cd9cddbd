#include "check_command.h"

#include <sodium/utils.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "commands.h"
#include "consts.h"
#include "ethereum.h"
#include "files.h"
#include "locks.h"
#include "platform.h"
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

// The first kAccountsLookedThrough accounts' keys, and an order of them by key for a binary
// search: the keys stay where they were made, in a secret buffer.
struct AccountTable {
    SecretBuffer<std::uint8_t> keys;
    std::vector<std::uint32_t> order;
};

bool makeAccountTable(const secp256k1_context* context, const ExpectedAccounts& accounts,
                      AccountTable& table) {
    table.keys = SecretBuffer<std::uint8_t>(32 * std::size_t{kAccountsLookedThrough});
    if (!table.keys.ok(32 * std::size_t{kAccountsLookedThrough})) return false;
    for (std::uint32_t account = 0; account < kAccountsLookedThrough; ++account) {
        // An account without a key (once in 2^127) keeps a zero key, which no line holds.
        if (accounts.keyOf(context, account, table.keys.data() + 32 * std::size_t{account})) {
            table.order.push_back(account);
        }
    }
    const std::uint8_t* keys = table.keys.data();
    std::sort(table.order.begin(), table.order.end(), [keys](std::uint32_t a, std::uint32_t b) {
        return std::memcmp(keys + 32 * std::size_t{a}, keys + 32 * std::size_t{b}, 32) < 0;
    });
    return true;
}

bool findAccount(const AccountTable& table, const std::uint8_t* key, std::uint32_t& account) {
    const std::uint8_t* keys = table.keys.data();
    auto at = std::lower_bound(table.order.begin(), table.order.end(), key,
                               [keys](std::uint32_t a, const std::uint8_t* wanted) {
                                   return std::memcmp(keys + 32 * std::size_t{a}, wanted, 32) < 0;
                               });
    if (at == table.order.end() || std::memcmp(keys + 32 * std::size_t{*at}, key, 32) != 0) {
        return false;
    }
    account = *at;
    return true;
}

// A run of lines of the backups' keys: accounts first to first + lines - 1 of the phrase, or
// lines that are none of them.
struct AccountRun {
    std::uint64_t firstLine = 0;
    std::uint64_t lines = 0;
    bool accounts = false;
    std::uint32_t firstAccount = 0;
};

// The runs of accounts of the phrase in the keys file at `keyPath`, wherever each starts (among
// the first kAccountsLookedThrough accounts) and however long it goes on; the empty lines between
// batches end a run. Lines are read through secret buffers only.
Error accountRunsOf(const std::string& keyPath, const ExpectedAccounts& accounts,
                    std::vector<AccountRun>& runs) {
    CurveContextResult made = newCurveContext();
    if (made.error) return made.error;
    AccountTable table;
    if (!makeAccountTable(made.context.get(), accounts, table)) return makeError("out of memory");
    platform::File file;
    Error error = platform::openFile(keyPath, platform::OpenMode::Read, 0, file);
    if (error) return fileError("open", keyPath, error);
    constexpr std::size_t kChunk = 1 << 16;
    SecretBuffer<char> chunk(kChunk);
    SecretBuffer<char> line(kPrivateKeyTextLength + 1);
    SecretBuffer<std::uint8_t> keys(64);  // the line's key, then the account's it may be
    if (!chunk.ok(kChunk) || !line.ok(kPrivateKeyTextLength + 1) || !keys.ok(64)) {
        (void)platform::closeFile(file);
        return makeError("out of memory");
    }
    std::size_t length = 0;
    std::uint64_t number = 0;
    bool inBatch = false;
    auto take = [&] {
        ++number;
        if (length == 0) {
            inBatch = false;
            return;
        }
        int bad = length == kPrivateKeyTextLength ? 0 : 0x100;
        for (std::size_t i = 0; i < 32 && bad == 0; ++i) {
            int high = hexValue(line[2 * i]);
            int low = hexValue(line[2 * i + 1]);
            bad |= (high | low) & 0x100;
            keys[i] = static_cast<std::uint8_t>((high << 4) | (low & 15));
        }
        AccountRun* last = runs.empty() || !inBatch ? nullptr : &runs.back();
        inBatch = true;
        if (bad == 0 && last != nullptr && last->accounts) {
            std::uint64_t next = last->firstAccount + last->lines;
            if (next < 2147483648u &&
                accounts.keyOf(made.context.get(), static_cast<std::uint32_t>(next),
                               keys.data() + 32) &&
                sodium_memcmp(keys.data(), keys.data() + 32, 32) == 0) {
                ++last->lines;
                return;
            }
        }
        std::uint32_t account = 0;
        if (bad == 0 && findAccount(table, keys.data(), account)) {
            runs.push_back({number, 1, true, account});
        } else if (last != nullptr && !last->accounts) {
            ++last->lines;
        } else {
            runs.push_back({number, 1, false, 0});
        }
    };
    for (;;) {
        platform::ReadCount got = platform::readSome(file, chunk.items);
        if (got.error) {
            error = fileError("read", keyPath, got.error);
            break;
        }
        if (got.count == 0) break;
        for (std::size_t i = 0; i < got.count; ++i) {
            if (chunk[i] == '\n') {
                take();
                length = 0;
            } else if (length < line.size()) {
                line[length++] = chunk[i];
            }
        }
    }
    if (!error && length > 0) take();
    (void)platform::closeFile(file);
    return error;
}

// What the runs are, a line each: "backups: lines 1 to 3 are accounts 10 to 12 of the recovery
// phrase". The first kShownFaults runs, and a count of the rest.
std::string runsText(const std::string& keysName, const std::vector<AccountRun>& runs) {
    std::string text;
    for (std::size_t i = 0; i < runs.size() && i < kShownFaults; ++i) {
        const AccountRun& run = runs[i];
        std::uint64_t lastLine = run.firstLine + run.lines - 1;
        text += "backups: " + keysName +
                (run.lines == 1 ? " line " + std::to_string(run.firstLine)
                                : " lines " + std::to_string(run.firstLine) + " to " +
                                      std::to_string(lastLine));
        if (!run.accounts) {
            text += run.lines == 1 ? " is" : " are";
            text += " not among the first " + std::to_string(kAccountsLookedThrough) +
                    " accounts of the recovery phrase, nor after one\n";
            continue;
        }
        std::uint64_t lastAccount = run.firstAccount + run.lines - 1;
        text += run.lines == 1 ? " is account " + std::to_string(run.firstAccount)
                               : " are accounts " + std::to_string(run.firstAccount) + " to " +
                                     std::to_string(lastAccount);
        text += " of the recovery phrase\n";
    }
    if (runs.size() > kShownFaults) {
        text += "backups: ... and " + std::to_string(runs.size() - kShownFaults) + " more runs\n";
    }
    if (runs.empty()) text += "backups: no key to compare with the recovery phrase\n";
    return text;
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

int runCheck(const std::optional<std::string>& directoryGiven, const ExpectedAccounts& accounts,
             bool backupsToo) {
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
                    "; then check again");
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
        if (backupsToo && accounts.keyOf) {
            std::vector<AccountRun> runs;
            error = accountRunsOf(backups.keyPath, accounts, runs);
            if (error) cannotCheck("Failed to check the wallet files: " + error.message);
            platform::writeStdout(runsText(backups.names.keys, runs));
        }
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
