#include "recover_command.h"

#include "commands.h"
#include "files.h"
#include "locks.h"
#include "platform.h"
#include "record.h"
#include "recovery.h"
#include "secret.h"
#include "text.h"

int runRecover(const std::optional<std::string>& directoryGiven, bool setAside) {
    std::string directory = directoryGiven ? *directoryGiven : getExecutableDir();
    std::string backups = directoryGiven ? *directoryGiven : ".";
    const std::string failed = "Failed to recover " + shownPath(directory);
    requireDirectory(directory, failed);

    // The settling runs to its end: an interrupt waits for it, then ends the program.
    platform::deferInterrupts();
    auto tell = [](std::string_view text) { platform::writeStderr(text); };
    platform::WaitNotice previousNotice = platform::setWaitNotice(tell);
    SecretBuffer<char> buffer(kCopyBufferSize);
    if (!buffer.ok(kCopyBufferSize)) fatal(failed + ": out of memory");
    platform::PathResult backupsReal = platform::resolveFile(backups);
    if (backupsReal.error)
        fatal(failed + ": " + fileError("lock", backups, backupsReal.error).message);
    DirectoryLocks locks;
    LockOutcome outcome;
    Error error = lockForStore({directory, backupsReal.path}, LockWait::Wait, tell, locks, outcome);
    if (error) fatal(failed + ": " + error.message);
    if (outcome == LockOutcome::Interrupted) platform::endByInterrupt();

    CommitRecord record;
    bool found = false;
    error = readStoppedRecord(directory, record, found);
    std::string report;
    if (!error && !found) {
        // A record half written before it counted changed nothing else.
        error = removeRecord(directory);
        report = "nothing to finish in " + shownPath(directory) + "\n";
    } else if (!error && setAside) {
        error = setAsideBatch(directory, record, buffer.items, report);
        if (error) error = wrapError("set the stopped batch aside", error);
    } else if (!error) {
        std::string failedRole;
        Settled settled;
        error = settleAndForget(directory, record, buffer.items, failedRole, &settled);
        if (error) {
            error = wrapError("finish the batch a stopped run left (recorded in " +
                                  platform::joinPath(directory, kRecordFileName) + ")",
                              error);
        } else if (settled.finished) {
            report = "finished the batch a stopped run left in " + shownPath(directory) + ": " +
                     std::to_string(settled.wallets) +
                     (settled.wallets == 1 ? " wallet\n" : " wallets\n");
        } else {
            report = "undid the batch a stopped run left in " + shownPath(directory) + "\n";
        }
    }
    releaseLocks(locks);
    platform::setWaitNotice(previousNotice);
    if (error) fatal(failed + ": " + error.message);
    platform::writeStdout(report);
    platform::resumeInterrupts();
    return 0;
}
