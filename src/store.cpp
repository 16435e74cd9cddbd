#include "store.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "consts.h"
#include "ethereum.h"

namespace {

constexpr auto kLockPoll = std::chrono::milliseconds(100);

Error failure(const StoreTarget& target, const Error& cause) {
    return wrapError(target.failure, cause);
}

Error interrupted() { return makeError("interrupted"); }

// ---- Locks --------------------------------------------------------------------------------------

// Waits for the lock of `directory`, polling, so that an interrupt can end the wait. A failure
// reads as `reported`'s; an interrupt as itself.
Error lockDirectory(const std::string& directory, const StoreNotice& notice,
                    const StoreTarget& reported, platform::DirectoryLock& lock) {
    bool told = false;
    for (;;) {
        bool busy = false;
        Error error = platform::tryLockDirectory(directory, lock, busy);
        if (error) return failure(reported, fileError("lock", directory, error));
        if (!busy) return noError();
        if (!told) {
            notice("Waiting for another Quillmere to finish storing in " + directory + "...\n");
            told = true;
        }
        if (platform::interruptPending()) return interrupted();
        std::this_thread::sleep_for(kLockPoll);
    }
}

// Both directories a store writes in, always in the same order, so that two copies that each
// need both never wait for each other. A failure reads as the command's message; an interrupt as
// itself.
Error lockDirectories(BatchStore& store, const StoreNotice& notice) {
    std::string backups = store.backupDirectory.empty() ? "." : store.backupDirectory;
    platform::PathResult working = platform::resolveFile(backups);
    if (working.error) return failure(store.addresses, fileError("lock", backups, working.error));
    std::string directories[2] = {store.directory, working.path};
    platform::FileStatus statuses[2];
    for (int i = 0; i < 2; ++i) {
        Error error = platform::fileStatus(directories[i], statuses[i]);
        if (error) return failure(store.addresses, fileError("lock", directories[i], error));
    }
    auto key = [](const platform::FileStatus& status) {
        return std::pair(status.identity.volume, status.identity.index);
    };
    bool same = statuses[0].identity == statuses[1].identity;
    if (!same && key(statuses[1]) < key(statuses[0])) std::swap(directories[0], directories[1]);
    for (int i = 0; i < (same ? 1 : 2); ++i) {
        Error error = lockDirectory(directories[i], notice, store.addresses, store.locks[i]);
        if (error) return error;
    }
    return noError();
}

// ---- Finishing and undoing, from a record -------------------------------------------------------

// Whether `path` is the file with `identity`.
bool isFile(const std::string& path, const std::optional<platform::FileIdentity>& identity) {
    platform::FileStatus status;
    return identity && !platform::fileStatus(path, status) && status.exists &&
           status.identity == *identity;
}

Error syncDirectoryOf(const std::string& path) {
    std::string directory = platform::directoryOf(path);
    Error error = platform::syncDirectory(directory);
    return error ? fileError("sync", directory, error) : noError();
}

// Removes the names the store made beside a target; they hold nothing that is not stored elsewhere
// by now. Nothing there, nothing to do: a record whose files have since gone must not stop a run.
Error removeLeftovers(const RecordedFile& file) {
    bool removed = false;
    for (const std::string& path : {file.temporary, file.aside}) {
        if (!platform::pathExists(path)) continue;
        Error error = platform::removeFile(path);
        if (error) return fileError("remove", path, error);
        removed = true;
    }
    return removed ? syncDirectoryOf(file.target) : noError();
}

// The new file takes the target's place, if it has not yet. A new file that is nowhere to be found
// was put in place and then changed by someone: nothing left to do for it.
Error landNewFile(const RecordedFile& file) {
    if (isFile(file.target, file.created) || !isFile(file.temporary, file.created)) {
        return noError();
    }
    Error error = platform::moveIntoPlace(file.temporary, file.target, file.aside);
    if (error) return fileError("rename", file.target, error);
    return syncDirectoryOf(file.target);
}

// The old file takes the target's place again (or, where there was none, the new file goes).
Error restoreOldFile(const RecordedFile& file) {
    if (!file.previous) {
        if (!isFile(file.target, file.created)) return noError();
        Error error = platform::removeFile(file.target);
        if (error) return fileError("remove", file.target, error);
        return syncDirectoryOf(file.target);
    }
    if (isFile(file.target, file.previous)) return noError();
    for (const std::string& place : {file.temporary, file.aside}) {
        if (!isFile(place, file.previous)) continue;
        Error error = platform::renameFile(place, file.target);
        if (error) return fileError("rename", file.target, error);
        return syncDirectoryOf(file.target);
    }
    return noError();
}

// Takes back what a store appended to a backup, once its target is the old file again, and only
// what the backup's tail proves was ours to take.
Error cutBackBackup(const RecordedFile& file, std::span<char> buffer) {
    if (!file.previous) return noError();  // nothing was appended for a target that did not exist
    platform::FileStatus now;
    Error error = platform::fileStatus(file.backup, now);
    if (error) return fileError("stat", file.backup, error);
    std::uint64_t before = file.backupSize.value_or(0);
    if (!now.exists || (file.backupSize && now.size <= before)) return noError();
    bool ours = false;
    error = holdsCopyOf(file.backup, before, file.target, buffer, ours);
    if (error || !ours) return error;
    error = file.backupSize ? platform::truncateFile(file.backup, before)
                            : platform::removeFile(file.backup);
    if (error) return fileError(file.backupSize ? "truncate" : "remove", file.backup, error);
    return syncDirectoryOf(file.backup);
}

// Brings the files named in `record` to one of the two states a store may end in: every target
// new with the old file in its backup once, or everything as before the store. On failure `failed`
// names the role of the file whose step failed.
Error settle(const CommitRecord& record, std::span<char> buffer, std::string& failed) {
    bool forward = record.stage == StoreStage::Renaming;
    // Private keys land first and go back last, as in the store itself: addresses.txt never lists
    // an address whose key is not in privateKeys.txt.
    std::vector<const RecordedFile*> order;
    for (const RecordedFile& file : record.files) {
        bool first = (file.role == "private-keys") == forward;
        order.insert(first ? order.begin() : order.end(), &file);
    }
    for (const RecordedFile* next : order) {
        const RecordedFile& file = *next;
        Error error = forward                               ? landNewFile(file)
                      : record.stage == StoreStage::Undoing ? restoreOldFile(file)
                                                            : noError();
        if (error) {
            failed = file.role;
            return error;
        }
    }
    for (const RecordedFile& file : record.files) {
        Error error = noError();
        if (!forward && record.stage != StoreStage::Writing) error = cutBackBackup(file, buffer);
        if (!error) error = removeLeftovers(file);
        if (error) {
            failed = file.role;
            return error;
        }
    }
    return noError();
}

// Settles the store's own record and, once that is done, removes it.
Error settleAndForget(BatchStore& store) {
    std::string failed;
    Error error = settle(store.record, store.buffer.items, failed);
    if (!error) error = removeRecord(store.directory);
    if (!error) store.recorded = false;
    return error;
}

StoreTarget* targetOfRole(BatchStore& store, const std::string& role) {
    if (role == store.privateKeys.role) return &store.privateKeys;
    return &store.addresses;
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
    std::string failed;
    error = settle(record, store.buffer.items, failed);
    if (!error) error = removeRecord(store.directory);
    if (!error) return noError();
    return failure(*targetOfRole(store, failed),
                   wrapError("finish the batch a stopped run left", error));
}

// ---- Checks before any key is drawn -------------------------------------------------------------

Error checkPrivate(const StoreTarget& target, const std::string& shown, const std::string& real) {
    std::string fix = "; run: chmod 600 " + shown;
    switch (platform::exposureOf(real)) {
        case platform::Exposure::Private: return noError();
        case platform::Exposure::OwnedByAnother:
            return failure(target, makeError(shown + " belongs to another user; move it away"));
        case platform::Exposure::ReadableByOthers:
            return failure(target, makeError(shown + " can be read by other users" + fix));
        case platform::Exposure::ChangeableByOthers:
            return failure(target, makeError(shown + " can be changed by other users" + fix));
    }
    return noError();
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
        {platform::directoryOf(store.addresses.realBackup),
         store.addresses.previous.exists ? store.addresses.previous.size + 1 : 0},
        {platform::directoryOf(store.privateKeys.realBackup),
         store.privateKeys.previous.exists ? store.privateKeys.previous.size + 1 : 0},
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
    if (target.holdsPrivateKeys) {
        error = checkPrivate(target, path, target.replacement.real);
        if (!error) error = checkPrivate(target, target.backup, target.realBackup);
        if (error) return error;
    }
    error = platform::fileStatus(target.replacement.real, target.previous);
    if (error) return failure(target, fileError("stat", path, error));
    error = platform::fileStatus(target.realBackup, target.backupBefore);
    if (error) return failure(target, fileError("stat", target.backup, error));
    return noError();
}

RecordedFile recorded(const StoreTarget& target) {
    RecordedFile file;
    file.role = target.role;
    file.target = target.replacement.real;
    file.temporary = target.replacement.planned;
    file.aside = target.replacement.aside;
    file.backup = target.realBackup;
    if (target.previous.exists) {
        file.previous = target.previous.identity;
        file.previousSize = target.previous.size;
    }
    if (target.backupBefore.exists) file.backupSize = target.backupBefore.size;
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

}  // namespace

Error beginStore(const std::string& directory, const std::string& backupDirectory,
                 std::uint64_t wallets, const StoreNotice& notice, BatchStore& store) {
    store.directory = directory;
    store.backupDirectory = backupDirectory;
    store.addresses.failure = "Failed to backup addresses";
    store.addresses.role = "addresses";
    store.privateKeys.failure = "Failed to backup private keys";
    store.privateKeys.role = "private-keys";
    store.privateKeys.holdsPrivateKeys = true;
    store.buffer = SecretBuffer<char>(kCopyBufferSize);
    if (!store.buffer.ok(kCopyBufferSize))
        return failure(store.addresses, makeError("out of memory"));

    Error error = lockDirectories(store, notice);
    if (error) return error;
    error = recoverEarlierStore(store);
    if (error) return error;

    error = planTarget(store, store.addresses, platform::joinPath(directory, kAddressesFileName),
                       kAddressesFileMode);
    if (!error) {
        error = planTarget(store, store.privateKeys,
                           platform::joinPath(directory, kPrivateKeysFileName),
                           kPrivateKeysFileMode);
    }
    if (!error) error = checkSpace(store, wallets);
    if (error) return error;

    store.record.files = {recorded(store.addresses), recorded(store.privateKeys)};
    error = saveRecord(store, StoreStage::Writing);
    if (error) return error;
    for (StoreTarget* target : {&store.addresses, &store.privateKeys}) {
        error = createReplacement(target->replacement);
        if (error) return failure(*target, error);
    }
    return noError();
}

Error writeStore(BatchStore& store, std::string_view addresses, std::string_view privateKeys) {
    Error error = writeReplacement(store.privateKeys.replacement, privateKeys);
    if (error) return failure(store.privateKeys, error);
    error = writeReplacement(store.addresses.replacement, addresses);
    if (error) return failure(store.addresses, error);
    return noError();
}

Error commitStore(BatchStore& store) {
    StoreTarget* both[] = {&store.addresses, &store.privateKeys};
    for (std::size_t i = 0; i < 2; ++i) {
        StoreTarget& target = *both[i];
        Error error = finishReplacement(target.replacement);
        if (error) return failure(target, error);
        platform::FileStatus created;
        error = platform::fileStatus(target.replacement.temporary, created);
        if (error) return failure(target, fileError("stat", target.replacement.target, error));
        store.record.files[i].created = created.identity;
    }
    Error error = saveRecord(store, StoreStage::BackingUp);
    if (error) return error;
    // The old contents are safe in the backups before anything replaces them.
    for (StoreTarget* target : both) {
        if (platform::interruptPending()) return interrupted();
        if (!target->previous.exists) continue;
        error = appendCopy(target->replacement.target, target->backup, target->replacement.mode,
                           store.buffer.items);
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
    if (error) {
        // Put the old files back. Should that fail too, the record says to the next run what is
        // left to undo.
        Error unrecorded = saveRecord(store, StoreStage::Undoing);
        (void)unrecorded;
        store.record.stage = StoreStage::Undoing;
        Error undone = settleAndForget(store);
        (void)undone;
        store.addresses.replacement.temporary.clear();
        store.privateKeys.replacement.temporary.clear();
        return error;
    }
    store.stored = true;
    // The old files, under whichever names they were left, are in the backups now. Should this
    // clean-up fail, the record remains, and the next run finishes it.
    Error cleaned = settleAndForget(store);
    (void)cleaned;
    store.addresses.replacement.temporary.clear();
    store.privateKeys.replacement.temporary.clear();
    return noError();
}

void endStore(BatchStore& store) {
    if (!store.stored) {
        for (StoreTarget* target : {&store.addresses, &store.privateKeys}) {
            abandonReplacement(target->replacement);
        }
        if (store.recorded) {
            Error undone = settleAndForget(store);
            (void)undone;
        }
    }
    for (platform::DirectoryLock& lock : store.locks) platform::unlockDirectory(lock);
    store.buffer = SecretBuffer<char>();
}
