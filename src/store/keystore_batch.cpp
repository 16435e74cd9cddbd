/*
 * Writes a batch of password-sealed keystore files into one folder, settles a batch that a stopped
 * run left there, and reads and opens single keystores. Workers seal the keys into synced
 * temporary files; then a small mark file with the batch's count is written durably, the files
 * take their final names, and the mark goes. The state on the disk decides what recovery does:
 * with a whole mark it gives the remaining temporary files their names, otherwise it removes them.
 * Writing and recovery both work under the folder's lock, and writing settles old leftovers before
 * it starts. Opening a keystore goes from the file's text through key derivation and the check of
 * its MAC to the secret key.
 */
#include "keystore_batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "ethereum.h"
#include "files.h"
#include "hmac.h"
#include "platform.h"
#include "workers.h"

namespace {

// Small chunks: a file's cost is its sync, not its sealing, so workers need only a few at a time.
constexpr std::size_t kKeystoreChunk = 64;
// Must stay the start of what keystoreFileName prints: temporary files are recognised by it, so
// changing one alone would leave a stopped batch unfound.
constexpr std::string_view kNamePrefix = "UTC--";

// The text is also a signal: writeKeystoreBatch compares messages with it to tell an interrupt
// from a failure, so it has to be handed up unwrapped.
std::string interruptedMessage() { return "interrupted"; }

// The names of `directory`, as platform::forEachName hands them; a failure to read the folder
// reads "read folder DIRECTORY: ...", one of `each` comes back as it is.
Error walk(const std::string& directory, const std::function<Error(const std::string&)>& each) {
    // forEachName gives back one error for both sources; this remembers whether the last call of
    // `each` failed, so that its message does not get the folder's prefix.
    bool ours = false;
    Error error = platform::forEachName(directory, [&](const std::string& name) {
        Error failed = each(name);
        ours = static_cast<bool>(failed);
        return failed;
    });
    if (error && !ours) return fileError("read folder", directory, error);
    return error;
}

// A temporary name of ours: "." + a keystore's name + the suffix. Gives the keystore's name.
bool keystoreOfTemporary(const std::string& name, std::string& target) {
    // The size is tested first, so an empty name never reaches name[0] and the subtraction below
    // cannot wrap. At least one character must follow the prefix: ".UTC--" plus the suffix is
    // refused, ".UTC--x" plus the suffix gives "UTC--x".
    if (name.size() <= 1 + kNamePrefix.size() + kKeystoreTemporarySuffix.size() || name[0] != '.' ||
        name.compare(1, kNamePrefix.size(), kNamePrefix) != 0 ||
        !name.ends_with(kKeystoreTemporarySuffix)) {
        return false;
    }
    target = name.substr(1, name.size() - 1 - kKeystoreTemporarySuffix.size());
    return true;
}

// The inverse of keystoreOfTemporary. The two must change together, or placeAll and
// removeTemporaries would pass over the files that writeKeystoreBatch makes.
std::string temporaryOf(const std::string& name) {
    // Appended piece by piece: GCC 12 warns, wrongly, of an overlapping copy in "." + name + ...
    std::string temporary = ".";
    temporary += name;
    temporary += kKeystoreTemporarySuffix;
    return temporary;
}

// The count in a mark, written whole ("N\n") and flushed before any file takes its name; anything
// else is a mark whose writing a kill cut short, before the batch was whole.
bool readMark(const std::string& path, std::uint64_t& count) {
    ReadResult read = readFile(path);
    // The line feed proves that the number is whole: "12" without one could be the start of "128",
    // so it is refused, while "12\n" gives 12.
    if (read.error || read.content.size() < 2 || read.content.back() != '\n') return false;
    std::string digits = read.content.substr(0, read.content.size() - 1);
    // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so std::stoull below
    // can neither overflow nor meet a character it would throw on.
    if (digits.empty() || digits.size() > 19 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    count = std::stoull(digits);
    return true;
}

// Whether two paths name one file (a name given while the old one was not yet taken away).
bool sameFile(const std::string& a, const std::string& b) {
    platform::FileStatus first, second;
    // A status that cannot be learned counts as "not the same", so in doubt placeAll reports a
    // clash and removes nothing.
    if (platform::fileStatus(a, first) || platform::fileStatus(b, second)) return false;
    return first.exists && second.exists && first.identity == second.identity;
}

// Every temporary file of ours in `directory` takes its keystore's name, pass after pass until none
// is left (a walk may miss a name that changes under it). `stop`, asked between files, ends it
// early with "interrupted".
Error placeAll(const std::string& directory, const std::string& shown,
               const std::function<bool()>& stop) {
    for (;;) {
        // Counts the temporary files met in this pass. Each of them is either dealt with or ends
        // the walk with an error, so a pass that meets none means that the work is done.
        std::size_t found = 0;
        Error error = walk(directory, [&](const std::string& name) -> Error {
            std::string target;
            if (!keystoreOfTemporary(name, target)) return noError();
            ++found;
            if (stop && stop()) return makeError(interruptedMessage());
            std::string from = platform::joinPath(directory, name);
            std::string to = platform::joinPath(directory, target);
            bool taken = false;
            Error placed = platform::placeNewFile(from, to, taken);
            if (!placed) return noError();
            // Both names can lead to one file if a run was stopped halfway through placing it.
            // Without this case the batch's own file would be reported as a stranger's.
            if (taken && sameFile(from, to)) {
                // A link made before a stop, whose temporary name was not yet removed.
                Error removed = platform::removeFile(from);
                return removed ? fileError("remove", from, removed) : noError();
            }
            if (taken) {
                return makeError(platform::joinPath(shown, target) +
                                 " exists already and is no file of this batch; it was left "
                                 "alone");
            }
            return fileError("name", to, placed);
        });
        if (error) return error;
        if (found == 0) return noError();
    }
}

// Removes every temporary file of ours in `directory`; gives how many there were.
Error removeTemporaries(const std::string& directory, std::uint64_t& removed) {
    // Adds up over the passes, while `found` starts again with each one; after an error it holds
    // what was removed until then.
    removed = 0;
    for (;;) {
        std::uint64_t found = 0;
        Error error = walk(directory, [&](const std::string& name) -> Error {
            std::string target;
            if (!keystoreOfTemporary(name, target)) return noError();
            ++found;
            std::string path = platform::joinPath(directory, name);
            Error gone = platform::removeFile(path);
            if (gone) return fileError("remove", path, gone);
            ++removed;
            return noError();
        });
        if (error) return error;
        if (found == 0) break;
    }
    return noError();
}

// Puts the batch's placed files (named with its time) back under their temporary names, so that
// removing the mark and then the temporary files undoes it; a kill on the way finishes it instead.
Error unplace(const std::string& directory, const std::string& timePrefix) {
    for (;;) {
        std::size_t found = 0;
        Error error = walk(directory, [&](const std::string& name) -> Error {
            // The prefix carries the batch's time to the nanosecond, which keeps other keystores
            // in the folder out of this. A file moved back starts with "." and no longer matches,
            // so the passes come to an end.
            if (!name.starts_with(timePrefix)) return noError();
            ++found;
            std::string from = platform::joinPath(directory, name);
            std::string to = platform::joinPath(directory, temporaryOf(name));
            Error moved = platform::renameFile(from, to);
            return moved ? fileError("rename", from, moved) : noError();
        });
        if (error) return error;
        if (found == 0) return noError();
    }
}

// Makes changes of names in the folder durable. The callers place it between steps whose order has
// to survive a loss of power.
Error syncFolder(const std::string& directory) {
    Error error = platform::syncDirectory(directory);
    return error ? fileError("sync", directory, error) : noError();
}

// Undoes a batch whose mark is not (or no longer) there: its temporary files go, then the mark.
Error undo(const std::string& directory, std::uint64_t& removed) {
    Error error = removeTemporaries(directory, removed);
    if (error) return error;
    std::string mark = platform::joinPath(directory, std::string(kKeystoreMarkName));
    // With no temporary file and no mark the folder was not changed, so there is nothing to remove
    // or flush.
    if (removed == 0 && !fileExists(mark)) return noError();
    error = platform::removeFile(mark);
    if (error) return fileError("remove", mark, error);
    return syncFolder(directory);
}

}  // namespace

// Splits the time into a UTC day and the time within it. Rounding down, not towards zero, keeps
// times before 1970 on the right day: -1 gives 1969-12-31T23-59-59.999999999. The range of 64-bit
// nanoseconds stays within four-digit years, so the part before the address has 37 characters and
// fits the buffer.
std::string keystoreFileName(std::int64_t nanoseconds, std::span<const std::uint8_t, 20> address) {
    using namespace std::chrono;
    sys_time<std::chrono::nanoseconds> time{std::chrono::nanoseconds(nanoseconds)};
    sys_days day = floor<days>(time);
    year_month_day date(day);
    hh_mm_ss clock(floor<std::chrono::nanoseconds>(time - day));
    char text[64];
    std::snprintf(text, sizeof text, "UTC--%04d-%02u-%02uT%02d-%02d-%02d.%09lldZ--",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()),
                  static_cast<long long>(clock.subseconds().count()));
    return text + addressHex(address);
}

