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
    bool lineFeedAdded = false;  // it holds what it holds and one line feed more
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
// copied to another disk, a file restored from a copy): the recorded bytes, or those followed by
// one line feed that an editor added at its end (which a store accepts between batches too). Only
// a file of either size is read.
Error holdsDigest(const std::string& path, const platform::FileStatus& status,
                  const std::optional<std::uint64_t>& size, const std::optional<Digest>& digest,
                  std::span<char> buffer, bool& holds) {
    holds = false;
    if (!digest || !size || !status.exists || !status.regular ||
        (status.size != *size && status.size != *size + 1)) {
        return noError();
    }
    ContentDigest found;
    if (!found.ok()) return makeError("out of memory");
    std::uint64_t left = *size;
    bool lineFeedAfter = status.size == *size;
    Error error = forEachPiece(path, buffer, [&](std::span<const char> piece) {
        std::uint64_t taken = std::min<std::uint64_t>(left, piece.size());
        found.add({piece.data(), static_cast<std::size_t>(taken)});
        left -= taken;
        if (taken < piece.size()) lineFeedAfter = piece.size() == taken + 1 && piece[taken] == '\n';
        return noError();
    });
    platform::secureWipe(buffer.data(), buffer.size());
    if (error) return error;
    holds = left == 0 && lineFeedAfter && found.finish() == *digest;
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
    // The record is a copy's (its folder copied, the original still where the record was
    // written): the files it names outside its folder are the original's, not this copy's.
    bool copy = false;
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
    place.lineFeedAdded = holds && status.size == file.createdSize.value_or(0) + 1;
    return noError();
}

std::string setAsideWords(const Words& words);

