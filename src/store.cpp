#include "store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "consts.h"
#include "derivation.h"
#include "ethereum.h"

namespace {

constexpr auto kLockPoll = std::chrono::milliseconds(100);
constexpr std::string_view kAddressesRole = "addresses";
constexpr std::string_view kPrivateKeysRole = "private-keys";

Error failure(const StoreTarget& target, const Error& cause) {
    return wrapError(target.failure, cause);
}

Error interrupted() { return makeError("interrupted"); }

StoreTarget& targetOfRole(BatchStore& store, std::string_view role) {
    return role == kPrivateKeysRole ? store.privateKeys : store.addresses;
}

// ---- Locks --------------------------------------------------------------------------------------

struct LockPlan {
    std::string directory;
    platform::FileIdentity identity;
};

// The directories to lock, each once, in one fixed order (by identity), so that two copies that
// need some of the same ones never wait for each other. A directory that does not exist holds
// nothing to guard.
Error planLocks(const std::vector<std::string>& directories, std::vector<LockPlan>& out) {
    out.clear();
    for (const std::string& directory : directories) {
        platform::FileStatus status;
        Error error = platform::fileStatus(directory, status);
        if (error) return fileError("lock", directory, error);
        if (!status.exists || std::any_of(out.begin(), out.end(), [&](const LockPlan& plan) {
                return plan.identity == status.identity;
            })) {
            continue;
        }
        out.push_back({directory, status.identity});
    }
    std::sort(out.begin(), out.end(), [](const LockPlan& a, const LockPlan& b) {
        return std::pair(a.identity.volume, a.identity.index) <
               std::pair(b.identity.volume, b.identity.index);
    });
    if (out.size() > DirectoryLocks::kMost) out.resize(DirectoryLocks::kMost);
    return noError();
}

enum class LockWait {
    Wait,        // poll until free, saying so once; an interrupt ends the wait
    DontWait,    // give up at once when another copy holds one
    BestEffort,  // wait, but read on where no lock can be taken at all
};

enum class LockOutcome { Held, Busy, Interrupted };

// Takes the locks in `plan`, in its order. Unless they are all held, none is kept.
Error takeLocks(const std::vector<LockPlan>& plan, LockWait how, const StoreNotice& notice,
                DirectoryLocks& locks, LockOutcome& outcome) {
    outcome = LockOutcome::Held;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        bool told = false;
        for (;;) {
            bool heldElsewhere = false;
            Error error =
                platform::tryLockDirectory(plan[i].directory, locks.held[i], heldElsewhere);
            if (error) {
                if (how == LockWait::BestEffort) break;
                releaseLocks(locks);
                return fileError("lock", plan[i].directory, error);
            }
            if (!heldElsewhere) break;
            if (how == LockWait::DontWait || platform::interruptPending()) {
                outcome = how == LockWait::DontWait ? LockOutcome::Busy : LockOutcome::Interrupted;
                releaseLocks(locks);
                return noError();
            }
            if (!told) {
                notice("Waiting for another Quillmere to finish storing in " + plan[i].directory +
                       "...\n");
                told = true;
            }
            std::this_thread::sleep_for(kLockPoll);
        }
    }
    return noError();
}

// The directories an earlier run's record names besides its own, read without a lock: the lock
// taken on them is checked against the record once more under it.
std::vector<std::string> recordedDirectories(const std::string& recordDirectory) {
    std::vector<std::string> out;
    CommitRecord record;
    bool found = false;
    if (readRecord(recordDirectory, record, found) || !found) return out;
    for (const RecordedFile& file : record.files) {
        out.push_back(platform::directoryOf(file.backup));
    }
    return out;
}

// Locks `directories` and the backups' directories that the record in the first of them names,
// whatever a dead run's record turns out to need once the locks are held.
Error lockForStore(std::vector<std::string> directories, LockWait how, const StoreNotice& notice,
                   DirectoryLocks& locks, LockOutcome& outcome) {
    for (;;) {
        std::vector<std::string> wanted = directories;
        for (std::string& more : recordedDirectories(directories.front())) {
            wanted.push_back(std::move(more));
        }
        std::vector<LockPlan> plan;
        Error error = planLocks(wanted, plan);
        if (!error) error = takeLocks(plan, how, notice, locks, outcome);
        if (error || outcome != LockOutcome::Held) return error;
        // Under the locks the record can no longer change: does it name what we locked?
        std::vector<LockPlan> needed;
        error = planLocks(recordedDirectories(directories.front()), needed);
        if (error) {
            releaseLocks(locks);
            return error;
        }
        bool covered = std::all_of(needed.begin(), needed.end(), [&](const LockPlan& need) {
            return std::any_of(plan.begin(), plan.end(), [&](const LockPlan& held) {
                return held.identity == need.identity;
            });
        });
        if (covered) return noError();
        releaseLocks(locks);
        for (const LockPlan& need : needed) directories.push_back(need.directory);
    }
}