bool addressInKeystoreName(std::string_view name, std::array<std::uint8_t, 20>& out) {
    // The last "--" is the one before the address; the earlier one follows "UTC". In a
    // 77-character name it is at 35, and 77 - 35 - 2 leaves the 40 digits. What stands before it
    // is not checked.
    std::size_t at = name.rfind("--");
    if (at == std::string_view::npos || name.size() - at - 2 != 40) return false;
    return addressFromHex(name.substr(at + 2), out);
}

// `locked` says that the caller already holds the folder's lock; otherwise it is taken here and
// released at the end. If there is nothing to settle, the result's `done` and `said` stay as they
// were made.
KeystoreRecoveryResult recoverKeystoreBatch(const std::string& directory, const std::string& shown,
                                            const StoreNotice& notice, bool locked) {
    KeystoreRecoveryResult result;
    DirectoryLocks locks;
    if (!locked) {
        LockOutcome outcome = LockOutcome::Held;
        result.error = lockForStore({directory}, LockWait::Wait, notice, locks, outcome);
        if (result.error) return result;
        // The wait ended without the lock and without an error, which is reported as an interrupt;
        // the folder has not been touched.
        if (outcome != LockOutcome::Held) {
            result.error = makeError(interruptedMessage());
            return result;
        }
    }
    std::string mark = platform::joinPath(directory, std::string(kKeystoreMarkName));
    std::uint64_t count = 0;
    bool marked = fileExists(mark);
    if (marked && readMark(mark, count)) {
        // No `stop` is passed, so an interrupt does not end the placing between files. If it
        // fails, the mark stays and the next recovery takes up the rest.
        result.error = placeAll(directory, shown, nullptr);
        // The final names must be durable before the mark goes. Were the mark's removal to reach
        // the disk first, a crash could leave temporary names without a mark, and the next
        // recovery would delete those keystores.
        if (!result.error) result.error = syncFolder(directory);
        if (!result.error) {
            result.error = platform::removeFile(mark);
            if (result.error) result.error = fileError("remove", mark, result.error);
        }
        if (!result.error) result.error = syncFolder(directory);
        if (!result.error) {
            result.done = KeystoreRecovery::Finished;
            // Taken from the mark and not counted here, since the stopped run may have placed some
            // of the files itself.
            result.files = count;
            result.said = "finished the batch a stopped run left in " + shown + ": " +
                          std::to_string(count) + " keystores";
        }
    } else {
        std::uint64_t removed = 0;
        result.error = undo(directory, removed);
        // A mark that could not be read counts as an undone batch even if no temporary file was
        // left; the message then says 0.
        if (!result.error && (removed > 0 || marked)) {
            result.done = KeystoreRecovery::Undone;
            result.files = removed;
            result.said = "undid the batch a stopped run left in " + shown + ": " +
                          std::to_string(removed) + " unfinished keystores removed";
        }
    }
    if (!locked) releaseLocks(locks);
    return result;
}

