// Files: opened, written, flushed and replaced.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace platform {

Error posix::systemError(int code) { return makeError(std::strerror(code)); }

namespace {

using posix::systemError;

int fd(File file) { return static_cast<int>(file.handle); }

Error syncDirectory(const std::string& directory) {
    int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return systemError(errno);
    Error error = fsync(descriptor) == 0 ? noError() : systemError(errno);
    close(descriptor);
    return error;
}

}  // namespace

// ---- Files --------------------------------------------------------------------------------------

Error openFile(const std::string& path, OpenMode how, std::uint32_t mode, File& out) {
    int flags = O_CLOEXEC;
    switch (how) {
        case OpenMode::CreateOrTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
        case OpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
        case OpenMode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
        case OpenMode::Read: flags |= O_RDONLY; break;
    }
    int descriptor;
    do {
        descriptor = open(path.c_str(), flags, static_cast<mode_t>(mode));
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return systemError(errno);
    out.handle = descriptor;
    return noError();
}

Error readAll(File file, std::string& out) {
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd(file), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return systemError(errno);
        if (got == 0) return noError();
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

Error writeAll(File file, std::string_view data) {
    while (!data.empty()) {
        ssize_t written = write(fd(file), data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return systemError(errno);
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return noError();
}

Error syncFile(File file) { return fsync(fd(file)) == 0 ? noError() : systemError(errno); }

Error closeFile(File& file) {
    if (file.handle < 0) return noError();
    // Not retried on EINTR: on Linux the descriptor is gone either way.
    int result = close(fd(file));
    file.handle = -1;
    return result == 0 ? noError() : systemError(errno);
}

bool pathExists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 || errno != ENOENT;
}

bool permissionBits(const std::string& path, std::uint32_t& mode) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return false;
    mode = status.st_mode & 07777;
    return true;
}

Error setPermissionBits(File file, std::uint32_t mode) {
    return fchmod(fd(file), static_cast<mode_t>(mode)) == 0 ? noError() : systemError(errno);
}

Error replaceFile(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0) return systemError(errno);
    // The rename itself lives in the directory: flush it too, or a crash may undo it.
    return syncDirectory(directoryOf(to));
}

void removeFile(const std::string& path) { unlink(path.c_str()); }

// ---- Reading in pieces --------------------------------------------------------------------------

ReadCount readSome(File file, std::span<char> out) {
    for (;;) {
        ssize_t got = read(fd(file), out.data(), out.size());
        if (got >= 0) return {static_cast<std::size_t>(got), noError()};
        if (errno != EINTR) return {0, systemError(errno)};
    }
}

Error fileSize(File file, std::uint64_t& size) {
    struct stat status;
    if (fstat(fd(file), &status) != 0) return systemError(errno);
    size = static_cast<std::uint64_t>(status.st_size);
    return noError();
}

}  // namespace platform
