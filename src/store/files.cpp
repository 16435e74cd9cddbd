/*
 * Reads, writes, copies, compares and replaces files through the platform layer, adding the
 * operation and the path to its errors. Content moves in pieces through a buffer the caller lends:
 * forEachPiece reads them, copyAsBatch adds a missing last line feed, and the sink is either a
 * BackupAppender, which writes a backup, or a TailComparer, which checks one, so that copy and
 * check agree on the same bytes. A Replacement goes through plan, create, write and finish before
 * the new file is moved into place, and abandonReplacement cleans up after it. backupAndWrite runs
 * that whole sequence together with the backup.
 */
#include "files.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "derivation.h"
#include "secret.h"

namespace {

// How many names to try when a temporary name is taken.
constexpr int kTemporaryNameTries = 100;

// Closes a file whose close error does not matter any more.
void closeQuietly(platform::File& file) {
    Error ignored = platform::closeFile(file);
    (void)ignored;
}

// Truncates what is there before it writes, so a failure can leave the file partly written; a
// Replacement is the way to keep the old content until the new is complete. The file is closed
// whether or not the write succeeds, and an error of the write or sync is reported ahead of one of
// the close.
Error writeWhole(const std::string& fileName, std::string_view content, std::uint32_t mode,
                 bool durably) {
    platform::File file;
    Error error = platform::openFile(fileName, platform::OpenMode::CreateOrTruncate, mode, file);
    if (error) return fileError("open", fileName, error);
    error = platform::writeAll(file, content);
    if (error) {
        error = fileError("write", fileName, error);
    } else if (durably) {
        error = platform::syncFile(file);
        if (error) error = fileError("sync", fileName, error);
    }
    Error closeError = platform::closeFile(file);
    if (error) return error;
    if (closeError) return fileError("close", fileName, closeError);
    return noError();
}

}  // namespace

Error fileError(std::string_view operation, const std::string& path, const Error& cause) {
    return wrapError(std::string(operation) + " " + path, cause);
}

// A new or changed name is sure to last only once its directory is flushed; a sync of the file
// itself does not promise that.
Error syncDirectoryOf(const std::string& path) {
    std::string directory = platform::directoryOf(path);
    Error error = platform::syncDirectory(directory);
    return error ? fileError("sync", directory, error) : noError();
}

bool fileExists(const std::string& fileName) { return platform::pathExists(fileName); }

// The check looks at `real`, while the messages and the chmod command name `shown`, quoted so that
// a path with spaces can be pasted into a shell.
Error checkOwnerOnly(const std::string& shown, const std::string& real) {
    std::string fix = "; run: chmod 600 " + platform::quoteForShell(shown);
    switch (platform::exposureOf(real)) {
        case platform::Exposure::Private: return noError();
        case platform::Exposure::OwnedByAnother:
            return makeError(shown + " belongs to another user; move it away");
        case platform::Exposure::ReadableByOthers:
            return makeError(shown + " can be read by other users" + fix);
        case platform::Exposure::ChangeableByOthers:
            return makeError(shown + " can be changed by other users" + fix);
    }
    return noError();
}

ReadResult readFile(const std::string& fileName) {
    platform::File file;
    Error error = platform::openFile(fileName, platform::OpenMode::Read, 0, file);
    if (error) return {"", fileError("open", fileName, error)};
    std::string content;
    error = platform::readAll(file, content);
    Error closeError = platform::closeFile(file);
    // A read error is reported ahead of a close error, and either one gives empty content, not the
    // part read so far.
    if (error) return {"", fileError("read", fileName, error)};
    if (closeError) return {"", fileError("close", fileName, closeError)};
    return {std::move(content), noError()};
}

Error writeToFile(const std::string& fileName, std::string_view content, std::uint32_t mode) {
    return writeWhole(fileName, content, mode, false);
}

Error writeFileDurably(const std::string& fileName, std::string_view content, std::uint32_t mode) {
    return writeWhole(fileName, content, mode, true);
}

