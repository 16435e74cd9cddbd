#include "store.h"

#include "consts.h"
#include "locks.h"
#include "preflight.h"
#include "recovery.h"

namespace {

Error interrupted() { return makeError("interrupted"); }

StoreTarget& targetOfRole(BatchStore& store, std::string_view role) {
    return role == kPrivateKeysRole ? store.privateKeys : store.addresses;
}

Error settleOwnRecord(BatchStore& store) {
    std::string failedRole;
    Error error = settleAndForget(store.directory, store.record, store.buffer.items, failedRole,
                                  nullptr, true);
    if (!error) store.recorded = false;
    return error;
}

Error recoverEarlierStore(BatchStore& store) {
    CommitRecord record;
    bool found = false;
    Error error = readStoppedRecord(store.directory, record, found);
    if (error) return targetFailure(store.addresses, error);
    if (!found) {
        error = removeRecord(store.directory);  // a record half written before it counted
        return error ? targetFailure(store.addresses, error) : noError();
    }
    std::string failedRole;
    Settled settled;
    error = settleAndForget(store.directory, record, store.buffer.items, failedRole, &settled);
    if (!error) {
        store.earlier = settled;
        return noError();
    }
    std::string recordPath = platform::joinPath(store.directory, kRecordFileName);
    return targetFailure(
        targetOfRole(store, failedRole),
        wrapError("finish the batch a stopped run left (recorded in " + recordPath + ")", error));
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
    if (error) return targetFailure(store.addresses, error);
    store.record.stage = stage;
    store.recorded = true;
    return noError();
}

// The identity (and, once it is complete, its size and digest) of each new file, for the record.
Error recordNewFiles(BatchStore& store, bool complete) {
    StoreTarget* both[] = {&store.addresses, &store.privateKeys};
    for (std::size_t i = 0; i < 2; ++i) {
        platform::FileStatus created;
        Error error = platform::fileStatus(both[i]->replacement.temporary, created);
        if (error)
            return targetFailure(*both[i], fileError("stat", both[i]->replacement.target, error));
        store.record.files[i].created = created.identity;
        if (complete) {
            store.record.files[i].createdSize = created.size;
            store.record.files[i].createdModified = created.modified;
            store.record.files[i].createdDigest = both[i]->written.finish();
        }
    }
    return noError();
}

}  // namespace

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
    if (!store.buffer.ok(kCopyBufferSize) || !store.addresses.written.ok() ||
        !store.privateKeys.written.ok()) {
        return targetFailure(store.addresses, makeError("out of memory"));
    }

    std::string backups = backupDirectory.empty() ? "." : backupDirectory;
    platform::PathResult backupsReal = platform::resolveFile(backups);
    if (backupsReal.error)
        return targetFailure(store.addresses, fileError("lock", backups, backupsReal.error));
    LockOutcome outcome;
    Error error = lockForStore({store.directory, backupsReal.path}, LockWait::Wait, notice,
                               store.locks, outcome);
    if (error) return targetFailure(store.addresses, error);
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
    if (!error) error = checkDistinct(store);
    if (!error) error = checkTargetsPair(store);
    if (!error) error = checkBackupsPair(store);
    if (!error) error = checkBackupsWritable(store);
    if (!error) error = checkSpace(store, wallets);
    if (error) return error;

    store.record.wallets = wallets;
    store.record.files = {recorded(store.addresses), recorded(store.privateKeys)};
    error = saveRecord(store, StoreStage::Writing);
    if (error) return error;
    for (StoreTarget* target : {&store.addresses, &store.privateKeys}) {
        error = createReplacement(target->replacement);
        if (error) return targetFailure(*target, error);
    }
    // From here a dead run's new files are known by their identity, not only by their names.
    error = recordNewFiles(store, false);
    if (!error) error = saveRecord(store, StoreStage::Writing);
    return error;
}

Error writeStore(BatchStore& store, std::string_view addresses, std::string_view privateKeys) {
    Error error = writeReplacement(store.privateKeys.replacement, privateKeys);
    if (error) return targetFailure(store.privateKeys, error);
    error = writeReplacement(store.addresses.replacement, addresses);
    if (error) return targetFailure(store.addresses, error);
    store.privateKeys.written.add(privateKeys);
    store.addresses.written.add(addresses);
    return noError();
}

Error commitStore(BatchStore& store) {
    for (StoreTarget* target : {&store.addresses, &store.privateKeys}) {
        Error error = finishReplacement(target->replacement);
        if (error) return targetFailure(*target, error);
    }
    Error error = recordNewFiles(store, true);
    if (!error) error = saveRecord(store, StoreStage::BackingUp);
    if (error) return error;
    // The old contents are safe in the backups before anything replaces them.
    StoreTarget* both[] = {&store.addresses, &store.privateKeys};
    for (std::size_t i = 0; i < 2; ++i) {
        StoreTarget* target = both[i];
        if (platform::interruptPending()) return interrupted();
        Digest read;
        switch (target->appended) {
            case Appended::Nothing: continue;
            case Appended::Copy:
                error = appendCopy(target->replacement.target, target->backup,
                                   target->replacement.mode, store.buffer.items, &read);
                // Known by its content from here on: a copy of it is the old file too.
                if (!error) store.record.files[i].previousDigest = read;
                break;
            case Appended::DerivedAddresses:
                error = appendDerivedAddresses(store.privateKeys.replacement.target, target->backup,
                                               target->replacement.mode);
                break;
        }
        // A backup made just now is a new name in its directory, durable only once that is.
        if (!error && !target->backupBefore.exists) error = syncDirectoryOf(target->realBackup);
        if (error) return targetFailure(*target, error);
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
            error = targetFailure(*target, fileError("rename", replacement.target, error));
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