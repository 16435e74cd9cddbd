// A batch being stored: its two targets, their backups, the locks and the commit record. The checks
// before a batch and the store itself both work on it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digest.h"
#include "error.h"
#include "files.h"
#include "locks.h"
#include "platform.h"
#include "record.h"
#include "recovery.h"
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
    // What beginStore did with a batch a stopped run left, for the command to say.
    std::optional<Settled> earlier;
    SecretBuffer<char> buffer;
};
