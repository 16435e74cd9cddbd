#include "locks.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "files.h"
#include "record.h"

namespace {

constexpr auto kLockPoll = std::chrono::milliseconds(100);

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
                // By its whole path: "." would read as "storing in ....".
                platform::PathResult shown = platform::resolveFile(plan[i].directory);
                notice("Waiting for another Quillmere to finish storing in " +
                       (shown.error ? plan[i].directory : shown.path) + "...\n");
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

}  // namespace

void releaseLocks(DirectoryLocks& locks) {
    for (platform::DirectoryLock& lock : locks.held) platform::unlockDirectory(lock);
}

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

Error holdStoresOff(const std::vector<std::string>& directories, const StoreNotice& notice,
                    DirectoryLocks& locks) {
    std::vector<LockPlan> plan;
    Error error = planLocks(directories, plan);
    LockOutcome outcome;
    if (!error) error = takeLocks(plan, LockWait::BestEffort, notice, locks, outcome);
    if (!error && outcome == LockOutcome::Interrupted) error = makeError("interrupted");
    return error;
}