// ---- Finishing and undoing, from a record -------------------------------------------------------

// Whether a file, as it is now, is the file the record names: the same identity, and the same size
// and time of its last change where the record knows them (a file deleted meanwhile may have left
// its number to a new one).
bool isRecorded(const platform::FileStatus& status,
                const std::optional<platform::FileIdentity>& identity,
                const std::optional<std::uint64_t>& size,
                const std::optional<std::uint64_t>& modified) {
    return identity && status.exists && status.regular && status.identity == *identity &&
           (!size || status.size == *size) && (!modified || status.modified == *modified);
}

// A recorded file's names as they are now, and under which of them its old and new file stand.
struct Survey {
    const RecordedFile* file = nullptr;
    platform::FileStatus target, temporary, aside, backup;
    const std::string* oldAt = nullptr;  // the target as it was before the batch
    const std::string* newAt = nullptr;  // the batch's new file

    [[nodiscard]] bool oldFileIs(const platform::FileStatus& status) const {
        return isRecorded(status, file->previous, file->previousSize, file->previousModified);
    }
    [[nodiscard]] bool newFileIs(const platform::FileStatus& status) const {
        return isRecorded(status, file->created, file->createdSize, file->createdModified);
    }
};

Error survey(const RecordedFile& file, Survey& out) {
    out = Survey{};
    out.file = &file;
    const std::pair<const std::string*, platform::FileStatus*> names[] = {
        {&file.target, &out.target},
        {&file.temporary, &out.temporary},
        {&file.aside, &out.aside},
        {&file.backup, &out.backup},
    };
    for (const auto& [path, status] : names) {
        // A folder that is not there (a volume not yet unlocked, say) is not the same as a file
        // deleted from it: what it holds may still come back, so nothing is decided without it.
        std::string directory = platform::directoryOf(*path);
        if (!platform::pathExists(directory)) {
            return makeError(
                directory + ", the folder of " + *path +
                ", is missing; put it back (or unlock it), then start Quillmere again");
        }
        Error error = platform::fileStatus(*path, *status);
        if (error) return fileError("stat", *path, error);
    }
    for (const auto& [path, status] : {names[0], names[1], names[2]}) {
        if (!out.oldAt && out.oldFileIs(*status)) out.oldAt = path;
        if (!out.newAt && path != &file.aside && out.newFileIs(*status)) out.newAt = path;
    }
    return noError();
}

std::string noun(const RecordedFile& file) {
    return file.role == kPrivateKeysRole ? "private keys" : "addresses";
}

Error missing(const std::string& path, const std::string& what) {
    return makeError(path + ", " + what + ", is missing; put it back, then start Quillmere again");
}

Error foreignTarget(const std::string& path) {
    return makeError(path +
                     " is not the file it recorded there; move it away (it is kept as it is), "
                     "then start Quillmere again");
}

Error foreignBackup(const std::string& path) {
    return makeError(path +
                     " is not the backup it recorded there; put back the one that was, then start "
                     "Quillmere again");
}

// The old file, needed to put it back or to prove what its backup was given, is nowhere.
Error oldFileMissing(const Survey& file) {
    const RecordedFile& recorded = *file.file;
    std::string what = "the " + noun(recorded) + " as they were before the stopped batch";
    if (!file.target.exists) return missing(recorded.target, "holding " + what);
    if (file.newAt != &recorded.target) return foreignTarget(recorded.target);
    return makeError(what + " are missing: it kept them as " + recorded.temporary + " or " +
                     recorded.aside + "; put them back, then start Quillmere again");
}

// A new file to put in place.
struct Landing {
    const RecordedFile* file = nullptr;
    // A run that died between giving the old file a second name and the rename that follows left
    // that name taken; the old file still has its own, so the second goes first.
    bool freeAside = false;
};

