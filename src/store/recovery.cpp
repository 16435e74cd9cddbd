#include "recovery.h"

#include <algorithm>

#include "consts.h"
#include "derivation.h"
#include "files.h"
#include "locks.h"
#include "secret.h"

namespace {

// What one of the store's names holds now.
enum class Holds {
    Nothing,  // no file there
    Old,      // the target as it was before the batch, or a copy of it
    New,      // the batch's new file, or a copy of it
    Other,    // anything else: not the store's to touch
};

struct Place {
    const std::string* path = nullptr;
    platform::FileStatus status;
    Holds holds = Holds::Nothing;
};

// Whether a file, as it is now, is the file the record names by its identity: the same identity,
// and the same size and time of its last change where the record knows them (a file deleted
// meanwhile may have left its number to a new one).
bool isRecorded(const platform::FileStatus& status,
                const std::optional<platform::FileIdentity>& identity,
                const std::optional<std::uint64_t>& size,
                const std::optional<std::uint64_t>& modified) {
    return identity && status.exists && status.regular && status.identity == *identity &&
           (!size || status.size == *size) && (!modified || status.modified == *modified);
}

// Whether a file holds what the record's digest says, when its identity has changed (a folder
// copied to another disk, a file restored from a copy). Only a file of the recorded size is read.
Error holdsDigest(const std::string& path, const platform::FileStatus& status,
                  const std::optional<std::uint64_t>& size, const std::optional<Digest>& digest,
                  std::span<char> buffer, bool& holds) {
    holds = false;
    if (!digest || !size || !status.exists || !status.regular || status.size != *size) {
        return noError();
    }
    Digest found;
    Error error = digestOfFile(path, buffer, found);
    if (error) return error;
    holds = found == *digest;
    return noError();
}

// A recorded file's names as they are now, and what each holds.
struct Survey {
    const RecordedFile* file = nullptr;
    Place target, temporary, aside;
    platform::FileStatus backup;