Error appendToFile(const std::string& fileName, std::string_view content, std::uint32_t mode) {
    platform::File file;
    Error error = platform::openFile(fileName, platform::OpenMode::Append, mode, file);
    if (error) return fileError("open", fileName, error);
    // Content and line feed are joined first and go out in one writeAll, so the line end is not a
    // separate step that can fail alone.
    std::string line(content);
    line += '\n';
    error = platform::writeAll(file, line);
    if (error) {
        error = fileError("write", fileName, error);
    } else {
        error = platform::syncFile(file);
        if (error) error = fileError("sync", fileName, error);
    }
    closeQuietly(file);
    return error;
}

std::string temporaryNameFor(const std::string& path) {
    std::uint8_t random[6] = {};
    (void)platform::secureRandom(random);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name = ".";
    name += platform::baseName(path);
    name += '.';
    for (std::uint8_t byte : random) {
        name += kDigits[byte >> 4];
        name += kDigits[byte & 15];
    }
    return platform::joinPath(platform::directoryOf(path), name + ".new");
}

// Only the base name is used, so the result is relative to the working directory, wherever the
// target lies: /d/keys.txt gives keys.txt-backup.txt. Targets of the same base name in different
// directories share one backup.
std::string backupFileName(const std::string& target) {
    return platform::baseName(target) + "-backup.txt";
}

namespace {

// Appends pieces to a backup that is opened only when the first piece comes, so that a source that
// fails before it has anything leaves no trace there, not even a new empty file.
struct BackupAppender {
    BackupAppender(const std::string& path, std::uint32_t permissions)
        : backup(path), mode(permissions) {}
    // The destructor closes the file, so a copy would close it a second time.
    BackupAppender(const BackupAppender&) = delete;
    BackupAppender& operator=(const BackupAppender&) = delete;

    // A reference, not a copy: the caller's string must outlive the appender.
    const std::string& backup;
    std::uint32_t mode;
    platform::File file{};
    bool opened = false;
    Error error;  // the backup's own failure, in the backup's words

    Error fail(std::string_view operation, const Error& cause) {
        error = wrapError("failed to write to backup file " + backup,
                          fileError(operation, backup, cause));
        return error;
    }

    Error append(std::string_view text) {
        if (text.empty()) return noError();
        // Between blocks, so that a copy of any size gives way to an interrupt at once.
        if (platform::interruptPending()) {
            error = makeError("interrupted");
            return error;
        }
        if (!opened) {
            Error openError = platform::openFile(backup, platform::OpenMode::Append, mode, file);
            if (openError) return fail("open", openError);
            opened = true;
        }
        Error writeError = platform::writeAll(file, text);
        if (writeError) return fail("write", writeError);
        return noError();
    }

    // With nothing appended there is no open file to flush, and the backup was not created.
    // Otherwise the copy counts as done only after this sync.
    Error finish() {
        if (!opened) return noError();
        Error syncError = platform::syncFile(file);
        if (syncError) return fail("sync", syncError);
        return noError();
    }

    ~BackupAppender() { closeQuietly(file); }
};

// Compares what is handed to it, piece by piece, with a backup from an offset on: the backup
// holds it if every byte the backup has there matches, and the backup ends before or where the
// expected text ends (a copy cut off anywhere is still ours).
struct TailComparer {
    platform::File& backup;
    const std::string& path;
    std::span<char> buffer;
    bool matches = true;
    // Set only when a read finds nothing while expected text is left. A backup that ends exactly
    // where the text ends leaves it false.
    bool backupEnded = false;

    Error compare(std::string_view expected) {
        while (matches && !backupEnded && !expected.empty()) {
            // A read may return fewer bytes than asked for. Only those are compared and dropped
            // from `expected`, and the loop then asks for the rest.
            std::span<char> piece = buffer.first(std::min(buffer.size(), expected.size()));
            platform::ReadCount got = platform::readSome(backup, piece);
            if (got.error) return fileError("read", path, got.error);
            if (got.count == 0) {
                backupEnded = true;
                break;
            }
            matches = std::memcmp(piece.data(), expected.data(), got.count) == 0;
            expected.remove_prefix(got.count);
        }
        return noError();
    }

