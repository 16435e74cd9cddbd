/*
 * Settles the batch that a stopped run left half stored, and words the line that tells the user
 * so. The command takes the store's locks, reads the commit record of the stopped run, and by what
 * it finds clears a leftover record, sets the batch aside, or finishes or undoes it. One error and
 * one report pass through these branches; the locks are released before either is acted on, so a
 * failure ends the program and a success prints one line.
 */
#include "recover_command.h"

#include <span>
#include <string_view>

#include "commands.h"
#include "consts.h"
#include "files.h"
#include "locks.h"
#include "platform.h"
#include "record.h"
#include "recovery.h"
#include "secret.h"
#include "text.h"

namespace {

// What the pair in `directory` holds, as the end of "nothing to finish in DIR": after a run that
// stored its batch whole but died before it said so, the one way to learn what it left.
std::string pairHolds(const std::string& directory, std::span<char> buffer) {
    struct File {
        std::string_view name;
        bool there = false;
        LineCount count;
    } files[] = {{kAddressesFileName, false, {}}, {kPrivateKeysFileName, false, {}}};
    // A file that can't be examined or counted makes the whole answer empty: the report then ends
    // at "nothing to finish in DIR", and the command still succeeds.
    for (File& file : files) {
        std::string path = platform::joinPath(directory, file.name);
        platform::FileStatus status;
        if (platform::fileStatus(path, status)) return "";
        file.there = status.exists;
        // Only a plain file is read: a pipe or a device in its place would never end.
        if (file.there && (!status.regular || countLines(path, buffer, file.count))) return "";
    }
    auto wallets = [](std::uint64_t n) {
        return std::to_string(n) + (n == 1 ? " wallet" : " wallets");
    };
    if (!files[0].there && !files[1].there) return ": there is no pair there";
    // Equal line counts are what make the two files a pair, so 3 and 3 give "3 wallets", and two
    // empty files give "0 wallets".
    if (files[0].there && files[1].there && files[0].count.lines == files[1].count.lines) {
        return ": the pair holds " + wallets(files[0].count.lines);
    }
    // Reached when one file is missing or the counts differ, so each is told apart: 3 addresses
    // without a key file read as "holds 3 lines" and "is not there".
    std::string text;
    for (const File& file : files) {
        text += text.empty() ? ": " : ", ";
        text +=
            std::string(file.name) + (file.there ? " holds " + std::to_string(file.count.lines) +
                                                       (file.count.lines == 1 ? " line" : " lines")
                                                 : " is not there");
    }
    return text;
}

}  // namespace

std::string settledText(const std::string& directory, const Settled& settled) {
    if (!settled.finished)
        return "undid the batch a stopped run left in " + shownPath(directory) + "\n";
    return "finished the batch a stopped run left in " + shownPath(directory) + ": " +
           std::to_string(settled.wallets) + (settled.wallets == 1 ? " wallet\n" : " wallets\n");
}

int runRecover(const std::optional<std::string>& directoryGiven, bool setAside) {
    std::string directory = directoryGiven ? *directoryGiven : getExecutableDir();
    // Without a directory the two places differ: the pair lies beside the executable, its backups
    // in the working directory.
    std::string backups = directoryGiven ? *directoryGiven : ".";
    const std::string failed = "Failed to recover " + shownPath(directory);
    requireDirectory(directory, failed);

    // The settling runs to its end: an interrupt waits for it, then ends the program.
    platform::deferInterrupts();
    auto tell = [](std::string_view text) { platform::writeStderr(text); };
    platform::WaitNotice previousNotice = platform::setWaitNotice(tell);
    SecretBuffer<char> buffer(kCopyBufferSize);
    if (!buffer.ok(kCopyBufferSize)) fatal(failed + ": out of memory");
    // The backup directory is resolved first because the locks are asked for by its real path.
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
    // Read only under the locks, so that a copy still storing there is not taken for a stopped
    // one.
    error = readStoppedRecord(directory, record, found);
    std::string report;
    if (!error && !found) {
        // A record half written before it counted changed nothing else.
        error = removeRecord(directory);
        if (!error) {
            report = "nothing to finish in " + shownPath(directory) +
                     pairHolds(directory, buffer.items) + "\n";
        }
    } else if (!error && setAside) {
        // The report is filled in by the call itself, unlike in the other branches.
        error = setAsideBatch(directory, record, buffer.items, report);
        if (error) error = wrapError("set the stopped batch aside", error);
    } else if (!error) {
        std::string failedRole;
        Settled settled;
        error = settleAndForget(directory, record, buffer.items, failedRole, &settled);
        if (error) {
            // The record's path goes into the message, so that the user can find what still stands
            // in the way.
            error = wrapError("finish the batch a stopped run left (recorded in " +
                                  platform::joinPath(directory, kRecordFileName) + ")",
                              error);
        } else {
            report = settledText(directory, settled);
        }
    }
    releaseLocks(locks);
    platform::setWaitNotice(previousNotice);
    if (error) fatal(failed + ": " + error.message);
    // Written before interrupts resume, so that a waiting one can't end the program with the
    // outcome untold.
    platform::writeStdout(report);
    platform::resumeInterrupts();
    return 0;
}
