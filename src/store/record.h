// The commit record of a batch being stored: a small file beside the targets, rewritten (durably,
// in one step) as the store passes each stage, so that whatever moment a run dies at, the next run
// finds what was under way and can finish it or undo it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digest.h"
#include "error.h"
#include "platform.h"

// The record's file name in the targets' directory; hidden on POSIX by its dot.
inline constexpr std::string_view kRecordFileName = ".quillmere-commit";

enum class StoreStage {
    Writing,    // the new files are being written; nothing else has changed
    BackingUp,  // the backups are being appended to
    Renaming,   // the new files are taking the targets' places: finish the job
    Undoing,    // a failure during the renames: put the old files back
};

// What a store appends to a target's backup.
enum class Appended {
    Nothing,           // the target did not exist
    Copy,              // the old target, as one batch
    DerivedAddresses,  // the addresses of the old private keys, for a batch whose addresses.txt is
                       // gone
};

// One target of the batch. Paths are absolute, links followed, so that the next run finds the same
// files from any working directory; in the record itself those beside it are written relative to
// it, so that a folder moved as a whole still names its own files.
struct RecordedFile {
    std::string role;  // "addresses" or "private-keys"
    std::string target;
    std::string temporary;  // the new content, written beside the target
    std::string aside;      // where the old file may stand while the new one takes its place
    std::string backup;
    Appended appended = Appended::Nothing;
    // A file is known by its identity, its size and when it last changed: the number of a file
    // deleted meanwhile may have gone to a new one.
    std::optional<platform::FileIdentity> previous;  // the target before the batch, if any
    std::optional<std::uint64_t> previousSize;
    std::optional<std::uint64_t> previousModified;
    std::optional<platform::FileIdentity> created;  // the new file, once it exists
    std::optional<std::uint64_t> createdSize;       // once it is complete
    std::optional<std::uint64_t> createdModified;
    std::optional<platform::FileIdentity> backupIdentity;  // the backup before the batch, if any
    std::optional<std::uint64_t> backupSize;
    // What each file holds, so that a copy of it is known too: the new file once it is complete,
    // the old one once it has been read into its backup.
    std::optional<Digest> createdDigest;
    std::optional<Digest> previousDigest;
};

struct CommitRecord {
    StoreStage stage = StoreStage::Writing;
    std::optional<std::uint64_t> wallets;  // the batch's size (the first two versions kept none)
    // The folder the record was written in, by its real path and identity (filled in by
    // writeRecord; the first three versions kept neither): a record read in a folder of another
    // identity is a copy's, or its folder was moved to another disk.
    std::string home;
    std::optional<platform::FileIdentity> homeIdentity;
    std::vector<RecordedFile> files;
};

// The record's text; paths in `directory` (the record's own) are written by their names alone.
[[nodiscard]] std::string formatRecord(const CommitRecord& record, const std::string& directory);
// Reads what formatRecord wrote, or what the earlier versions of the program wrote (the first named
// every file by its absolute path and knew nothing of backup identities; neither kept digests or
// the batch's size); anything else (a cut-off or foreign file) is an error.
[[nodiscard]] Error parseRecord(std::string_view text, const std::string& directory,
                                CommitRecord& out);

// Writes the record in `directory` in one step and makes it durable.
[[nodiscard]] Error writeRecord(const std::string& directory, const CommitRecord& record);
// Reads the record in `directory`; `found` is false when there is none. `unreadable`, if given,
// says whether an error was the record's content (not a commit record this program can read) rather
// than its reading.
[[nodiscard]] Error readRecord(const std::string& directory, CommitRecord& out, bool& found,
                               bool* unreadable = nullptr);
// Removes the record (and a half-written one) and makes that durable; nothing to remove is fine.
[[nodiscard]] Error removeRecord(const std::string& directory);