    // Whether the answer is known already, whatever else is expected: a difference, or the end of
    // the backup. What hands the expected text on may stop then.
    [[nodiscard]] bool decided() const { return !matches || backupEnded; }

    // The expected text's next piece, stopping its source once the answer is known.
    Error take(std::string_view expected) {
        // An error serves as the stop signal here, since an error from its callback is what makes
        // forEachPiece leave its loop early. settled turns it back into success by comparing the
        // message, so it must come back unwrapped. A real read error goes ahead of the signal.
        Error error = compare(expected);
        if (!error && decided()) return makeError(std::string(kDecided));
        return error;
    }
    static constexpr std::string_view kDecided = "decided";
    static Error settled(const Error& error) {
        return error.message == kDecided ? noError() : error;
    }

    // Whether the backup held nothing beyond the expected text.
    Error finish() {
        // Reached with all expected text matched, unless the answer is known. For an expected
        // "abc" and line feed, one more byte in the backup makes it no match; a backup that
        // stopped after "ab" stays a match.
        if (!matches || backupEnded) return noError();
        // Into the buffer, which is wiped afterwards: a backup of keys holds a key there.
        platform::ReadCount got = platform::readSome(backup, buffer.first(1));
        if (got.error) return fileError("read", path, got.error);
        matches = got.count == 0;
        return noError();
    }
};

// Hands `sink` the content of `target` as a backup takes it: the target's bytes, then a line feed
// unless they already end with one (an editor's), so that the backup's batches stay whole lines.
// The first read comes before the sink hears anything. Errors of the target's own are "open" or
// "read" errors of `target`; those of the sink come back as they are.
Error copyAsBatch(const std::string& target, std::span<char> buffer, const TextSink& sink,
                  bool& sinkFailed, ContentDigest* digest = nullptr) {
    sinkFailed = false;
    bool endsWithLineFeed = false;
    Error error = forEachPiece(target, buffer, [&](std::span<const char> piece) {
        // back() needs a piece that is not empty, which forEachPiece guarantees by stopping at a
        // read of 0 bytes.
        endsWithLineFeed = piece.back() == '\n';
        // The digest covers the target's own bytes and not the line feed that may be added below,
        // so it can be compared with what digestOfFile gives for the target.
        if (digest) digest->add({piece.data(), piece.size()});
        Error sinkError = sink({piece.data(), piece.size()});
        // Lets the caller tell a failed sink from a failed read, which come back through the same
        // return value.
        sinkFailed = sinkError.failed;
        return sinkError;
    });
    // An empty target comes here too, as no piece has set the flag: its batch is a single line
    // feed.
    if (!error && !endsWithLineFeed) {
        error = sink("\n");
        sinkFailed = error.failed;
    }
    return error;
}

}  // namespace

// The returned function holds references, so `file` and `path` must outlive it.
ReadSource readSourceOf(const platform::File& file, const std::string& path) {
    return [&file, &path](std::span<char> out) {
        platform::ReadCount got = platform::readSome(file, out);
        if (got.error) got.error = fileError("read", path, got.error);
        return got;
    };
}

// A piece points into `buffer` and is overwritten by the next read, so the callback must be done
// with it when it returns. The buffer must have room for at least one character, as a read of 0
// bytes is taken for the end of the file. An error from the callback ends the reading and is
// returned unchanged.
Error forEachPiece(const std::string& path, std::span<char> buffer,
                   const std::function<Error(std::span<const char>)>& piece) {
    platform::File file;
    Error error = platform::openFile(path, platform::OpenMode::Read, 0, file);
    if (error) return fileError("open", path, error);
    for (;;) {
        platform::ReadCount got = platform::readSome(file, buffer);
        if (got.error) error = fileError("read", path, got.error);
        if (error || got.count == 0) break;
        error = piece(buffer.first(got.count));
        if (error) break;
    }
    closeQuietly(file);
    return error;
}