    [[nodiscard]] const Place* oldAt() const {
        for (const Place* place : {&target, &temporary, &aside}) {
            if (place->holds == Holds::Old) return place;
        }
        return nullptr;
    }
    [[nodiscard]] const Place* newAt() const {
        for (const Place* place : {&target, &temporary}) {
            if (place->holds == Holds::New) return place;
        }
        return nullptr;
    }
    [[nodiscard]] bool isKeys() const { return file->role == kPrivateKeysRole; }
};

std::string noun(const RecordedFile& file) {
    return file.role == kPrivateKeysRole ? "private keys" : "addresses";
}

// The words every refusal ends with: what to run once the way out is taken.
struct Words {
    std::string directory;  // the record's
    std::string then;       // ", then run: quillmere recover DIR"
};

Error classify(const RecordedFile& file, Place& place, std::span<char> buffer) {
    const platform::FileStatus& status = place.status;
    if (!status.exists) {
        place.holds = Holds::Nothing;
        return noError();
    }
    if (isRecorded(status, file.previous, file.previousSize, file.previousModified)) {
        place.holds = Holds::Old;
        return noError();
    }
    if (isRecorded(status, file.created, file.createdSize, file.createdModified)) {
        place.holds = Holds::New;
        return noError();
    }
    bool holds = false;
    Error error =
        holdsDigest(*place.path, status, file.previousSize, file.previousDigest, buffer, holds);
    if (error) return error;
    if (holds) {
        place.holds = Holds::Old;
        return noError();
    }
    error = holdsDigest(*place.path, status, file.createdSize, file.createdDigest, buffer, holds);
    if (error) return error;
    place.holds = holds ? Holds::New : Holds::Other;
    return noError();
}

Error survey(const RecordedFile& file, const Words& words, std::span<char> buffer, Survey& out) {
    out = Survey{};
    out.file = &file;
    out.target.path = &file.target;
    out.temporary.path = &file.temporary;
    out.aside.path = &file.aside;
    for (const std::string* path : {&file.target, &file.temporary, &file.aside, &file.backup}) {
        // A folder that is not there (a volume not yet unlocked, say) is not the same as a file
        // deleted from it: what it holds may still come back, so nothing is decided without it.
        std::string directory = platform::directoryOf(*path);
        if (!platform::pathExists(directory)) {
            return makeError(directory + ", the folder of " + *path +
                             ", is missing; put it back (or unlock it)" + words.then);
        }
    }
    for (Place* place : {&out.target, &out.temporary, &out.aside}) {
        Error error = platform::fileStatus(*place->path, place->status);
        if (error) return fileError("stat", *place->path, error);
        error = classify(file, *place, buffer);
        if (error) return error;
    }
    Error error = platform::fileStatus(file.backup, out.backup);
    return error ? fileError("stat", file.backup, error) : noError();
}

// ---- The plan -----------------------------------------------------------------------------------

// A new file to put in place.
struct Landing {
    const RecordedFile* file = nullptr;
    // A run that died between giving the old file a second name and the rename that follows left
    // that name taken; the old file still has its own, so the second goes first.
    bool freeAside = false;
    // The new addresses are gone, and are made again from the batch's new private keys at `keys`.
    const std::string* remakeFrom = nullptr;
};

// An old file that is gone from every name, written back from its copy in its backup.
struct Restoration {
    const RecordedFile* file = nullptr;
};

// What settling a record will do, worked out in full before anything is changed.
struct Settlement {
    bool forward = false;              // finishing the batch; otherwise undoing it
    std::vector<Landing> land;         // in this order
    std::vector<Restoration> restore;  // before the old files come back
    std::vector<std::pair<std::string, std::string>> bringBack;  // old files: from, to
    std::vector<std::string> removeTargets;                      // new targets with no old file
    std::vector<std::string> removeByName;                       // a writing run's own new files
    std::string failedRole;                                      // whose file stopped it
};

Error foreignFile(const std::string& path, const Words& words) {
    return makeError(path +
                     " is not the file it recorded there; move it away (it is kept as it is)" +
                     words.then);
}

// The name under which the record may be set aside when what it needs is gone for good, free now.
std::string setAsideName(const std::string& directory) {
    for (int n = 1;; ++n) {
        std::string name = "quillmere-stopped-batch";
        if (n > 1) name.append("-").append(std::to_string(n));
        name.append(".txt");
        std::string path = platform::joinPath(directory, name);
        if (!platform::pathExists(path)) return path;
    }
}

// Where the keys of the stopped batch and of the batch before it are, for a user who must set the
// batch aside: nothing of them is lost that way.
std::string keysAreIn(const std::vector<Survey>& surveys) {
    std::vector<std::string> fresh, before;
    for (const Survey& file : surveys) {
        if (!file.isKeys()) continue;
        for (const Place* place : {&file.target, &file.temporary, &file.aside}) {
            if (place->holds == Holds::New) fresh.push_back(*place->path);
            if (place->holds == Holds::Old) before.push_back(*place->path);
        }
        if (file.file->appended != Appended::Nothing && file.backup.exists) {
            before.push_back(file.file->backup + " from byte " +
                             std::to_string(file.file->backupSize.value_or(0)) + " on");
        }
    }
    auto list = [](const std::vector<std::string>& places) {
        std::string text;
        for (std::size_t i = 0; i < places.size(); ++i) {
            text += (i == 0 ? "" : i + 1 == places.size() ? " and " : ", ") + places[i];
        }
        return text;
    };
    std::string text;
    if (!fresh.empty()) text += "its new private keys are in " + list(fresh);
    if (!before.empty()) {
        text += (text.empty() ? "" : "; ") + std::string("the private keys before it are in ") +
                list(before);
    }
    return text.empty() ? "" : " (" + text + ")";
}

// What the settlement needs is gone or changed: the way out is to put it back; should it be gone
// for good, to set the batch aside, keeping every file that holds a key.
Error refuse(const std::string& problem, const std::string& wayOut, const Words& words,
             const std::vector<Survey>& surveys) {
    std::string record = platform::joinPath(words.directory, kRecordFileName);
    return makeError(problem + "; " + wayOut + words.then +
                     ". Should it be gone for good, set the stopped batch aside: move " + record +
                     " to " + setAsideName(words.directory) + " and keep the files beside it" +
                     keysAreIn(surveys));
}

Error missing(const std::string& path, const std::string& what, const Words& words,
              const std::vector<Survey>& surveys) {
    return refuse(path + ", " + what + ", is missing", "put it back", words, surveys);
}

std::string oldWords(const RecordedFile& file) {
    return "holding the " + noun(file) + " as they were before the stopped batch";
}

// A target that is not the recorded file, named with the other target if that is not either: a
// user who moved one of a pair away and then put the other back would part the pair.
Error foreignTarget(const Survey& file, const std::vector<Survey>& surveys, const Words& words) {
    for (const Survey& other : surveys) {
        if (&other == &file || other.target.holds != Holds::Other) continue;
        return makeError(file.file->target + " and " + other.file->target +
                         " are not the files it recorded there; move both away (they are kept as "
                         "they are)" +
                         words.then);
    }
    return foreignFile(file.file->target, words);
}

// An old target gone from every name, named with the other target if that is gone too, so that
// both come back together.
Error missingOld(const Survey& file, const std::vector<Survey>& surveys, const Words& words) {
    for (const Survey& other : surveys) {
        if (&other == &file || !other.file->previous || other.oldAt() ||
            other.target.holds != Holds::Nothing) {
            continue;
        }
        return refuse(file.file->target + " and " + other.file->target + ", holding the " +
                          noun(*file.file) + " and the " + noun(*other.file) +
                          " as they were before the stopped batch, are missing",
                      "put them back", words, surveys);
    }
    return missing(file.file->target, oldWords(*file.file), words, surveys);
}

// Whether `backup` holds, from where the batch began appending, a whole copy of the old file at
// `source`: only then may that file go.
Error backupHoldsWhole(const RecordedFile& file, const std::string& source, std::span<char> buffer,
                       bool& holds) {
    bool cutOff = false;
    holds = false;
    if (!platform::pathExists(file.backup)) return noError();
    return holdsCopyOf(file.backup, file.backupSize.value_or(0), source, buffer, cutOff, &holds);
}

// Whether the old file can be written back from its backup: the record knows its size and digest,
// and the backup holds bytes of that digest where the batch began appending.
Error canRestore(const Survey& file, std::span<char> buffer, bool& can) {
    const RecordedFile& recorded = *file.file;
    can = false;
    if (!recorded.previousSize || !recorded.previousDigest || !file.backup.exists ||
        file.backup.size < recorded.backupSize.value_or(0) + *recorded.previousSize) {
        return noError();
    }
    ContentDigest digest;
    if (!digest.ok()) return makeError("out of memory");
    std::uint64_t from = recorded.backupSize.value_or(0), left = *recorded.previousSize;
    platform::File backup;
    Error error = platform::openFile(recorded.backup, platform::OpenMode::Read, 0, backup);
    if (!error) error = platform::seekFile(backup, from);
    while (!error && left > 0) {
        platform::ReadCount got =
            platform::readSome(backup, buffer.first(std::min<std::uint64_t>(buffer.size(), left)));
        if (got.error || got.count == 0) {
            error = got.error ? got.error : makeError("cut short");
            break;
        }
        digest.add({buffer.data(), got.count});
        left -= got.count;
    }
    (void)platform::closeFile(backup);
    platform::secureWipe(buffer.data(), buffer.size());
    Digest found = digest.finish();
    if (error) return fileError("read", recorded.backup, error);
    can = found == *recorded.previousDigest;
    return noError();
}

// Finishing: every new file lands, private keys first; new addresses that are gone are made again
// from the new private keys.
Error planForward(std::vector<Survey>& surveys, bool trustBackups, const Words& words,
                  std::span<char> buffer, Settlement& out) {
    const Survey* keys = nullptr;
    for (const Survey& file : surveys) {
        if (file.isKeys()) keys = &file;
    }
    const std::string* newKeys = keys && keys->newAt() ? keys->newAt()->path : nullptr;
    // A new file that took its place and was then moved on by the user left the old file under
    // the store's names: its work is done. That is fine only when no other still has to land.
    const Survey* movedOn = nullptr;
    for (const Survey& file : surveys) {
        const RecordedFile& recorded = *file.file;
        out.failedRole = recorded.role;
        const Place* newAt = file.newAt();
        if (newAt == &file.target) continue;
        if (file.target.holds == Holds::Other) return foreignTarget(file, surveys, words);
        // Addresses are the keys' own: made again, they are the very file that was lost.
        bool remakeable = !newAt && !file.isKeys() && newKeys && recorded.createdDigest &&
                          file.temporary.holds == Holds::Nothing;
        if (!newAt && !remakeable && file.target.holds == Holds::Nothing && file.oldAt()) {
            movedOn = &file;
            continue;
        }
        Landing landing{&recorded,
                        file.target.holds == Holds::Old && file.aside.holds == Holds::Old};
        if (!newAt) {
            if (!remakeable) {
                if (file.temporary.holds == Holds::Other) {
                    return foreignFile(recorded.temporary, words);
                }
                return missing(file.target.status.exists ? recorded.temporary : recorded.target,
                               "holding the stopped batch's new " + noun(recorded), words, surveys);
            }
            landing.remakeFrom = newKeys;
        }
        out.land.push_back(landing);
    }
    if (movedOn && !out.land.empty()) {
        out.failedRole = movedOn->file->role;
        return missing(movedOn->file->target,
                       "holding the stopped batch's new " + noun(*movedOn->file), words, surveys);
    }
    // The old files go once the new ones are in place: their content must be in the backups by
    // then, whole. A run of our own has just appended and flushed it; a dead run's backup may have
    // been moved, cut or replaced since.
    for (const Survey& file : surveys) {
        const RecordedFile& recorded = *file.file;
        const Place* oldAt = file.oldAt();
        if (trustBackups || !oldAt || recorded.appended != Appended::Copy) continue;
        out.failedRole = recorded.role;
        bool whole = false;
        Error error = backupHoldsWhole(recorded, *oldAt->path, buffer, whole);
        if (error) return error;
        if (!whole) {
            std::string what = "the " + noun(recorded) + " before the stopped batch (from byte " +
                               std::to_string(recorded.backupSize.value_or(0)) + " on)";
            if (!file.backup.exists) {
                return missing(recorded.backup, "which holds " + what, words, surveys);
            }
            return refuse(recorded.backup + " no longer holds " + what,
                          "put back the one that does", words, surveys);
        }
    }
    out.failedRole.clear();
    return noError();
}

// Undoing: the old files come back (private keys last), from their backups if they are gone from
// every name, and the backups lose what the batch gave them.
Error planBack(std::vector<Survey>& surveys, StoreStage stage, const Words& words,
               std::span<char> buffer, Settlement& out) {
    for (const Survey& file : surveys) {
        const RecordedFile& recorded = *file.file;
        out.failedRole = recorded.role;
        if (stage == StoreStage::BackingUp && recorded.appended != Appended::Nothing &&
            file.backup.exists && file.backup.size > recorded.backupSize.value_or(0)) {
            // Before any rename the old file is at its place. Its digest is not known yet, so a
            // copy of it is known by the backup's tail alone; anything else there is not ours.
            const Survey* source = &file;
            for (const Survey& other : surveys) {
                if (recorded.appended == Appended::DerivedAddresses && other.isKeys()) {
                    source = &other;
                }
            }
            const RecordedFile& sourceFile = *source->file;
            if (source->target.holds == Holds::Nothing) {
                out.failedRole = sourceFile.role;
                return missingOld(*source, surveys, words);
            }
            if (source->target.holds != Holds::Old) {
                bool ours = false;
                Error error =
                    recorded.appended == Appended::DerivedAddresses
                        ? holdsDerivedAddresses(recorded.backup, recorded.backupSize.value_or(0),
                                                sourceFile.target, buffer, ours)
                        : holdsCopyOf(recorded.backup, recorded.backupSize.value_or(0),
                                      sourceFile.target, buffer, ours);
                if (error) return error;
                if (!ours) {
                    out.failedRole = sourceFile.role;
                    return foreignTarget(*source, surveys, words);
                }
            }
        }
        if (stage == StoreStage::Writing || stage == StoreStage::BackingUp) continue;
        if (recorded.previous) {
            const Place* oldAt = file.oldAt();
            if (oldAt == &file.target) continue;
            if (file.target.holds == Holds::Other) return foreignTarget(file, surveys, words);
            if (oldAt) {
                out.bringBack.emplace_back(*oldAt->path, recorded.target);
                continue;
            }
            // Gone from every name (deleted with the other leftovers): its copy in the backup is
            // written back, when the digest proves it whole.
            bool can = false;
            Error error = canRestore(file, buffer, can);
            if (error) return error;
            if (!can || file.aside.holds != Holds::Nothing) return missingOld(file, surveys, words);
            out.restore.push_back({&recorded});
            out.bringBack.emplace_back(recorded.aside, recorded.target);
        } else if (file.target.holds == Holds::New) {
            out.removeTargets.push_back(recorded.target);
        }
    }
    out.failedRole.clear();
    return noError();
}

// Works out how to bring the files named in `record` to one of the two states a store may end in:
// every target new with its old content in its backup once, or everything as before the store.
// It refuses, changing nothing, when a file it needs is missing or a name it would replace holds
// a file that is not the one recorded, and says what to do.
Error planSettlement(const CommitRecord& record, bool trustBackups, const Words& words,
                     std::span<char> buffer, std::vector<Survey>& surveys, Settlement& out) {
    out = Settlement{};
    surveys.assign(record.files.size(), Survey{});
    for (std::size_t i = 0; i < record.files.size(); ++i) {
        Error error = survey(record.files[i], words, buffer, surveys[i]);
        if (error) {
            out.failedRole = record.files[i].role;
            return error;
        }
    }
    if (record.stage == StoreStage::Writing) {
        // Nothing but the new files was made, under names that are the program's own, whatever
        // became of them since (a copied folder gives them new identities): they go.
        for (const Survey& file : surveys) {
            if (file.temporary.status.exists) out.removeByName.push_back(file.file->temporary);
        }
        return noError();
    }
    out.forward = record.stage == StoreStage::Renaming;
    if (out.forward) {
        // New private keys that are gone (deleted with the other leftovers), none of them in
        // place yet, leave nothing to finish: the batch is undone instead, as if it had stopped
        // before its first rename. An old file under a new file's name shows a swap that was made.
        auto landed = [](const Survey& s) {
            return s.target.holds == Holds::New || s.temporary.holds == Holds::Old;
        };
        auto keys = std::find_if(surveys.begin(), surveys.end(),
                                 [](const Survey& s) { return s.isKeys(); });
        if (keys != surveys.end() && !keys->newAt() &&
            std::none_of(surveys.begin(), surveys.end(), landed)) {
            out.forward = false;
        }
    }
    // Private keys land first and go back last, as in the store itself: addresses.txt never lists
    // an address whose key is not in privateKeys.txt.
    std::stable_sort(surveys.begin(), surveys.end(), [&](const Survey& a, const Survey& b) {
        return a.isKeys() == out.forward && b.isKeys() != out.forward;
    });
    if (out.forward) return planForward(surveys, trustBackups, words, buffer, out);
    return planBack(surveys,
                    record.stage == StoreStage::Renaming ? StoreStage::Undoing : record.stage,
                    words, buffer, out);
}

// ---- Carrying it out ----------------------------------------------------------------------------

// Writes `content`'s pieces to a new file at `path`, durably, and gives its digest and size.
struct NewFile {
    platform::File file;
    std::string path;
    ContentDigest digest;
    std::uint64_t size = 0;
    Error error;