// What settling a record will do, worked out in full before anything is changed.
struct Settlement {
    std::vector<Landing> land;                                   // in this order
    std::vector<std::pair<std::string, std::string>> bringBack;  // old files: from, to
    std::vector<std::string> removeTargets;                      // new targets with no old file
    std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cutBack;  // none: remove
    std::string failedRole;  // whose file stopped it
};

// The undo's share of a backup: what it appended, provably, by its content.
Error planCutBack(const Survey& file, const Survey& keys, std::span<char> buffer, Settlement& out) {
    const RecordedFile& recorded = *file.file;
    std::uint64_t from = recorded.backupSize.value_or(0);
    if (!file.backup.exists) {
        return recorded.backupSize
                   ? missing(recorded.backup, "the backup that the stopped batch appended to")
                   : noError();
    }
    if (recorded.backupIdentity && file.backup.identity != *recorded.backupIdentity) {
        return foreignBackup(recorded.backup);
    }
    if (file.backup.size <= from) return noError();
    const Survey& source = recorded.appended == Appended::DerivedAddresses ? keys : file;
    if (!source.oldAt) return oldFileMissing(source);
    bool ours = false;
    Error error = recorded.appended == Appended::DerivedAddresses
                      ? holdsDerivedAddresses(recorded.backup, from, *source.oldAt, buffer, ours)
                      : holdsCopyOf(recorded.backup, from, *source.oldAt, buffer, ours);
    if (error) return error;
    // A tail that is not what the batch appended belongs to someone else, and stays.
    if (ours) out.cutBack.emplace_back(recorded.backup, recorded.backupSize);
    return noError();
}

// Works out how to bring the files named in `record` to one of the two states a store may end in:
// every target new with its old content in its backup once, or everything as before the store.
// It refuses, changing nothing, when a file it needs is missing or a name it would replace holds
// a file that is not the one recorded.
Error planSettlement(const CommitRecord& record, std::span<char> buffer, Settlement& out) {
    out = Settlement{};
    std::vector<Survey> surveys(record.files.size());
    const Survey* keys = nullptr;
    for (std::size_t i = 0; i < record.files.size(); ++i) {
        Error error = survey(record.files[i], surveys[i]);
        if (error) {
            out.failedRole = record.files[i].role;
            return error;
        }
        if (record.files[i].role == kPrivateKeysRole) keys = &surveys[i];
    }
    bool forward = record.stage == StoreStage::Renaming;
    // Private keys land first and go back last, as in the store itself: addresses.txt never lists
    // an address whose key is not in privateKeys.txt.
    std::stable_sort(surveys.begin(), surveys.end(), [&](const Survey& a, const Survey& b) {
        return (a.file->role == kPrivateKeysRole) == forward &&
               (b.file->role == kPrivateKeysRole) != forward;
    });
    for (const Survey& file : surveys) {
        if (file.file->role == kPrivateKeysRole) keys = &file;
    }
    // A new file that took its place and was then moved on by the user left the old file under
    // the store's names: its work is done. That is fine only when no other still has to land.
    const Survey* movedOn = nullptr;
    for (const Survey& file : surveys) {
        const RecordedFile& recorded = *file.file;
        out.failedRole = recorded.role;
        if (forward) {
            if (file.newAt == &recorded.target) continue;
            bool tookItsPlace = file.oldAt && file.oldAt != &recorded.target;
            if (file.newAt != &recorded.temporary && tookItsPlace && !file.target.exists) {
                movedOn = &file;
                continue;
            }
            if (file.target.exists && file.oldAt != &recorded.target) {
                return foreignTarget(recorded.target);
            }
            if (file.newAt != &recorded.temporary) {
                return missing(file.target.exists ? recorded.temporary : recorded.target,
                               "holding the stopped batch's new " + noun(recorded));
            }
            out.land.push_back(
                {&recorded, file.oldFileIs(file.target) && file.oldFileIs(file.aside)});
            continue;
        }
        bool needOld = record.stage == StoreStage::Undoing && recorded.previous;
        if (needOld && !file.oldAt) return oldFileMissing(file);
        if (needOld && file.oldAt != &recorded.target) {
            if (file.target.exists && file.newAt != &recorded.target) {
                return foreignTarget(recorded.target);
            }
            out.bringBack.emplace_back(*file.oldAt, recorded.target);
        } else if (record.stage == StoreStage::Undoing && file.newAt == &recorded.target) {
            out.removeTargets.push_back(recorded.target);
        }
        if (record.stage != StoreStage::Writing && recorded.appended != Appended::Nothing) {
            Error error = planCutBack(file, keys ? *keys : file, buffer, out);
            if (error) return error;
        }
    }
    if (movedOn && !out.land.empty()) {
        out.failedRole = movedOn->file->role;
        return missing(movedOn->file->target,
                       "holding the stopped batch's new " + noun(*movedOn->file));
    }
    out.failedRole.clear();
    return noError();
}