Error appendCopy(const std::string& target, const std::string& backup, std::uint32_t mode,
                 std::span<char> buffer, Digest* read) {
    BackupAppender appender(backup, mode);
    ContentDigest digest;
    if (read && !digest.ok()) return makeError("out of memory");
    bool sinkFailed = false;
    Error error = copyAsBatch(
        target, buffer, [&](std::string_view text) { return appender.append(text); }, sinkFailed,
        read ? &digest : nullptr);
    // Only the target's failures are wrapped here; those of the appender already name the backup.
    if (error && !sinkFailed) error = wrapError("failed to read file " + target, error);
    if (!error) error = appender.finish();
    // Set only after the copy is written and flushed, so a caller that gets a digest knows that
    // those bytes reached the backup.
    if (!error && read) *read = digest.finish();
    platform::secureWipe(buffer.data(), buffer.size());
    return error;
}

Error appendDerivedAddresses(const std::string& keys, const std::string& backup,
                             std::uint32_t mode) {
    BackupAppender appender(backup, mode);
    platform::File source;
    Error error = platform::openFile(keys, platform::OpenMode::Read, 0, source);
    if (error) return wrapError("failed to read file " + keys, fileError("open", keys, error));
    error = deriveAddressLines(readSourceOf(source, keys),
                               [&](std::string_view text) { return appender.append(text); });
    closeQuietly(source);
    // Asked before `error`, because a failed append can also come back through deriveAddressLines
    // and would then be reported as a failure to read the keys.
    if (appender.error) return appender.error;
    if (error) return wrapError("failed to read file " + keys, error);
    return appender.finish();
}

// `holds` accepts a copy that was cut off, `whole` only a complete one. For a target "abc" the
// batch is "abc" and a line feed: a backup with exactly that after `offset` sets both, one with
// "ab" or nothing there sets only `holds`, and "abd" sets neither. Both stay false on an error.
Error holdsCopyOf(const std::string& backup, std::uint64_t offset, const std::string& target,
                  std::span<char> buffer, bool& holds, bool* whole) {
    holds = false;
    if (whole) *whole = false;
    platform::File backupFile;
    Error error = platform::openFile(backup, platform::OpenMode::Read, 0, backupFile);
    if (error) return fileError("open", backup, error);
    error = platform::seekFile(backupFile, offset);
    if (error) error = fileError("seek", backup, error);
    // The backup is read into the first half and the target into the second, so that neither
    // overwrites the other while they are compared. The buffer therefore needs at least two
    // characters, or the comparer's half would be empty.
    TailComparer comparer{backupFile, backup, buffer.first(buffer.size() / 2)};
    if (!error) {
        bool comparerFailed = false;
        error = TailComparer::settled(copyAsBatch(
            target, buffer.subspan(buffer.size() / 2),
            [&](std::string_view text) { return comparer.take(text); }, comparerFailed));
    }
    if (!error) error = comparer.finish();
    platform::secureWipe(buffer.data(), buffer.size());
    closeQuietly(backupFile);
    if (!error) holds = comparer.matches;
    if (!error && whole) *whole = comparer.matches && !comparer.backupEnded;
    return error;
}

