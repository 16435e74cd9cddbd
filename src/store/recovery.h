// Finishing or undoing a store that a run left half done, from its commit record: every target new
// with its old content in its backup once, or everything as before the store. What cannot be
// settled is refused whole, changing nothing.
//
// The rule every action here holds to: a file is cut, replaced, moved or deleted only when its
// content proves it is the one the record names (its recorded identity, size and time, or its
// recorded size and digest, an editor's final line feed allowed), or that file with the recorded
// tail (a backup cut back only by bytes that are, by content, what the batch appended). A file that
// merely sits at a recorded path is left alone and named in the refusal. A record in a copy of its
// folder, while the folder it was written in is still there, changes nothing outside the copy: the
// backups it names by their absolute paths are the original's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "record.h"

// The roles of the two targets in a commit record.
inline constexpr std::string_view kAddressesRole = "addresses";
inline constexpr std::string_view kPrivateKeysRole = "private-keys";

// What settling a record came to.
struct Settled {
    bool finished = false;      // the batch landed; otherwise it was undone
    std::uint64_t wallets = 0;  // of a finished batch
};

// The command a refusal tells the user to run once the way out is taken.
[[nodiscard]] std::string recoverCommand(const std::string& directory);

// Settles `record` (of the store in `directory`) and, once that is done, removes it. On failure
// `failedRole` names the role of the file that stopped it, and the record stays for a later run;
// the error says what is wrong, the way out, and (as recoverCommand) what to run then. `buffer`
// holds file content (keys too) on its way and is wiped afterwards. A run settling its own record
// `trustBackups`: it has just appended and flushed them; a dead run's are proven before an old
// file goes.
[[nodiscard]] Error settleAndForget(const std::string& directory, const CommitRecord& record,
                                    std::span<char> buffer, std::string& failedRole,
                                    Settled* settled = nullptr, bool trustBackups = false);

// Sets the stopped batch of `record` (in `directory`) aside, for a user whose files it needs are
// gone for good: each file the record proves holds the batch's new private keys or addresses is
// renamed, in its own folder, to "quillmere-stopped-batch[-N]-new-NAME"; the old pair goes back to
// its names when both old files are found (the backups then lose what the batch appended), and
// otherwise the old files found are renamed "...-old-NAME"; the record becomes
// "quillmere-stopped-batch[-N].txt" beside the targets. Folders that are gone are passed over.
// `report` is one line that says where each key now is. Files not proven the record's stay.
[[nodiscard]] Error setAsideBatch(const std::string& directory, const CommitRecord& record,
                                  std::span<char> buffer, std::string& report);

// Reads the record of a store that a run left unfinished in `directory`; `found` is false when
// there is none. One that this program cannot read (cut off, or another program's) is an error that
// says how to set it aside without losing a key.
[[nodiscard]] Error readStoppedRecord(const std::string& directory, CommitRecord& out, bool& found);

// At start: finishes or undoes a store that a dead run left in `directory`, when no other copy of
// the program holds the locks it needs (it never waits). Gives what it did, for the caller to say;
// none when there was nothing to settle, or when it could not (whatever stops it, the next batch
// meets again and reports).
[[nodiscard]] std::optional<Settled> recoverUnfinishedStore(const std::string& directory);

// Whether a run that stopped while storing left its record in `directory`: until a next run
// finishes that store, the files there may be half stored.
[[nodiscard]] bool hasUnfinishedStore(const std::string& directory);
