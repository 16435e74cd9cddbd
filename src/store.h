// Storing a batch: addresses.txt and privateKeys.txt replaced together or not at all, and each old
// file appended once to its backup, through any failure, interrupt or crash. One store at a time
// per directory; a store that a dead run left half done is finished or undone by the next.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "error.h"
#include "files.h"
#include "platform/platform.h"
#include "record.h"
#include "secret.h"

// One of the two targets.
struct StoreTarget {
    const char* failure = "";  // the fatal message's words: "Failed to backup addresses"
    std::string role;          // its name in the commit record
    bool holdsPrivateKeys = false;
    std::string backup;  // the backup's name, relative to the working directory
    std::string realBackup;
    platform::FileStatus previous;      // the target before the batch
    platform::FileStatus backupBefore;  // the backup before the batch
    Replacement replacement;
};

struct BatchStore {
    std::string directory;
    std::string backupDirectory;  // empty: the working directory
    StoreTarget addresses;
    StoreTarget privateKeys;
    platform::DirectoryLock locks[2];
    CommitRecord record;
    bool recorded = false;  // the record is on disk
    bool stored = false;    // the new files are in place
    SecretBuffer<char> buffer;
};

// Says something to the person waiting (the wait for another copy of the program).
using StoreNotice = std::function<void(std::string_view)>;

// Takes the lock of `directory` and of the backups' directory (`backupDirectory`, or the working
// directory when that is empty), waiting while another copy of the program stores there and saying
// so through `notice`; finishes or undoes what a dead run left,
// checks that a batch of `wallets` can go where it is to go (enough free space; private keys only
// into files nobody else can read) and creates the two new files. The error's message is the
// command's whole fatal message, or "interrupted" when an interrupt came while waiting.
[[nodiscard]] Error beginStore(const std::string& directory, const std::string& backupDirectory,
                               std::uint64_t wallets, const StoreNotice& notice,
                               BatchStore& store);

// Appends to the two new files.
[[nodiscard]] Error writeStore(BatchStore& store, std::string_view addresses,
                               std::string_view privateKeys);

// Backs up the old targets and puts the new files in their place, private keys first. Without an
// error the batch is stored; with one, what was done is undone (or left recorded for the next run
// to undo, should the undo itself fail).
[[nodiscard]] Error commitStore(BatchStore& store);

// Undoes an unfinished store, lets go of the locks, and wipes the buffer. Safe to call at any
// point.
void endStore(BatchStore& store);