Error holdsDerivedAddresses(const std::string& backup, std::uint64_t offset,
                            const std::string& keys, std::span<char> buffer, bool& holds) {
    holds = false;
    platform::File backupFile, keysFile;
    Error error = platform::openFile(backup, platform::OpenMode::Read, 0, backupFile);
    if (error) return fileError("open", backup, error);
    error = platform::seekFile(backupFile, offset);
    if (error) error = fileError("seek", backup, error);
    if (!error) {
        error = platform::openFile(keys, platform::OpenMode::Read, 0, keysFile);
        if (error) error = fileError("open", keys, error);
    }
    // The comparer gets the whole buffer here, as deriveAddressLines is handed only a reader and a
    // sink and no part of this buffer.
    TailComparer comparer{backupFile, backup, buffer};
    if (!error) {
        error = TailComparer::settled(
            deriveAddressLines(readSourceOf(keysFile, keys),
                               [&](std::string_view text) { return comparer.take(text); }));
    }
    if (!error) error = comparer.finish();
    closeQuietly(backupFile);
    closeQuietly(keysFile);
    if (!error) holds = comparer.matches;
    return error;
}

// Counts line feeds piece by piece, so a line may span any number of pieces. After an error `out`
// covers only the pieces read until then.
Error countLines(const std::string& path, std::span<char> buffer, LineCount& out) {
    out = {};
    Error error = forEachPiece(path, buffer, [&](std::span<const char> piece) {
        // A batch over backups of any size gives way to an interrupt at once.
        if (platform::interruptPending()) return makeError("interrupted");
        const char* at = piece.data();
        const char* end = at + piece.size();
        while ((at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != nullptr) {
            ++out.lines;
            ++at;
        }
        out.size += piece.size();
        out.endsWithLineFeed = piece.back() == '\n';
        return noError();
    });
    // A last line without a line feed counts as well: "a", a line feed and "b" hold one line feed
    // and give 2 lines, while an empty file gives 0.
    if (out.size > 0 && !out.endsWithLineFeed) ++out.lines;
    platform::secureWipe(buffer.data(), buffer.size());
    return error;
}

// Only picks names and creates nothing on the disk; createReplacement does that.
Error planReplacement(const std::string& target, std::uint32_t mode, Replacement& out) {
    out = Replacement{};
    out.target = target;
    out.mode = mode;
    platform::PathResult real = platform::resolveFile(target);
    if (real.error && platform::isLink(target) && !platform::pathExists(target)) {
        // Nothing is lost by moving the link alone: what it pointed at is elsewhere, or gone.
        return makeError(target +
                         " links to a file that does not exist, in a folder that may be locked "
                         "or gone; move it away (the link alone), or unlock that folder");
    }
    if (real.error) return fileError("resolve", target, real.error);
    // Later steps work on the resolved path, so where the target is a link, the file it leads to
    // is replaced and the link stays.
    out.real = real.path;
    std::string id = std::to_string(platform::processId()) + "-";
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        // Both names lie beside the real file and share one attempt number: for k.txt and process
        // 42 the first try is k.txt.tmp-42-0 and k.txt.old-42-0. If either is taken, the pair is
        // skipped.
        std::string temporary = out.real + ".tmp-" + id + std::to_string(attempt);
        std::string aside = out.real + ".old-" + id + std::to_string(attempt);
        if (!platform::pathExists(temporary) && !platform::pathExists(aside)) {
            out.planned = temporary;
            out.aside = aside;
            return noError();
        }
    }
    return fileError("open", target, makeError("no free name for a temporary file"));
}

Error createReplacement(Replacement& replacement) {
    Error error = platform::openFile(replacement.planned, platform::OpenMode::CreateNew,
                                     replacement.mode, replacement.file);
    if (error) return fileError("open", replacement.target, error);
    // Recorded only once the file is open, so that after a failed open abandonReplacement does not
    // remove something else that has the planned name.
    replacement.temporary = replacement.planned;
    return noError();
}

Error beginReplacement(const std::string& target, std::uint32_t mode, Replacement& out) {
    Error error = planReplacement(target, mode, out);
    return error ? error : createReplacement(out);
}

Error writeReplacement(Replacement& replacement, std::string_view data) {
    Error error = platform::writeAll(replacement.file, data);
    return error ? fileError("write", replacement.target, error) : noError();
}