Error syncDirectoryOf(const std::string& path) {
    std::string directory = platform::directoryOf(path);
    Error error = platform::syncDirectory(directory);
    return error ? fileError("sync", directory, error) : noError();
}

// Removes what the store left under its own names beside a target: the old file, whose content is
// in the backup by now, or a new file that never took its place. Anything else there stays.
Error removeLeftovers(const RecordedFile& recorded) {
    Survey file;
    Error error = survey(recorded, file);
    if (error) return error;
    bool removed = false;
    for (const auto& [path, status] : {std::pair{&recorded.temporary, &file.temporary},
                                       std::pair{&recorded.aside, &file.aside}}) {
        // A new file that was made but not yet recorded is empty: it holds no key.
        bool unrecordedNew =
            path == &recorded.temporary && !recorded.created && status->exists && status->regular;
        if (!file.oldFileIs(*status) && !file.newFileIs(*status) && !unrecordedNew) continue;
        error = platform::removeFile(*path);
        if (error) return fileError("remove", *path, error);
        removed = true;
    }
    return removed ? syncDirectoryOf(recorded.target) : noError();
}

// Carries out a settlement; on failure `failedRole` names whose file failed. What is done is done
// for good: a later run surveys again and goes on from there.
Error carryOut(const CommitRecord& record, Settlement& plan) {
    for (const auto& [file, freeAside] : plan.land) {
        plan.failedRole = file->role;
        if (freeAside) {
            Error error = platform::removeFile(file->aside);
            if (error) return fileError("remove", file->aside, error);
        }
        Error error = platform::moveIntoPlace(file->temporary, file->target, file->aside);
        if (error) return fileError("rename", file->target, error);
        error = syncDirectoryOf(file->target);
        if (error) return error;
    }
    for (const auto& [from, to] : plan.bringBack) {
        Error error = platform::renameFile(from, to);
        if (error) return fileError("rename", to, error);
        error = syncDirectoryOf(to);
        if (error) return error;
    }
    for (const std::string& target : plan.removeTargets) {
        Error error = platform::removeFile(target);
        if (error) return fileError("remove", target, error);
        error = syncDirectoryOf(target);
        if (error) return error;
    }
    for (const auto& [backup, size] : plan.cutBack) {
        Error error = size ? platform::truncateFile(backup, *size) : platform::removeFile(backup);
        if (error) return fileError(size ? "truncate" : "remove", backup, error);
        error = syncDirectoryOf(backup);
        if (error) return error;
    }
    for (const RecordedFile& file : record.files) {
        plan.failedRole = file.role;
        Error error = removeLeftovers(file);
        if (error) return error;
    }
    plan.failedRole.clear();
    return noError();
}

// Settles `record` and, once that is done, removes it. On failure `failedRole` names the role of
// the file that stopped it, and the record stays for a later run.
Error settleAndForget(const std::string& directory, const CommitRecord& record,
                      std::span<char> buffer, std::string& failedRole) {
    Settlement plan;
    Error error = planSettlement(record, buffer, plan);
    if (!error) error = carryOut(record, plan);
    failedRole = plan.failedRole;
    if (error) return error;
    return removeRecord(directory);
}

Error settleOwnRecord(BatchStore& store) {
    std::string failedRole;
    Error error = settleAndForget(store.directory, store.record, store.buffer.items, failedRole);
    if (!error) store.recorded = false;
    return error;
}

Error recoverEarlierStore(BatchStore& store) {
    CommitRecord record;
    bool found = false;
    Error error = readRecord(store.directory, record, found);
    if (error)
        return failure(store.addresses, wrapError("read the record of an earlier batch", error));
    if (!found) {
        error = removeRecord(store.directory);  // a record half written before it counted
        return error ? failure(store.addresses, error) : noError();
    }
    std::string failedRole;
    error = settleAndForget(store.directory, record, store.buffer.items, failedRole);
    if (!error) return noError();
    std::string recordPath = platform::joinPath(store.directory, kRecordFileName);
    return failure(
        targetOfRole(store, failedRole),
        wrapError("finish the batch a stopped run left (recorded in " + recordPath + ")", error));
}