KeystoreBatchResult writeKeystoreBatch(const std::string& directory, const std::string& shown,
                                       std::size_t count, const KeystorePassword& password,
                                       KdfParams params, const KeystoreKeySource& keys,
                                       const StoreNotice& notice, unsigned workers) {
    KeystoreBatchResult result;
    result.kdf = describeKdf(params);
    if ((result.error = startSodium())) return result;

    DirectoryLocks locks;
    LockOutcome outcome = LockOutcome::Held;
    result.error = lockForStore({directory}, LockWait::Wait, notice, locks, outcome);
    if (result.error) return result;
    if (outcome != LockOutcome::Held) {
        result.interrupted = true;
        return result;
    }
    // Releases the lock on every return below, the early ones for errors included.
    struct Unlock {
        DirectoryLocks& locks;
        ~Unlock() { releaseLocks(locks); }
    } unlock{locks};

    // Old leftovers must be settled first: placeAll and removeTemporaries take every temporary
    // keystore in the folder, whichever batch it came from. The lock is already held, hence
    // `true`.
    KeystoreRecoveryResult settled = recoverKeystoreBatch(directory, shown, notice, true);
    if (settled.error) {
        result.error = settled.error;
        return result;
    }
    result.stopped = settled.said;

    // One salt and one derivation for the whole batch.
    params.salt.assign(32, 0);
    if (Error error = platform::secureRandom(params.salt)) {
        result.error = wrapError("failed to draw the batch's salt", error);
        return result;
    }
    SecretBuffer<std::uint8_t> derived(kKeystoreDerivedSize);
    if (!derived.ok(kKeystoreDerivedSize)) {
        result.error = makeError("out of memory");
        return result;
    }
    std::span<std::uint8_t, kKeystoreDerivedSize> derivedKey(derived.items);
    // The password is worked through once for the whole batch, however many keys it has; the
    // workers share the result and only read it.
    if ((result.error = deriveKeystoreKey(password.bytes(), params, derivedKey))) return result;
    // Nothing of this batch is on the disk yet, so returning is enough.
    if (platform::interruptPending()) {
        result.interrupted = true;
        return result;
    }

    std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // A name is made for a zero address and its 40 digits are cut off, which leaves
    // "UTC--<time>Z--". Every file of the batch starts with it, so names differ by address alone,
    // and unplace finds the files by it.
    std::string timePrefix = keystoreFileName(now, std::array<std::uint8_t, 20>{});
    timePrefix.resize(timePrefix.size() - 40);

    unsigned used = workers == 0 ? hardwareWorkers() : workers;
    // Rounded up: 130 keys make (130 + 63) / 64 = 3 chunks, of 64, 64 and 2 keys. More workers
    // than chunks would be idle, so 8 become 3 here, and there is at least one even for no chunks.
    std::size_t chunks = (count + kKeystoreChunk - 1) / kKeystoreChunk;
    used = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(used, chunks)));
    // One context for each worker, picked by its number, so that threads do not share one. They
    // are made before any file is, so a failure here leaves nothing to undo.
    std::vector<CurveContext> contexts;
    for (unsigned i = 0; i < used; ++i) {
        CurveContextResult made = newCurveContext();
        if (made.error) {
            result.error = made.error;
            return result;
        }
        contexts.push_back(std::move(made.context));
    }
    ChunkPipeline pipeline;
    pipeline.chunks = chunks;
    pipeline.slots = slotsFor(used);
    // Each slot has 64 * 32 = 2048 bytes of its own: slot 2 begins at byte 4096. Chunks in
    // different slots therefore cannot overwrite each other's keys.
    SecretBuffer<std::uint8_t> slotKeys(pipeline.slots * kKeystoreChunk * 32);
    if (!slotKeys.ok(pipeline.slots * kKeystoreChunk * 32)) {
        result.error = makeError("out of memory");
        return result;
    }
    std::span<const std::uint8_t, kKeystoreDerivedSize> sealing(derived.items);
    // Nothing is left to do after a chunk's work, as its output is already in its own files.
    pipeline.finish = [](std::size_t, std::size_t) { return noError(); };
    // Fetches the chunk's keys, then seals each one and writes it to a synced temporary file. The
    // first error ends the chunk; files already written stay until the batch is undone.
    pipeline.work = [&](unsigned worker, std::size_t chunk, std::size_t slot) -> Error {
        // Asked once for each chunk, so a chunk already begun still writes its files, at most 64.
        if (platform::interruptPending()) return makeError(interruptedMessage());
        std::size_t first = chunk * kKeystoreChunk;
        std::size_t n = std::min(kKeystoreChunk, count - first);
        std::span<std::uint8_t> chunkKeys(slotKeys.data() + slot * kKeystoreChunk * 32, n * 32);
        // Wipes the plain keys whichever way the chunk ends, errors included.
        struct Wipe {
            std::span<std::uint8_t> keys;
            ~Wipe() { platform::secureWipe(keys.data(), keys.size()); }
        } wipe{chunkKeys};
        if (Error error = keys(worker, contexts[worker].get(), first, chunkKeys)) return error;
        for (std::size_t i = 0; i < n; ++i) {
            std::span<const std::uint8_t, 32> key(chunkKeys.data() + 32 * i, 32);
            std::array<std::uint8_t, 20> account{};
            if (!accountOfKey(contexts[worker].get(), key, account)) {
                return makeError("a key of the batch is not a valid secret");
            }
            // All files are sealed under the same derived key, so each needs fresh nonces of its
            // own to keep its encryption apart from the others'.
            KeystoreNonces nonces;
            if (Error error = drawKeystoreNonces(nonces)) return error;
            std::string text = sealKeystore(params, sealing, nonces, key, account);
            std::string name = timePrefix + addressHex(account);
            std::string finalPath = platform::joinPath(directory, name);
            // Finds a clash while the batch can still be undone simply. It does not replace the
            // check in placeAll, as a file may appear in between.
            if (fileExists(finalPath)) {
                return makeError(platform::joinPath(shown, name) +
                                 " exists already; it was left alone");
            }
            std::string path = platform::joinPath(directory, temporaryOf(name));
            platform::File file;
            Error error =
                platform::openFile(path, platform::OpenMode::CreateNew, kKeystoreFileMode, file);
            if (error) return fileError("create", path, error);
            error = platform::writeAll(file, text);
            if (error) error = fileError("write", path, error);
            if (!error) {
                // The content has to be on the disk before the mark declares the batch whole;
                // recovery places the files without looking into them.
                error = platform::syncFile(file);
                if (error) error = fileError("sync", path, error);
            }
            // The file is closed even after a failed write or sync, and the earlier error is the
            // one kept.
            Error closed = platform::closeFile(file);
            if (!error && closed) error = fileError("close", path, closed);
            if (error) return error;
        }
        return noError();
    };
    Error written = runChunks(pipeline, used);
    bool interrupted =
        platform::interruptPending() || (written && written.message == interruptedMessage());
    // The temporary names must be durable before the mark is: a mark that outlived them in a crash
    // would stand for files that are not there.
    if (!written && !interrupted) written = syncFolder(directory);
    std::string mark = platform::joinPath(directory, std::string(kKeystoreMarkName));
    if (!written && !interrupted) {
        // From here on a stopped run is finished by the next recovery instead of undone. The
        // file's own flush covers the count, the folder's flush covers the mark's name.
        written = writeFileDurably(mark, std::to_string(count) + "\n", kKeystoreFileMode);
        if (!written) written = syncFolder(directory);
        if (written) {
            // A mark that could not be written whole is no mark: the batch is undone below.
            (void)platform::removeFile(mark);
        } else {
            written = placeAll(directory, shown, [] { return platform::interruptPending(); });
            // Asked again after the placing: an interrupt that came with the last file still takes
            // the batch back. One that comes after this line is no longer looked at, and the batch
            // is completed.
            interrupted = platform::interruptPending() ||
                          (written && written.message == interruptedMessage());
            if (!written && !interrupted) written = syncFolder(directory);
            if (!written && !interrupted) {
                // A failure from here on is reported, but the files keep their names. If the mark
                // stays, the next recovery finds nothing to place and just removes it.
                written = platform::removeFile(mark);
                if (written) written = fileError("remove", mark, written);
                if (!written) written = syncFolder(directory);
                // Every file has its name and the mark is gone: the batch stands.
                result.error = written;
                return result;
            }
            // Back under the temporary names, then undone: a kill on the way finishes instead.
            if (Error error = unplace(directory, timePrefix)) {
                // The mark is still whole, so stopping here leaves a batch that the next recovery
                // finishes, with some files perhaps back under temporary names.
                result.error = error;
                return result;
            }
            if (Error error = syncFolder(directory)) {
                result.error = error;
                return result;
            }
        }
    }
    std::uint64_t removed = 0;
    Error undone = undo(directory, removed);
    result.interrupted = interrupted;
    // An interrupt is told by the flag and not as an error; a failed undo is an error in either
    // case, joined to the one that led to it.
    if (!interrupted) result.error = written;
    if (undone) {
        result.error =
            written ? wrapError(written.message + "; and undoing the batch", undone) : undone;
    }
    return result;
}