Error finishReplacement(Replacement& replacement) {
    std::uint32_t mode = replacement.mode;
    // An existing target keeps its permission bits; the umask does not apply to them again.
    if (platform::permissionBits(replacement.real, mode)) {
        Error error = platform::setPermissionBits(replacement.file, mode);
        if (error) return fileError("chmod", replacement.target, error);
    }
    // The order matters: the permission bits are set while the file is still open, the sync then
    // covers the finished file, and the close comes before the caller moves it. The errors name
    // the target, not the temporary file.
    Error error = platform::syncFile(replacement.file);
    if (error) return fileError("sync", replacement.target, error);
    error = platform::closeFile(replacement.file);
    if (error) return fileError("close", replacement.target, error);
    return noError();
}

// Works at any stage: an empty `temporary` means there is nothing to remove, and clearing it makes
// a second call leave the disk alone.
void abandonReplacement(Replacement& replacement) {
    closeQuietly(replacement.file);
    if (!replacement.temporary.empty()) {
        Error ignored = platform::removeFile(replacement.temporary);
        (void)ignored;
    }
    replacement.temporary.clear();
}

// The new content is complete and flushed under its temporary name before the backup is touched,
// and the old content is in the backup, flushed, before the target is replaced. A failure up to
// the move thus leaves the target as it was.
Error backupAndWrite(const std::string& filename, std::string_view newContent, std::uint32_t mode) {
    SecretBuffer<char> buffer(kCopyBufferSize);
    if (!buffer.ok(kCopyBufferSize)) return makeError("out of memory");
    Replacement replacement;
    Error error = beginReplacement(filename, mode, replacement);
    if (!error) error = writeReplacement(replacement, newContent);
    if (!error) error = finishReplacement(replacement);

    std::string backup = backupFileName(filename);
    // Both states are taken before the append: `old` tells whether there is anything to back up,
    // and `backupBefore` holds the size to go back to.
    platform::FileStatus old, backupBefore;
    if (!error) error = platform::fileStatus(replacement.real, old);
    if (!error) error = platform::fileStatus(backup, backupBefore);
    // Undoes a backup append that did not lead to a stored target.
    auto cutBackBackup = [&] {
        // Without an old target nothing was appended, so the backup is left alone. Otherwise a
        // backup of 300 bytes that grew to 420 is cut back to 300, and one that did not exist
        // before is removed.
        if (!old.exists) return;
        Error ignored = backupBefore.exists ? platform::truncateFile(backup, backupBefore.size)
                                            : platform::removeFile(backup);
        (void)ignored;
    };
    if (!error && old.exists) {
        error = appendCopy(filename, backup, mode, buffer.items);
        if (error) cutBackBackup();
    }
    if (!error) {
        error = platform::moveIntoPlace(replacement.temporary, replacement.real, replacement.aside);
        if (error) {
            error = fileError("rename", filename, error);
            cutBackBackup();
        }
    }
    if (!error) {
        // The old file, under whichever name it was left, is in the backup now.
        for (const std::string& leftover : {replacement.temporary, replacement.aside}) {
            Error ignored = platform::removeFile(leftover);
            (void)ignored;
        }
        // Cleared because abandonReplacement below runs after success too. From the move on, an
        // error no longer cuts the backup back: the new target is in place, and the backup holds
        // the old content.
        replacement.temporary.clear();
        error = platform::syncDirectory(platform::directoryOf(replacement.real));
        if (error) error = fileError("sync", platform::directoryOf(replacement.real), error);
    }
    abandonReplacement(replacement);
    return error;
}

Error digestOfFile(const std::string& path, std::span<char> buffer, Digest& out) {
    ContentDigest digest;
    if (!digest.ok()) return makeError("out of memory");
    Error error = forEachPiece(path, buffer, [&](std::span<const char> piece) {
        digest.add({piece.data(), piece.size()});
        return noError();
    });
    platform::secureWipe(buffer.data(), buffer.size());
    // `out` is filled even when reading failed, with the digest of the pieces read until then, so
    // the returned error must be looked at first.
    out = digest.finish();
    return error;
}
