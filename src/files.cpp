#include "files.h"

namespace {

Error fileError(std::string_view operation, const std::string& path, const Error& cause) {
    return wrapError(std::string(operation) + " " + path, cause);
}

// How many names to try when a temporary name is taken (a copy left by a crashed run).
constexpr int kTemporaryNameTries = 100;

}  // namespace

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
    platform::File file;
    Error error = platform::openFile(fileName, platform::OpenMode::CreateOrTruncate, mode, file);
    if (error) return fileError("open", fileName, error);
    error = platform::writeAll(file, content);
    Error closeError = platform::closeFile(file);
    if (error) return fileError("write", fileName, error);
    if (closeError) return fileError("close", fileName, closeError);
    return noError();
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
    Error ignored = platform::closeFile(file);
    (void)ignored;
    return error;
}

std::string backupFileName(const std::string& target) {
    return platform::baseName(target) + "-backup.txt";
}

Error backupFile(const std::string& target, std::uint32_t mode) {
    if (!fileExists(target)) return noError();
    ReadResult old = readFile(target);
    if (old.error) return wrapError("failed to read file " + target, old.error);
    std::string backup = backupFileName(target);
    Error error = appendToFile(backup, old.content, mode);
    if (error) return wrapError("failed to write to backup file " + backup, error);
    return noError();
}

Error beginReplacement(const std::string& target, std::uint32_t mode, Replacement& out) {
    out = Replacement{target, "", mode, {}, -1};
    std::string stem = target + ".tmp-" + std::to_string(platform::processId()) + "-";
    Error error;
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        std::string temporary = stem + std::to_string(attempt);
        // Registered before it exists, so that no interrupt can leave it behind.
        out.interruptSlot = platform::registerTemporaryFile(temporary);
        if (out.interruptSlot < 0)
            return fileError("open", target, makeError("too many open files"));
        error = platform::openFile(temporary, platform::OpenMode::CreateNew, mode, out.file);
        if (!error) {
            out.temporary = temporary;
            return noError();
        }
        platform::unregisterTemporaryFile(out.interruptSlot);
        out.interruptSlot = -1;
        if (!platform::pathExists(temporary)) break;  // not a name clash: give up
    }
    return fileError("open", target, error);
}

Error writeReplacement(Replacement& replacement, std::string_view data) {
    Error error = platform::writeAll(replacement.file, data);
    return error ? fileError("write", replacement.target, error) : noError();
}

Error finishReplacement(Replacement& replacement) {
    std::uint32_t mode = replacement.mode;
    // An existing target keeps its permission bits; the umask does not apply to them again.
    if (platform::permissionBits(replacement.target, mode)) {
        Error error = platform::setPermissionBits(replacement.file, mode);
        if (error) return fileError("chmod", replacement.target, error);
    }
    Error error = platform::syncFile(replacement.file);
    if (error) return fileError("sync", replacement.target, error);
    error = platform::closeFile(replacement.file);
    if (error) return fileError("close", replacement.target, error);
    return noError();
}

Error commitReplacement(Replacement& replacement) {
    Error error = platform::replaceFile(replacement.temporary, replacement.target);
    if (error) return fileError("rename", replacement.target, error);
    replacement.temporary.clear();
    platform::unregisterTemporaryFile(replacement.interruptSlot);
    replacement.interruptSlot = -1;
    return noError();
}

void abandonReplacement(Replacement& replacement) {
    Error ignored = platform::closeFile(replacement.file);
    (void)ignored;
    if (!replacement.temporary.empty()) platform::removeFile(replacement.temporary);
    replacement.temporary.clear();
    platform::unregisterTemporaryFile(replacement.interruptSlot);
    replacement.interruptSlot = -1;
}

Error backupAndWrite(const std::string& filename, std::string_view newContent, std::uint32_t mode) {
    Replacement replacement;
    Error error = beginReplacement(filename, mode, replacement);
    if (!error) error = writeReplacement(replacement, newContent);
    if (!error) error = finishReplacement(replacement);
    if (!error) error = backupFile(filename, mode);
    if (!error) error = commitReplacement(replacement);
    abandonReplacement(replacement);
    return error;
}
