// Storing a batch: addresses.txt and privateKeys.txt replaced together or not at all, and each old
// file appended once to its backup, through any failure, interrupt or crash, so that line i of
// every file belongs with line i of its partner. One store at a time per directory; a store that a
// dead run left half done is finished or undone by the next run, or refused whole when files it
// needs have gone or been replaced.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "digest.h"
#include "error.h"
#include "files.h"
#include "locks.h"
#include "platform.h"
#include "record.h"
#include "secret.h"

// One of the two targets.
struct StoreTarget {
    const char* failure = "";  // the fatal message's words: "Failed to backup addresses"
    std::string role;          // its name in the commit record
    bool holdsPrivateKeys = false;
    std::string backup;  // the backup's name, as shown (relative to the working directory)
    std::string realBackup;
    platform::FileStatus previous;      // the target before the batch
    platform::FileStatus backupBefore;  // the backup before the batch
    Appended appended = Appended::Nothing;
    std::uint64_t backupGrowth = 0;  // what the backup will gain
    Replacement replacement;
    ContentDigest written;  // of the new file, as it is written
};

// The command's whole fatal message for a failure of `target`'s: "Failed to backup addresses: ...".
[[nodiscard]] inline Error targetFailure(const StoreTarget& target, const Error& cause) {
    return wrapError(target.failure, cause);
}

struct BatchStore {
    std::string directory;        // the targets' directory, as given; the record lies there
    std::string backupDirectory;  // empty: the working directory
    StoreTarget addresses;
    StoreTarget privateKeys;
    DirectoryLocks locks;
    CommitRecord record;
    bool recorded = false;  // the record is on disk
    bool stored = false;    // the new files are in place
    SecretBuffer<char> buffer;
};

// Takes the locks of `directory`, of the backups' directory (`backupDirectory`, or the working
// directory when that is empty) and of any directory an earlier record names, waiting while another
// copy of the program stores there and saying so through `notice`. Then finishes or undoes what a
// dead run left, checks that a batch of `wallets` can go where it is to go (regular files only; a
// pair and backups whose lines still pair; private keys only into files nobody else can read;
// enough free space) and creates the two new files. Nothing is changed when it refuses. The error's
// message is the command's whole fatal message, or "interrupted" when an interrupt came while
// waiting.
[[nodiscard]] Error beginStore(const std::string& directory, const std::string& backupDirectory,
                               std::uint64_t wallets, const StoreNotice& notice, BatchStore& store);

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