// Only looks and takes no lock, so the files of a batch that another run is writing at this moment
// count as leftovers too.
bool keystoreBatchLeftovers(const std::string& directory) {
    if (fileExists(platform::joinPath(directory, std::string(kKeystoreMarkName)))) return true;
    bool found = false;
    (void)platform::forEachName(directory, [&](const std::string& name) {
        std::string target;
        found = found || keystoreOfTemporary(name, target);
        // The error serves to end the walk at the first match; its text is dropped. A folder that
        // cannot be read gives false.
        return found ? makeError("found") : noError();
    });
    return found;
}

// `out` is meant to be used again for the next file, so `unreadable` and `error` are set on each
// call. After a failed read, `fields` is not filled from this file and must not be used.
void readKeystoreFileInto(const std::string& path, platform::OpenMode how, KeystoreFileRead& out) {
    // Read no further than one byte past the limit, however large the file: parseKeystore refuses
    // what is over it. The buffer keeps its size from file to file, so that nothing is allocated.
    if (out.text.size() != kKeystoreMaxFileSize + 1) out.text.resize(kKeystoreMaxFileSize + 1);
    platform::FileStartRead read = platform::readFileStart(path, out.text, how);
    out.unreadable = static_cast<bool>(read.error);
    if (read.error) {
        out.error = fileError(read.opened ? "read" : "open", path, read.error);
        return;
    }
    // Only the bytes just read are parsed: behind them the buffer may still hold the end of a
    // longer file read earlier. A parse error does not get the path here.
    out.error =
        parseKeystoreInto(std::string_view(out.text.data(), read.count), out.fields, out.parser);
}