Error survey(const RecordedFile& file, const Words& words, std::span<char> buffer, Survey& out,
             bool folderMayBeGone = false) {
    out = Survey{};
    out.file = &file;
    out.target.path = &file.target;
    out.temporary.path = &file.temporary;
    out.aside.path = &file.aside;
    for (const std::string* path : {&file.target, &file.temporary, &file.aside, &file.backup}) {
        // A folder that is not there (a volume not yet unlocked, say) is not the same as a file
        // deleted from it: what it holds may still come back, so nothing is decided without it.
        std::string directory = platform::directoryOf(*path);
        if (!folderMayBeGone && !platform::pathExists(directory)) {
            return makeError(directory + ", the folder of " + *path +
                             ", is missing; put it back (or unlock it)" + words.then +
                             setAsideWords(words));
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
    // The new addresses are gone, and are made again from the batch's new private keys at `keys`,
    // before any file moves.
    const std::string* remakeFrom = nullptr;
    // What a recovery killed while making them again left under their name: a beginning of them.
    bool removePartial = false;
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
    // New files that an editor gave a final line feed: cut back to what the batch wrote, so that
    // the pair that lands is the batch's own.
    std::vector<std::pair<std::string, std::uint64_t>> trim;
    std::string failedRole;  // whose file stopped it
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

// The second way out, where what the settlement needs may be gone for good: the program sets the
// stopped batch aside itself, so that no hand-made rename leaves new keys beside old addresses.
std::string setAsideWords(const Words& words) {
    return ". Should it be gone for good, set the stopped batch aside: run: " +
           recoverCommand(words.directory) + " --set-aside";
}

// What the settlement needs is gone or changed: the way out is to put it back; should it be gone
// for good, to set the batch aside, keeping every file that holds a key.
Error refuse(const std::string& problem, const std::string& wayOut, const Words& words,
             const std::vector<Survey>&) {
    return makeError(problem + "; " + wayOut + words.then + setAsideWords(words));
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

// What remakeAddresses writes from the private keys at `keys`, handed to `sink` in pieces: each
// address on its line, no line feed after the last.
Error remadeAddresses(const std::string& keys, const TextSink& sink) {
    platform::File source;
    Error error = platform::openFile(keys, platform::OpenMode::Read, 0, source);
    if (error) return fileError("open", keys, error);
    bool pending = false;  // a line feed held back: the last line has none
    error = deriveAddressLines(readSourceOf(source, keys), [&](std::string_view lines) {
        if (pending) {
            Error sent = sink("\n");
            if (sent) return sent;
        }
        pending = true;
        return sink(lines.substr(0, lines.size() - 1));
    });
    (void)platform::closeFile(source);
    return error;
}

// Whether the file at `path` is a beginning of the addresses remade from `keys`: what a recovery
// killed while making them left. It holds no key, and is the recovery's own by its content.
Error isPartialRemake(const std::string& path, const std::string& keys, bool& partial) {
    partial = false;
    platform::File file;
    Error error = platform::openFile(path, platform::OpenMode::Read, 0, file);
    if (error) return fileError("open", path, error);
    bool differs = false, ended = false;
    std::string read;
    Error stop = makeError("stop");
    error = remadeAddresses(keys, [&](std::string_view piece) {
        read.resize(piece.size());
        std::size_t got = 0;
        while (got < piece.size()) {
            platform::ReadCount count =
                platform::readSome(file, {read.data() + got, piece.size() - got});
            if (count.error) return fileError("read", path, count.error);
            if (count.count == 0) break;
            got += count.count;
        }
        if (read.compare(0, got, piece.substr(0, got)) != 0) differs = true;
        if (got < piece.size()) ended = true;
        return differs || ended ? stop : noError();
    });
    if (!error && !differs && !ended) {
        char extra;
        platform::ReadCount count = platform::readSome(file, {&extra, 1});
        ended = !count.error && count.count == 0;  // the whole of them, but not under the digest
    }
    (void)platform::closeFile(file);
    if (error && error.message != stop.message) return error;
    partial = ended && !differs;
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
        bool partial = false;
        if (!newAt && !file.isKeys() && newKeys && recorded.createdDigest &&
            file.temporary.holds == Holds::Other) {
            Error error = isPartialRemake(*file.temporary.path, *newKeys, partial);
            if (error) return error;
            remakeable = partial;
        }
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
            landing.removePartial = partial;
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
            std::string what = "the " + noun(recorded) + " before the stopped batch";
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
    for (const Survey& file : surveys) {
        for (const Place* place : {&file.target, &file.temporary}) {
            if (place->holds == Holds::New && place->lineFeedAdded) {
                out.trim.emplace_back(*place->path, file.file->createdSize.value_or(0));
            }
        }
    }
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
    error = remadeAddresses(keys, [&](std::string_view piece) { return out.write(piece); });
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
Error cutBack(const RecordedFile& file, const CommitRecord& record, const Words& words,
              std::span<char> buffer) {
    if (file.appended == Appended::Nothing) return noError();
    if (words.copy && platform::directoryOf(file.backup) != words.directory) return noError();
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
Error removeLeftovers(const RecordedFile& recorded, const Words& words, std::span<char> buffer,
                      bool folderMayBeGone = false) {
    Survey file;
    Error error = survey(recorded, words, buffer, file, folderMayBeGone);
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
    for (const auto& [path, size] : plan.trim) {
        Error error = platform::truncateFile(path, size);
        if (error) return fileError("truncate", path, error);
    }
    // Addresses are made again before any file moves: the private keys they come from are named
    // by where they stand now.
    for (const Landing& landing : plan.land) {
        if (!landing.remakeFrom) continue;
        plan.failedRole = landing.file->role;
        if (landing.removePartial) {
            Error error = platform::removeFile(landing.file->temporary);
            if (error) return fileError("remove", landing.file->temporary, error);
        }
        Error error = remakeAddresses(*landing.file, *landing.remakeFrom);
        if (error) return error;
    }
    for (const Landing& landing : plan.land) {
        const RecordedFile& file = *landing.file;
        plan.failedRole = file.role;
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
            Error error = cutBack(file, record, words, buffer);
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

// Whether the record in `directory` is a copy's: its folder is not the one it was written in
// (another identity), and that one is still where it was.
bool isCopyBesideOriginal(const std::string& directory, const CommitRecord& record) {
    if (!record.homeIdentity || record.home.empty()) return false;
    platform::FileStatus here, original;
    if (platform::fileStatus(directory, here) || !here.exists) return false;
    if (here.identity == *record.homeIdentity) return false;
    return !platform::fileStatus(record.home, original) && original.exists && original.directory &&
           original.identity == *record.homeIdentity;
}

// The prefix of the names a set-aside batch's files take, each in its own folder, and of its
// record's: free in every one of `folders`.
std::string setAsidePrefix(const std::vector<std::string>& folders) {
    for (int n = 1;; ++n) {
        std::string prefix = "quillmere-stopped-batch";
        if (n > 1) prefix.append("-").append(std::to_string(n));
        bool free = true;
        for (const std::string& folder : folders) {
            for (const char* suffix : {".txt", "-new-addresses.txt", "-new-privateKeys.txt",
                                       "-old-addresses.txt", "-old-privateKeys.txt"}) {
                if (platform::pathExists(platform::joinPath(folder, prefix + suffix))) free = false;
            }
        }
        if (free) return prefix;
    }
}

std::string roleFileName(const RecordedFile& file) {
    return std::string(file.role == kPrivateKeysRole ? kPrivateKeysFileName : kAddressesFileName);
}

}  // namespace

std::string recoverCommand(const std::string& directory) {
    return "quillmere recover " + platform::quoteForShell(directory);
}

Error settleAndForget(const std::string& directory, const CommitRecord& record,
                      std::span<char> buffer, std::string& failedRole, Settled* settled,
                      bool trustBackups) {
    Words words{directory, ", then run: " + recoverCommand(directory),
                isCopyBesideOriginal(directory, record)};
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

std::optional<Settled> recoverUnfinishedStore(const std::string& directory) {
    if (!hasUnfinishedStore(directory) &&
        !platform::pathExists(platform::joinPath(directory, kRecordFileName) + ".tmp")) {
        return std::nullopt;
    }
    std::optional<Settled> done;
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
            Settled settled;
            error = found ? settleAndForget(directory, record, buffer.items, failedRole, &settled)
                          : removeRecord(directory);  // a record half written before it counted
            if (found && !error) done = settled;
        }
    }
    releaseLocks(locks);
    return done;
}

bool hasUnfinishedStore(const std::string& directory) {
    return platform::pathExists(platform::joinPath(directory, kRecordFileName));
}

Error setAsideBatch(const std::string& directory, const CommitRecord& record,
                    std::span<char> buffer, std::string& report) {
    Words words{directory, ", then run: " + recoverCommand(directory),
                isCopyBesideOriginal(directory, record)};
    std::vector<Survey> surveys(record.files.size());
    std::vector<std::string> folders = {directory};
    for (std::size_t i = 0; i < record.files.size(); ++i) {
        Error error = survey(record.files[i], words, buffer, surveys[i], true);
        if (error) return error;
        folders.push_back(platform::directoryOf(record.files[i].target));
    }
    // The old pair goes back in place only whole: each old file found, and its name free once the
    // new files have left it (or holding it already).
    bool oldPairWhole = true;
    for (const Survey& file : surveys) {
        Holds atTarget = file.target.holds;
        if (file.file->previous) {
            oldPairWhole =
                oldPairWhole && file.oldAt() &&
                (atTarget == Holds::Nothing || atTarget == Holds::Old || atTarget == Holds::New);
        } else {
            oldPairWhole = oldPairWhole && atTarget != Holds::Old && atTarget != Holds::Other;
        }
    }
    std::string prefix = setAsidePrefix(folders);
    std::vector<std::string> fresh, before;
    auto moveAside = [&](const std::string& from, const std::string& kind,
                         const RecordedFile& file) -> Error {
        std::string to = platform::joinPath(platform::directoryOf(from),
                                            prefix + "-" + kind + "-" + roleFileName(file));
        Error error = platform::renameFile(from, to);
        if (!error) error = syncDirectoryOf(to);
        if (error) return fileError("rename", from, error);
        if (file.role == kPrivateKeysRole) (kind == "new" ? fresh : before).push_back(to);
        return noError();
    };
    for (const Survey& file : surveys) {
        const RecordedFile& recorded = *file.file;
        // Every place that holds the batch's new file: the target, or the name it was written
        // under. Only a file the record proves is moved; anything else stays as it is.
        for (const Place* place : {&file.target, &file.temporary}) {
            if (place->holds != Holds::New) continue;
            Error error = moveAside(*place->path, "new", recorded);
            if (error) return error;
            break;
        }
        const Place* oldAt = file.oldAt();
        if (!oldAt) continue;
        if (oldPairWhole) {
            if (oldAt != &file.target) {
                Error error = platform::renameFile(*oldAt->path, recorded.target);
                if (!error) error = syncDirectoryOf(recorded.target);
                if (error) return fileError("rename", recorded.target, error);
            }
            if (file.isKeys()) before.push_back(recorded.target);
        } else {
            Error error = moveAside(*oldAt->path, "old", recorded);
            if (error) return error;
        }
    }
    // With the old pair back in place the backups lose what the batch gave them, as an undo's do:
    // only what their content proves is the batch's.
    if (oldPairWhole && record.stage != StoreStage::Writing) {
        for (const RecordedFile& file : record.files) {
            Error error = cutBack(file, record, words, buffer);
            if (error) return error;
        }
    }
    for (const RecordedFile& file : record.files) {
        Error error = removeLeftovers(file, words, buffer, true);
        if (error) return error;
    }
    std::string recordAside = platform::joinPath(directory, prefix + ".txt");
    Error error = platform::renameFile(platform::joinPath(directory, kRecordFileName), recordAside);
    if (!error) error = removeRecord(directory);
    if (error) return fileError("rename", platform::joinPath(directory, kRecordFileName), error);

    auto list = [](const std::vector<std::string>& places) {
        std::string text;
        for (std::size_t i = 0; i < places.size(); ++i) {
            text += (i == 0 ? "" : i + 1 == places.size() ? " and " : ", ") + places[i];
        }
        return text;
    };
    report = "set the batch a stopped run left in " + directory + " aside, its record as " +
             recordAside + ": ";
    report += fresh.empty() ? "none of its new private keys was left"
                            : "its new private keys are in " + list(fresh);
    if (!before.empty()) report += "; the private keys before it are in " + list(before);
    if (before.empty()) report += "; the private keys before it were not beside it";
    report += "\n";
    return noError();
}
