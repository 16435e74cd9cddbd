#include "recovery.h"

#include <algorithm>

#include "files.h"
#include "locks.h"
#include "secret.h"

namespace {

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

}  // namespace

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

bool hasUnfinishedStore(const std::string& directory) {
    return platform::pathExists(platform::joinPath(directory, kRecordFileName));
}