    Error write(std::string_view piece) {
        if (error || piece.empty()) return error;
        error = platform::writeAll(file, piece);
        if (error) return error = fileError("write", path, error);
        digest.add(piece);
        size += piece.size();
        return noError();
    }
};

Error finishNewFile(NewFile& out) {
    Error error = out.error;
    if (!error) {
        error = platform::syncFile(out.file);
        if (error) error = fileError("sync", out.path, error);
    }
    Error closed = platform::closeFile(out.file);
    if (!error && closed) error = fileError("close", out.path, closed);
    if (!error) error = syncDirectoryOf(out.path);
    return error;
}

// The batch's new addresses, made again from its new private keys in the form a target takes:
// each address on its line, no line feed after the last. They must be the very bytes the batch
// wrote, by size and digest, or they do not land.
Error remakeAddresses(const RecordedFile& file, const std::string& keys) {
    NewFile out;
    out.path = file.temporary;
    if (!out.digest.ok()) return makeError("out of memory");
    Error error =
        platform::openFile(out.path, platform::OpenMode::CreateNew, kAddressesFileMode, out.file);
    if (error) return fileError("open", out.path, error);
    platform::File source;
    error = platform::openFile(keys, platform::OpenMode::Read, 0, source);
    if (error) error = fileError("open", keys, error);
    bool pending = false;  // a line feed held back: the last line has none
    if (!error) {
        error = deriveAddressLines(readSourceOf(source, keys), [&](std::string_view lines) {
            if (pending && out.write("\n")) return out.error;
            pending = true;
            return out.write(lines.substr(0, lines.size() - 1));
        });
    }
    (void)platform::closeFile(source);
    if (error) out.error = error;
    error = finishNewFile(out);
    Digest digest = out.digest.finish();
    if (!error && (out.size != file.createdSize.value_or(0) || digest != *file.createdDigest)) {
        error = makeError("the addresses made again from " + keys +
                          " are not those of the stopped batch");
    }
    if (error) {
        Error ignored = platform::removeFile(out.path);
        (void)ignored;
    }
    return error;
}

// The old file written back, under its aside name, from its copy in the backup.
Error restoreFromBackup(const RecordedFile& file, std::span<char> buffer) {
    NewFile out;
    out.path = file.aside;
    if (!out.digest.ok()) return makeError("out of memory");
    std::uint32_t mode = file.role == kPrivateKeysRole ? kPrivateKeysFileMode : kAddressesFileMode;
    Error error = platform::openFile(out.path, platform::OpenMode::CreateNew, mode, out.file);
    if (error) return fileError("open", out.path, error);
    platform::File backup;
    error = platform::openFile(file.backup, platform::OpenMode::Read, 0, backup);
    if (!error) error = platform::seekFile(backup, file.backupSize.value_or(0));
    if (error) error = fileError("read", file.backup, error);
    for (std::uint64_t left = file.previousSize.value_or(0); !error && left > 0;) {
        platform::ReadCount got =
            platform::readSome(backup, buffer.first(std::min<std::uint64_t>(buffer.size(), left)));
        if (got.error || got.count == 0) {
            error = fileError("read", file.backup, got.error ? got.error : makeError("cut short"));
            break;
        }
        error = out.write({buffer.data(), got.count});
        left -= got.count;
    }
    (void)platform::closeFile(backup);
    platform::secureWipe(buffer.data(), buffer.size());
    if (error) out.error = error;
    error = finishNewFile(out);
    if (!error && out.digest.finish() != *file.previousDigest) {
        error = makeError(file.backup + " no longer holds the old " + noun(file));
    }
    if (error) {
        Error ignored = platform::removeFile(out.path);
        (void)ignored;
    }
    return error;
}

// The undo's share of a backup: what the batch appended, provably, by its content; what is not
// that belongs to someone else and stays. Made once the old files are back in their places.
Error cutBack(const RecordedFile& file, const CommitRecord& record, std::span<char> buffer) {
    if (file.appended == Appended::Nothing) return noError();
    platform::FileStatus backup;
    Error error = platform::fileStatus(file.backup, backup);
    if (error) return fileError("stat", file.backup, error);
    std::uint64_t from = file.backupSize.value_or(0);
    if (!backup.exists || backup.size <= from) return noError();
    const RecordedFile* source = &file;
    if (file.appended == Appended::DerivedAddresses) {
        for (const RecordedFile& other : record.files) {
            if (other.role == kPrivateKeysRole) source = &other;
        }
    }
    if (!platform::pathExists(source->target)) return noError();
    bool ours = false;
    error = file.appended == Appended::DerivedAddresses
                ? holdsDerivedAddresses(file.backup, from, source->target, buffer, ours)
                : holdsCopyOf(file.backup, from, source->target, buffer, ours);
    if (error || !ours) return error;
    error = file.backupSize ? platform::truncateFile(file.backup, from)
                            : platform::removeFile(file.backup);
    if (error) return fileError(file.backupSize ? "truncate" : "remove", file.backup, error);
    return syncDirectoryOf(file.backup);
}

// Removes what the store left under its own names beside a target: the old file, whose content is
// in the backup by now, or a new file that never took its place. Anything else there stays.
Error removeLeftovers(const RecordedFile& recorded, const Words& words, std::span<char> buffer) {
    Survey file;
    Error error = survey(recorded, words, buffer, file);
    if (error) return error;
    bool removed = false;
    for (const Place* place : {&file.temporary, &file.aside}) {
        // A new file that was made but not yet recorded is empty: it holds no key.
        bool unrecordedNew = place == &file.temporary && !recorded.created &&
                             place->status.exists && place->status.regular;
        if (place->holds != Holds::Old && place->holds != Holds::New && !unrecordedNew) continue;
        error = platform::removeFile(*place->path);
        if (error) return fileError("remove", *place->path, error);
        removed = true;
    }
    return removed ? syncDirectoryOf(recorded.target) : noError();
}

// Carries out a settlement; on failure `failedRole` names whose file failed. What is done is done
// for good: a later run surveys again and goes on from there.
Error carryOut(const CommitRecord& record, const Words& words, std::span<char> buffer,
               Settlement& plan) {
    for (const std::string& path : plan.removeByName) {
        Error error = platform::removeFile(path);
        if (!error) error = syncDirectoryOf(path);
        if (error) return fileError("remove", path, error);
    }
    for (const Landing& landing : plan.land) {
        const RecordedFile& file = *landing.file;
        plan.failedRole = file.role;
        if (landing.remakeFrom) {
            Error error = remakeAddresses(file, *landing.remakeFrom);
            if (error) return error;
        }
        if (landing.freeAside) {
            Error error = platform::removeFile(file.aside);
            if (error) return fileError("remove", file.aside, error);
        }
        Error error = platform::moveIntoPlace(file.temporary, file.target, file.aside);
        if (error) return fileError("rename", file.target, error);
        error = syncDirectoryOf(file.target);
        if (error) return error;
    }
    for (const Restoration& restoration : plan.restore) {
        plan.failedRole = restoration.file->role;
        Error error = restoreFromBackup(*restoration.file, buffer);
        if (error) return error;
    }
    for (const auto& [from, to] : plan.bringBack) {
        Error error = platform::renameFile(from, to);
        if (error) return fileError("rename", to, error);
        error = syncDirectoryOf(to);
        if (error) return error;
    }
    for (const std::string& target : plan.removeTargets) {
        Error error = platform::removeFile(target);
        if (error) return fileError("remove", target, error);
        error = syncDirectoryOf(target);
        if (error) return error;
    }
    if (!plan.forward && record.stage != StoreStage::Writing) {
        for (const RecordedFile& file : record.files) {
            plan.failedRole = file.role;
            Error error = cutBack(file, record, buffer);
            if (error) return error;
        }
    }
    for (const RecordedFile& file : record.files) {
        plan.failedRole = file.role;
        Error error = removeLeftovers(file, words, buffer);
        if (error) return error;
    }
    plan.failedRole.clear();
    return noError();
}

// The wallets of a finished batch: as recorded, or (a record of an earlier version) counted.
std::uint64_t walletsOf(const CommitRecord& record, std::span<char> buffer) {
    if (record.wallets) return *record.wallets;
    for (const RecordedFile& file : record.files) {
        if (file.role != kPrivateKeysRole) continue;
        LineCount count;
        if (countLines(file.target, buffer, count)) return 0;
        return count.size == 1 && count.endsWithLineFeed ? 0 : count.lines;
    }
    return 0;
}

}  // namespace

