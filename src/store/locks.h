// One store at a time per directory: the locks of the directories a store writes in, taken in one
// fixed order so that two copies of the program never wait for each other, and the reader's hold
// that keeps stores off while the wallet files are read.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "platform.h"

// The locks of the directories a store may write in: the targets', the backups' and those an
// earlier record names.
struct DirectoryLocks {
    static constexpr std::size_t kMost = 4;
    platform::DirectoryLock held[kMost];
};
void releaseLocks(DirectoryLocks& locks);

// Says something to the person waiting (the wait for another copy of the program).
using StoreNotice = std::function<void(std::string_view)>;

enum class LockWait {
    Wait,        // poll until free, saying so once; an interrupt ends the wait
    DontWait,    // give up at once when another copy holds one
    BestEffort,  // wait, but read on where no lock can be taken at all
};

enum class LockOutcome { Held, Busy, Interrupted };

// Locks `directories` and the backups' directories that the record in the first of them names,
// whatever a dead run's record turns out to need once the locks are held. Unless they are all held
// (`outcome` Held), none is kept.
[[nodiscard]] Error lockForStore(std::vector<std::string> directories, LockWait how,
                                 const StoreNotice& notice, DirectoryLocks& locks,
                                 LockOutcome& outcome);

// For a reader of the wallet files (the check): waits while another copy of the program stores in
// any of `directories` (saying so through `notice`), then holds their locks, so that no store
// starts while it reads. A directory where no lock can be taken at all (read-only media, say) can
// have no store either, and is read without one. Changes nothing.
[[nodiscard]] Error holdStoresOff(const std::vector<std::string>& directories,
                                  const StoreNotice& notice, DirectoryLocks& locks);