// ---- Checks before any key is drawn -------------------------------------------------------------

Error checkPrivate(const StoreTarget& target, const std::string& shown, const std::string& real) {
    Error error = checkOwnerOnly(shown, real);
    return error ? failure(target, error) : noError();
}

// A directory, pipe, socket or device where a file should be is refused now, before a key is
// made, whoever owns it, in the words its open would give (which never waits, for a pipe's other
// end say).
Error checkRegular(const platform::FileStatus& status, const std::string& real,
                   const std::string& shown) {
    if (!status.exists || status.regular) return noError();
    platform::File file;
    Error error = platform::openFile(real, platform::OpenMode::Read, 0, file);
    (void)platform::closeFile(file);
    if (!error) error = makeError(std::string(platform::kNotARegularFile));
    return fileError("open", shown, error);
}

Error planTarget(const BatchStore& store, StoreTarget& target, const std::string& path,
                 std::uint32_t mode) {
    Error error = planReplacement(path, mode, target.replacement);
    if (error) return failure(target, error);
    target.backup = backupFileName(path);
    if (!store.backupDirectory.empty())
        target.backup = platform::joinPath(store.backupDirectory, target.backup);
    platform::PathResult real = platform::resolveFile(target.backup);
    if (real.error) return failure(target, fileError("resolve", target.backup, real.error));
    target.realBackup = real.path;
    error = platform::fileStatus(target.replacement.real, target.previous);
    if (error) return failure(target, fileError("stat", path, error));
    error = platform::fileStatus(target.realBackup, target.backupBefore);
    if (error) return failure(target, fileError("stat", target.backup, error));
    error = checkRegular(target.previous, target.replacement.real, path);
    if (error) return failure(target, wrapError("failed to read file " + path, error));
    error = checkRegular(target.backupBefore, target.realBackup, target.backup);
    if (error) {
        return failure(target, wrapError("failed to write to backup file " + target.backup, error));
    }
    if (target.holdsPrivateKeys) {
        error = checkPrivate(target, path, target.replacement.real);
        if (!error) error = checkPrivate(target, target.backup, target.realBackup);
        if (error) return error;
    }
    return noError();
}

std::string lineCountText(std::uint64_t lines) {
    return std::to_string(lines) + (lines == 1 ? " line" : " lines");
}

// The lines of a target, as they pair: a final line feed (an editor's) adds none, so a file that
// is just a line feed is as empty as an empty one.
Error targetLines(const StoreTarget& target, std::span<char> buffer, std::uint64_t& lines) {
    LineCount count;
    Error error = countLines(target.replacement.target, buffer, count);
    if (error)
        return failure(target,
                       wrapError("failed to read file " + target.replacement.target, error));
    lines = count.size == 1 && count.endsWithLineFeed ? 0 : count.lines;
    return noError();
}

// The old pair must still pair: line i of one belongs to line i of the other, and so it will in
// the backups. A lone private keys file brings its own addresses; a lone addresses file has lost
// its keys, and cannot go on alone.
Error checkTargetsPair(BatchStore& store) {
    StoreTarget& addresses = store.addresses;
    StoreTarget& keys = store.privateKeys;
    if (addresses.previous.exists && !keys.previous.exists) {
        return failure(addresses, makeError(addresses.replacement.target + " has no " +
                                            std::string(kPrivateKeysFileName) +
                                            " beside it; move it to where its private keys "
                                            "went, or delete it"));
    }
    if (keys.previous.exists && !addresses.previous.exists) {
        platform::File file;
        Error error = platform::openFile(keys.replacement.real, platform::OpenMode::Read, 0, file);
        if (error) {
            return failure(keys, wrapError("failed to read file " + keys.replacement.target,
                                           fileError("open", keys.replacement.target, error)));
        }
        KeyFileScan scan;
        error = scanKeyLines(readSourceOf(file, keys.replacement.target), store.buffer.items, scan);
        (void)platform::closeFile(file);
        if (error)
            return failure(keys,
                           wrapError("failed to read file " + keys.replacement.target, error));
        if (scan.badLine != 0) {
            return failure(
                keys,
                makeError(keys.replacement.target + " has no " + std::string(kAddressesFileName) +
                          " beside it, and its line " + std::to_string(scan.badLine) +
                          " is not a private key, so its addresses cannot be "
                          "made for the backup; move it away"));
        }
        addresses.appended = Appended::DerivedAddresses;
        addresses.backupGrowth = scan.lines == 0 ? 1 : scan.lines * (kAddressTextLength + 1);
        keys.appended = Appended::Copy;
        keys.backupGrowth = keys.previous.size + 1;
        return noError();
    }
    if (!addresses.previous.exists) return noError();
    std::uint64_t addressLines = 0, keyLines = 0;
    Error error = targetLines(addresses, store.buffer.items, addressLines);
    if (!error) error = targetLines(keys, store.buffer.items, keyLines);
    if (error) return error;
    if (addressLines != keyLines) {
        return failure(
            addresses,
            makeError(addresses.replacement.target + " has " + lineCountText(addressLines) +
                      " but " + keys.replacement.target + " has " + lineCountText(keyLines) +
                      ", so they no longer pair; move both away (quillmere-check shows "
                      "where they part)"));
    }
    for (StoreTarget* target : {&addresses, &keys}) {
        target->appended = Appended::Copy;
        target->backupGrowth = target->previous.size + 1;
    }
    return noError();
}