std::string recoverCommand(const std::string& directory) {
    return "quillmere recover " + platform::quoteForShell(directory);
}

Error settleAndForget(const std::string& directory, const CommitRecord& record,
                      std::span<char> buffer, std::string& failedRole, Settled* settled,
                      bool trustBackups) {
    Words words{directory, ", then run: " + recoverCommand(directory)};
    std::vector<Survey> surveys;
    Settlement plan;
    Error error = planSettlement(record, trustBackups, words, buffer, surveys, plan);
    if (!error) error = carryOut(record, words, buffer, plan);
    failedRole = plan.failedRole;
    if (error) return error;
    error = removeRecord(directory);
    if (!error && settled) {
        settled->finished = plan.forward;
        settled->wallets = plan.forward ? walletsOf(record, buffer) : 0;
    }
    return error;
}

Error readStoppedRecord(const std::string& directory, CommitRecord& out, bool& found) {
    bool unreadable = false;
    Error error = readRecord(directory, out, found, &unreadable);
    if (!unreadable) return error;
    // Nothing in it can be trusted, not even the names of the files it would have named: the
    // store's own names beside the wallet files are what may hold the stopped batch's keys.
    return makeError(error.message + "; set it aside: move it to " + setAsideName(directory) +
                     " and keep every file beside the wallet files whose name holds \".tmp-\" or "
                     "\".old-\" (it may hold keys of the stopped batch), then run: " +
                     recoverCommand(directory));
}

void recoverUnfinishedStore(const std::string& directory) {
    if (!hasUnfinishedStore(directory) &&
        !platform::pathExists(platform::joinPath(directory, kRecordFileName) + ".tmp")) {
        return;
    }
    DirectoryLocks locks;
    LockOutcome outcome;
    Error error = lockForStore(
        {directory}, LockWait::DontWait, [](std::string_view) {}, locks, outcome);
    if (!error && outcome == LockOutcome::Held) {
        CommitRecord record;
        bool found = false;
        SecretBuffer<char> buffer(kCopyBufferSize);
        if (buffer.ok(kCopyBufferSize) && !readRecord(directory, record, found)) {
            std::string failedRole;
            error = found ? settleAndForget(directory, record, buffer.items, failedRole)
                          : removeRecord(directory);  // a record half written before it counted
            (void)error;
        }
    }
    releaseLocks(locks);
}

bool hasUnfinishedStore(const std::string& directory) {
    return platform::pathExists(platform::joinPath(directory, kRecordFileName));
}
