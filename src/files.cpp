#include "files.h"

#include <algorithm>
#include <cstring>

#include "secret.h"

namespace {

// How many names to try when a temporary name is taken.
constexpr int kTemporaryNameTries = 100;

// Closes a file whose close error does not matter any more.
void closeQuietly(platform::File& file) {
    Error ignored = platform::closeFile(file);
    (void)ignored;
}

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

bool fileExists(const std::string& fileName) { return platform::pathExists(fileName); }

ReadResult readFile(const std::string& fileName) {
    platform::File file;
    Error error = platform::openFile(fileName, platform::OpenMode::Read, 0, file);
    if (error) return {"", fileError("open", fileName, error)};
    std::string content;
    error = platform::readAll(file, content);
    Error closeError = platform::closeFile(file);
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

std::string backupFileName(const std::string& target) {
    return platform::baseName(target) + "-backup.txt";
}

Error appendCopy(const std::string& target, const std::string& backup, std::uint32_t mode,
                 std::span<char> buffer) {
    auto readError = [&](std::string_view operation, const Error& cause) {
        return wrapError("failed to read file " + target, fileError(operation, target, cause));
    };
    auto backupError = [&](std::string_view operation, const Error& cause) {
        return wrapError("failed to write to backup file " + backup,
                         fileError(operation, backup, cause));
    };
    platform::File source, destination;
    Error error = platform::openFile(target, platform::OpenMode::Read, 0, source);
    if (error) return readError("open", error);
    // The first read comes before the backup is touched: a target that cannot be read at all
    // leaves no trace there.
    platform::ReadCount got = platform::readSome(source, buffer);
    if (got.error) error = readError("read", got.error);
    if (!error) {
        error = platform::openFile(backup, platform::OpenMode::Append, mode, destination);
        if (error) error = backupError("open", error);
    }
    while (!error && got.count > 0) {
        error = platform::writeAll(destination, {buffer.data(), got.count});
        if (error) {
            error = backupError("write", error);
            break;
        }
        got = platform::readSome(source, buffer);
        if (got.error) error = readError("read", got.error);
    }
    if (!error) {
        error = platform::writeAll(destination, "\n");
        if (error) error = backupError("write", error);
    }
    if (!error) {
        error = platform::syncFile(destination);
        if (error) error = backupError("sync", error);
    }
    platform::secureWipe(buffer.data(), buffer.size());
    closeQuietly(source);
    closeQuietly(destination);
    return error;
}

Error holdsCopyOf(const std::string& backup, std::uint64_t offset, const std::string& target,
                  std::span<char> buffer, bool& holds) {
    holds = false;
    std::span<char> found = buffer.first(buffer.size() / 2);
    std::span<char> expected = buffer.subspan(found.size(), found.size());
    platform::File backupFile, targetFile;
    Error error = platform::openFile(backup, platform::OpenMode::Read, 0, backupFile);
    if (error) return fileError("open", backup, error);
    error = platform::seekFile(backupFile, offset);
    if (error) error = fileError("seek", backup, error);
    if (!error) {
        error = platform::openFile(target, platform::OpenMode::Read, 0, targetFile);
        if (error) error = fileError("open", target, error);
    }
    // What appendCopy writes: the target's bytes, then one line feed, then nothing.
    bool targetDone = false, lineFeedGiven = false;
    auto readExpected = [&](std::span<char> out, std::size_t& count) {
        count = 0;
        while (count < out.size()) {
            if (!targetDone) {
                platform::ReadCount got = platform::readSome(targetFile, out.subspan(count));
                if (got.error) return fileError("read", target, got.error);
                targetDone = got.count == 0;
                count += got.count;
            } else if (!lineFeedGiven) {
                out[count++] = '\n';
                lineFeedGiven = true;
            } else {
                break;
            }
        }
        return noError();
    };
    bool matches = true;
    while (!error && matches) {
        platform::ReadCount got = platform::readSome(backupFile, found);
        if (got.error) error = fileError("read", backup, got.error);
        if (error || got.count == 0) break;
        std::size_t count = 0;
        error = readExpected(expected.first(got.count), count);
        matches = count == got.count && std::memcmp(found.data(), expected.data(), count) == 0;
    }
    platform::secureWipe(buffer.data(), buffer.size());
    closeQuietly(backupFile);
    closeQuietly(targetFile);
    if (!error) holds = matches;
    return error;
}

Error planReplacement(const std::string& target, std::uint32_t mode, Replacement& out) {
    out = Replacement{};
    out.target = target;
    out.mode = mode;
    platform::PathResult real = platform::resolveFile(target);
    if (real.error) return fileError("resolve", target, real.error);
    out.real = real.path;
    std::string id = std::to_string(platform::processId()) + "-";
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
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
    Error error = platform::syncFile(replacement.file);
    if (error) return fileError("sync", replacement.target, error);
    error = platform::closeFile(replacement.file);
    if (error) return fileError("close", replacement.target, error);
    return noError();
}

void abandonReplacement(Replacement& replacement) {
    closeQuietly(replacement.file);
    if (!replacement.temporary.empty()) {
        Error ignored = platform::removeFile(replacement.temporary);
        (void)ignored;
    }
    replacement.temporary.clear();
}

Error backupAndWrite(const std::string& filename, std::string_view newContent, std::uint32_t mode) {
    SecretBuffer<char> buffer(kCopyBufferSize);
    if (!buffer.ok(kCopyBufferSize)) return makeError("out of memory");
    Replacement replacement;
    Error error = beginReplacement(filename, mode, replacement);
    if (!error) error = writeReplacement(replacement, newContent);
    if (!error) error = finishReplacement(replacement);

    std::string backup = backupFileName(filename);
    platform::FileStatus old, backupBefore;
    if (!error) error = platform::fileStatus(replacement.real, old);
    if (!error) error = platform::fileStatus(backup, backupBefore);
    // Undoes a backup append that did not lead to a stored target.
    auto cutBackBackup = [&] {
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
        replacement.temporary.clear();
        error = platform::syncDirectory(platform::directoryOf(replacement.real));
        if (error) error = fileError("sync", platform::directoryOf(replacement.real), error);
    }
    abandonReplacement(replacement);
    return error;
}