// The backups must pair too. Their sizes settle it without reading them when both are in the
// program's own form: L lines of 42 or 64 characters and a line feed each, and E empty batches.
Error checkBackupsPair(BatchStore& store) {
    StoreTarget& addresses = store.addresses;
    StoreTarget& keys = store.privateKeys;
    std::uint64_t a = addresses.backupBefore.exists ? addresses.backupBefore.size : 0;
    std::uint64_t k = keys.backupBefore.exists ? keys.backupBefore.size : 0;
    constexpr std::uint64_t kGap = kPrivateKeyTextLength - kAddressTextLength;
    if (k >= a && (k - a) % kGap == 0 && (k - a) / kGap * (kAddressTextLength + 1) <= a) {
        return noError();
    }
    std::uint64_t lines[2] = {0, 0};
    StoreTarget* both[] = {&addresses, &keys};
    for (int i = 0; i < 2; ++i) {
        if (!both[i]->backupBefore.exists) continue;
        LineCount count;
        Error error = countLines(both[i]->backup, store.buffer.items, count);
        if (error) return failure(*both[i], error);
        lines[i] = count.lines;
    }
    if (lines[0] == lines[1]) return noError();
    return failure(addresses, makeError(addresses.backup + " has " + lineCountText(lines[0]) +
                                        " but " + keys.backup + " has " + lineCountText(lines[1]) +
                                        ", so the backups no longer pair; move both away "
                                        "(quillmere-check shows where they part)"));
}