KeystoreFileRead readKeystoreFile(const std::string& path) {
    KeystoreFileRead result;
    readKeystoreFileInto(path, platform::OpenMode::Read, result);
    return result;
}

OpenedKeystore openKeystore(const std::string& path, std::span<const std::uint8_t> password) {
    OpenedKeystore result;
    if ((result.error = startSodium())) return result;
    KeystoreFileRead read = readKeystoreFile(path);
    if (read.error) {
        // A failed open or read already names the path, a parse error does not, so only the latter
        // is given it.
        result.error = read.unreadable ? read.error : wrapError(path, read.error);
        return result;
    }
    SecretBuffer<std::uint8_t> derived(kKeystoreDerivedSize);
    result.key = SecretBuffer<std::uint8_t>(32);
    if (!derived.ok(kKeystoreDerivedSize) || !result.key.ok(32)) {
        result.error = makeError("out of memory");
        return result;
    }
    std::span<std::uint8_t, kKeystoreDerivedSize> dk(derived.items);
    if ((result.error = deriveKeystoreKey(password, read.fields.kdf, dk))) return result;
    // Checked before decrypting: a wrong password also gives a derived key, and decrypting with
    // that would yield 32 wrong bytes that could pass for a valid secret.
    if (!keystoreMacMatches(read.fields, dk)) {
        result.error = makeError(path + ": the password does not open it");
        return result;
    }
    openKeystoreKey(read.fields, dk, std::span<std::uint8_t, 32>(result.key.items));
    // The key must lie between 1 and n - 1, the curve's order being n. One outside is wiped before
    // the result goes back with its error.
    if (!isValidSecret(result.key.data())) {
        platform::secureWipe(result.key.data(), 32);
        result.error = makeError(path + ": its key is no valid secret (zero, or n or more)");
        return result;
    }
    // The address is the one stated in the file, not one computed from the key here.
    result.address = read.fields.address;
    return result;
}