std::string sizeText(std::uint64_t bytes) {
    const char* units[] = {"kB", "MB", "GB", "TB", "PB"};
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    double value = static_cast<double>(bytes) / 1000;
    int unit = 0;
    while (value >= 999.95 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

// What the batch will write on each volume it touches, against the space left there.
Error checkSpace(const BatchStore& store, std::uint64_t wallets) {
    struct Need {
        std::string directory;
        std::uint64_t bytes;
    };
    // A line per wallet and a line feed between lines; the record's few lines besides.
    std::uint64_t lines = wallets;
    Need needs[] = {
        {store.directory, 4096},
        {platform::directoryOf(store.addresses.replacement.real), lines * (kAddressTextLength + 1)},
        {platform::directoryOf(store.privateKeys.replacement.real),
         lines * (kPrivateKeyTextLength + 1)},
        {platform::directoryOf(store.addresses.realBackup), store.addresses.backupGrowth},
        {platform::directoryOf(store.privateKeys.realBackup), store.privateKeys.backupGrowth},
    };
    struct Volume {
        std::uint64_t id, available, needed;
        std::string directory;
    };
    std::vector<Volume> volumes;
    for (const Need& need : needs) {
        platform::SpaceResult space = platform::freeSpace(need.directory);
        if (space.error) {
            return wrapError("Failed to create subwallets",
                             fileError("statvfs", need.directory, space.error));
        }
        Volume* volume = nullptr;
        for (Volume& known : volumes) {
            if (known.id == space.volume) volume = &known;
        }
        if (!volume)
            volume =
                &volumes.emplace_back(Volume{space.volume, space.available, 0, need.directory});
        volume->needed += need.bytes;
    }
    for (const Volume& volume : volumes) {
        if (volume.needed > volume.available) {
            return makeError("Failed to create subwallets: not enough free space in " +
                             volume.directory + ": the batch needs " + sizeText(volume.needed) +
                             ", " + sizeText(volume.available) + " is free");
        }
    }
    return noError();
}

RecordedFile recorded(const StoreTarget& target) {
    RecordedFile file;
    file.role = target.role;
    file.target = target.replacement.real;
    file.temporary = target.replacement.planned;
    file.aside = target.replacement.aside;
    file.backup = target.realBackup;
    file.appended = target.appended;
    if (target.previous.exists) {
        file.previous = target.previous.identity;
        file.previousSize = target.previous.size;
        file.previousModified = target.previous.modified;
    }
    if (target.backupBefore.exists) {
        file.backupIdentity = target.backupBefore.identity;
        file.backupSize = target.backupBefore.size;
    }
    return file;
}

// Moves the record on to `stage`; should that fail, the store goes on by the stage it had.
Error saveRecord(BatchStore& store, StoreStage stage) {
    CommitRecord next = store.record;
    next.stage = stage;
    Error error = writeRecord(store.directory, next);
    if (error) return failure(store.addresses, error);
    store.record.stage = stage;
    store.recorded = true;
    return noError();
}

// The identity (and, once it is complete, the size) of each new file, for the record.
Error recordNewFiles(BatchStore& store, bool complete) {
    StoreTarget* both[] = {&store.addresses, &store.privateKeys};
    for (std::size_t i = 0; i < 2; ++i) {
        platform::FileStatus created;
        Error error = platform::fileStatus(both[i]->replacement.temporary, created);
        if (error) return failure(*both[i], fileError("stat", both[i]->replacement.target, error));
        store.record.files[i].created = created.identity;
        if (complete) {
            store.record.files[i].createdSize = created.size;
            store.record.files[i].createdModified = created.modified;
        }
    }
    return noError();
}

}  // namespace

void releaseLocks(DirectoryLocks& locks) {
    for (platform::DirectoryLock& lock : locks.held) platform::unlockDirectory(lock);
}

Error beginStore(const std::string& directory, const std::string& backupDirectory,
                 std::uint64_t wallets, const StoreNotice& notice, BatchStore& store) {
    store.directory = directory;
    store.backupDirectory = backupDirectory;
    store.addresses.failure = "Failed to backup addresses";
    store.addresses.role = kAddressesRole;
    store.privateKeys.failure = "Failed to backup private keys";
    store.privateKeys.role = kPrivateKeysRole;
    store.privateKeys.holdsPrivateKeys = true;
    store.buffer = SecretBuffer<char>(kCopyBufferSize);
    if (!store.buffer.ok(kCopyBufferSize))
        return failure(store.addresses, makeError("out of memory"));

    std::string backups = backupDirectory.empty() ? "." : backupDirectory;
    platform::PathResult backupsReal = platform::resolveFile(backups);
    if (backupsReal.error)
        return failure(store.addresses, fileError("lock", backups, backupsReal.error));
    LockOutcome outcome;
    Error error = lockForStore({store.directory, backupsReal.path}, LockWait::Wait, notice,
                               store.locks, outcome);
    if (error) return failure(store.addresses, error);
    if (outcome == LockOutcome::Interrupted) return interrupted();
    error = recoverEarlierStore(store);
    if (error) return error;

    error = planTarget(store, store.addresses, platform::joinPath(directory, kAddressesFileName),
                       kAddressesFileMode);
    if (!error) {
        error =
            planTarget(store, store.privateKeys,
                       platform::joinPath(directory, kPrivateKeysFileName), kPrivateKeysFileMode);
    }
    if (!error) error = checkTargetsPair(store);
    if (!error) error = checkBackupsPair(store);
    if (!error) error = checkSpace(store, wallets);
    if (error) return error;

    store.record.files = {recorded(store.addresses), recorded(store.privateKeys)};
    error = saveRecord(store, StoreStage::Writing);
    if (error) return error;
    for (StoreTarget* target : {&store.addresses, &store.privateKeys}) {
        error = createReplacement(target->replacement);
        if (error) return failure(*target, error);
    }
    // From here a dead run's new files are known by their identity, not only by their names.
    error = recordNewFiles(store, false);
    if (!error) error = saveRecord(store, StoreStage::Writing);
    return error;
}

Error writeStore(BatchStore& store, std::string_view addresses, std::string_view privateKeys) {
    Error error = writeReplacement(store.privateKeys.replacement, privateKeys);
    if (error) return failure(store.privateKeys, error);
    error = writeReplacement(store.addresses.replacement, addresses);
    if (error) return failure(store.addresses, error);
    return noError();
}

Error commitStore(BatchStore& store) {
    for (StoreTarget* target : {&store.addresses, &store.privateKeys}) {
        Error error = finishReplacement(target->replacement);
        if (error) return failure(*target, error);
    }
    Error error = recordNewFiles(store, true);
    if (!error) error = saveRecord(store, StoreStage::BackingUp);
    if (error) return error;
    // The old contents are safe in the backups before anything replaces them.
    for (StoreTarget* target : {&store.addresses, &store.privateKeys}) {
        if (platform::interruptPending()) return interrupted();
        switch (target->appended) {
            case Appended::Nothing: continue;
            case Appended::Copy:
                error = appendCopy(target->replacement.target, target->backup,
                                   target->replacement.mode, store.buffer.items);
                break;
            case Appended::DerivedAddresses:
                error = appendDerivedAddresses(store.privateKeys.replacement.target, target->backup,
                                               target->replacement.mode);
                break;
        }
        // A backup made just now is a new name in its directory, durable only once that is.
        if (!error && !target->backupBefore.exists) error = syncDirectoryOf(target->realBackup);
        if (error) return failure(*target, error);
    }
    if (platform::interruptPending()) return interrupted();

    // From here the batch lands whole: an interrupt waits until the end.
    error = saveRecord(store, StoreStage::Renaming);
    if (error) return error;
    for (StoreTarget* target : {&store.privateKeys, &store.addresses}) {
        Replacement& replacement = target->replacement;
        error = platform::moveIntoPlace(replacement.temporary, replacement.real, replacement.aside);
        if (!error) error = platform::syncDirectory(platform::directoryOf(replacement.real));
        if (error) {
            error = failure(*target, fileError("rename", replacement.target, error));
            break;
        }
    }
    store.addresses.replacement.temporary.clear();
    store.privateKeys.replacement.temporary.clear();
    if (error) {
        // Put the old files back. Should that fail too, the record says to the next run what is
        // left to undo.
        Error unrecorded = saveRecord(store, StoreStage::Undoing);
        (void)unrecorded;
        store.record.stage = StoreStage::Undoing;
        Error undone = settleOwnRecord(store);
        (void)undone;
        return error;
    }
    store.stored = true;
    // The old files, under whichever names they were left, are in the backups now. Should this
    // clean-up fail, the record remains, and the next run finishes it.
    Error cleaned = settleOwnRecord(store);
    (void)cleaned;
    return noError();
}

void endStore(BatchStore& store) {
    if (!store.stored) {
        for (StoreTarget* target : {&store.addresses, &store.privateKeys}) {
            abandonReplacement(target->replacement);
        }
        if (store.recorded) {
            Error undone = settleOwnRecord(store);
            (void)undone;
        }
    }
    releaseLocks(store.locks);
    store.buffer = SecretBuffer<char>();
}

void recoverUnfinishedStore(const std::string& directory) {
    if (!hasUnfinishedStore(directory)) return;
    DirectoryLocks locks;
    LockOutcome outcome;
    Error error = lockForStore(
        {directory}, LockWait::DontWait, [](std::string_view) {}, locks, outcome);
    if (!error && outcome == LockOutcome::Held) {
        CommitRecord record;
        bool found = false;
        SecretBuffer<char> buffer(kCopyBufferSize);
        if (buffer.ok(kCopyBufferSize) && !readRecord(directory, record, found) && found) {
            std::string failedRole;
            error = settleAndForget(directory, record, buffer.items, failedRole);
            (void)error;
        }
    }
    releaseLocks(locks);
}

Error holdStoresOff(const std::vector<std::string>& directories, const StoreNotice& notice,
                    DirectoryLocks& locks) {
    std::vector<LockPlan> plan;
    Error error = planLocks(directories, plan);
    LockOutcome outcome;
    if (!error) error = takeLocks(plan, LockWait::BestEffort, notice, locks, outcome);
    if (!error && outcome == LockOutcome::Interrupted) error = interrupted();
    return error;
}

bool hasUnfinishedStore(const std::string& directory) {
    return platform::pathExists(platform::joinPath(directory, kRecordFileName));
}
