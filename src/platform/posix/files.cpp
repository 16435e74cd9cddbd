// Files: opened, read, written, flushed, cut back, and asked about.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "faults.h"
#include "internal.h"
#include "platform.h"

namespace platform {

// Turns POSIX file calls into functions that report through Error instead of errno. openFile fills
// a File with a descriptor and its path; reading, writing, flushing and closing then use that
// descriptor, while the path names the file to the fault seam, which can make a call fail on
// request. The questions asked by path need no open file and follow symbolic links, except isLink.
// Since errno is overwritten so easily, it must reach systemError, or be saved, before another
// system call runs.
Error posix::systemError(int code) { return makeError(std::strerror(code)); }

namespace {

using posix::systemError;
using testing::FileCall;

int fd(const File& file) { return static_cast<int>(file.handle); }

#ifdef O_NOATIME
constexpr int kNoAccessTime = O_NOATIME;
#else
// Zero makes ReadListed the same as Read in its flags, and the retry without the flag in openFile
// can then never trigger.
constexpr int kNoAccessTime = 0;
#endif

int openRetried(const std::string& path, int flags, std::uint32_t mode) {
    int descriptor;
    do {
        descriptor = open(path.c_str(), flags, static_cast<mode_t>(mode));
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

FileStatus statusFrom(const struct stat& status) {
    FileStatus out;
    out.exists = true;
    out.directory = S_ISDIR(status.st_mode);
    out.regular = S_ISREG(status.st_mode);
    out.size = static_cast<std::uint64_t>(status.st_size);
    out.identity = {static_cast<std::uint64_t>(status.st_dev),
                    static_cast<std::uint64_t>(status.st_ino)};
    // Seconds and nanoseconds become one count of nanoseconds: 2 s and 5 ns give 2000000005.
    out.modified = static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1000000000u +
                   static_cast<std::uint64_t>(status.st_mtim.tv_nsec);
    return out;
}

}  // namespace

Error openFile(const std::string& path, OpenMode how, std::uint32_t mode, File& out) {
    if (Error fault = injectedFault(FileCall::Open, path)) return fault;
    // O_NONBLOCK: a named pipe planted at a file's name would otherwise hold the open until some
    // process opens its other end. It changes nothing for a regular file. O_NOCTTY: a terminal
    // device must not become ours by being opened.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    switch (how) {
        case OpenMode::CreateOrTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
        case OpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
        case OpenMode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
        case OpenMode::Read: flags |= O_RDONLY; break;
        case OpenMode::ReadListed: flags |= O_RDONLY | kNoAccessTime; break;
    }
    int descriptor = openRetried(path, flags, mode);
    // Only the file's owner may leave its access time alone; another's file opens without.
    if (descriptor < 0 && errno == EPERM && (flags & kNoAccessTime) != 0) {
        descriptor = openRetried(path, flags & ~kNoAccessTime, mode);
    }
    if (descriptor < 0) {
        // Saved first, because the stat below may change errno.
        int code = errno;
        // A socket, or a pipe without a reader opened for writing, refuses in words of its own.
        struct stat status;
        if ((code == ENXIO || code == EOPNOTSUPP) && stat(path.c_str(), &status) == 0 &&
            !S_ISREG(status.st_mode)) {
            return makeError(std::string(kNotARegularFile));
        }
        return systemError(code);
    }
    // ReadListed skips this check, so it can also open a directory. The other modes ask about the
    // descriptor rather than the path, so the answer holds for what was really opened, even if the
    // name has been moved since.
    if (how != OpenMode::ReadListed) {
        struct stat status;
        bool known = fstat(descriptor, &status) == 0;
        int code = errno;
        if (!known || !S_ISREG(status.st_mode)) {
            close(descriptor);
            if (!known) return systemError(code);
            // Opening a directory for reading succeeds on POSIX, so the refusal has to be made
            // here.
            if (S_ISDIR(status.st_mode)) return systemError(EISDIR);
            return makeError(std::string(kNotARegularFile));
        }
    }
    // Filled in only on success; from here the caller holds the descriptor until closeFile.
    out.handle = descriptor;
    out.path = path;
    return noError();
}

// May return fewer bytes than asked for. For a non-empty span, a count of zero without an error
// means the end of the file.
ReadCount readSome(const File& file, std::span<char> out) {
    if (Error fault = injectedFault(FileCall::Read, file.path)) return {0, fault};
    for (;;) {
        ssize_t got = read(fd(file), out.data(), out.size());
        if (got >= 0) return {static_cast<std::size_t>(got), noError()};
        if (errno != EINTR) return {0, systemError(errno)};
    }
}

// Sets where the next readSome or writeAll starts; a file opened with Append still writes at its
// end.
Error seekFile(const File& file, std::uint64_t offset) {
    return lseek(fd(file), static_cast<off_t>(offset), SEEK_SET) >= 0 ? noError()
                                                                      : systemError(errno);
}

Error writeAll(const File& file, std::string_view data) {
    if (Error fault = injectedFault(FileCall::Write, file.path)) return fault;
    while (!data.empty()) {
        ssize_t written = write(fd(file), data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return systemError(errno);
        // The system may take only part: of 10 bytes with 4 written, the loop goes on with the
        // last 6. After an error, the earlier part stays in the file.
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return noError();
}

Error syncFile(const File& file) {
    if (Error fault = injectedFault(FileCall::Sync, file.path)) return fault;
    return fsync(fd(file)) == 0 ? noError() : systemError(errno);
}

Error closeFile(File& file) {
    if (file.handle < 0) return noError();
    // An injected fault is only reported after the real close, so the descriptor does not leak.
    Error fault = injectedFault(FileCall::Close, file.path);
    // Not retried on EINTR: on Linux the descriptor is gone either way.
    int result = close(fd(file));
    // Makes a second closeFile do nothing, rather than close a number that may by then belong to
    // another file.
    file.handle = -1;
    if (fault) return fault;
    return result == 0 ? noError() : systemError(errno);
}

Error truncateFile(const std::string& path, std::uint64_t size) {
    if (Error fault = injectedFault(FileCall::Truncate, path)) return fault;
    int descriptor = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) return systemError(errno);
    Error error;
    // The flush makes the new length durable before success is reported. A size beyond the present
    // end lengthens the file with zeros.
    if (ftruncate(descriptor, static_cast<off_t>(size)) != 0 || fsync(descriptor) != 0) {
        error = systemError(errno);
    }
    close(descriptor);
    return error;
}

// A missing file is not an error: the result is noError with a default FileStatus. Other failures
// reset the status too, but return the error.
Error fileStatus(const std::string& path, FileStatus& out) {
    struct stat status;
    if (stat(path.c_str(), &status) == 0) {
        out = statusFrom(status);
        return noError();
    }
    out = FileStatus{};
    return errno == ENOENT ? noError() : systemError(errno);
}

// Unlike the form that takes a path, this leaves the status untouched on failure.
Error fileStatus(const File& file, FileStatus& out) {
    struct stat status;
    if (fstat(fd(file), &status) != 0) return systemError(errno);
    out = statusFrom(status);
    return noError();
}

// Only ENOENT counts as absent, so a path that cannot be examined, say for lack of rights, is
// reported as present. A link whose target is missing counts as absent.
bool pathExists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 || errno != ENOENT;
}

bool isLink(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

Error checkWritable(const std::string& path) {
    // The effective user's rights, as an open would meet them: for root too, a read-only volume or
    // an immutable file refuses.
    struct stat status;
    if (stat(path.c_str(), &status) == 0) {
        if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return systemError(errno);
        return noError();
    }
    if (errno != ENOENT) return systemError(errno);
    // The file is not there yet, so what counts is the right to create a name in its directory:
    // write and search together.
    std::string directory = directoryOf(path);
    if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return systemError(errno);
    }
    return noError();
}

bool permissionBits(const std::string& path, std::uint32_t& mode) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return false;
    // Drops the file type and keeps the permission, set-ID and sticky bits: 0100644 becomes 0644.
    mode = status.st_mode & 07777;
    return true;
}

// The umask does not apply here, as it does to the mode given to openFile for a new file.
Error setPermissionBits(const File& file, std::uint32_t mode) {
    return fchmod(fd(file), static_cast<mode_t>(mode)) == 0 ? noError() : systemError(errno);
}

Exposure exposureOf(const std::string& path) {
    struct stat status;
    // Nothing there, or no file (a directory in its place fails on its own when it is opened).
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return Exposure::Private;
    // Files owned by root are accepted as well as the user's own.
    if (status.st_uid != geteuid() && status.st_uid != 0) return Exposure::OwnedByAnother;
    // Reading is tested first, so 0666 gives ReadableByOthers, while 0620 and even 0711 give
    // ChangeableByOthers, and 0600 gives Private.
    if (status.st_mode & (S_IRGRP | S_IROTH)) return Exposure::ReadableByOthers;
    if (status.st_mode & (S_IWGRP | S_IWOTH | S_IXGRP | S_IXOTH)) {
        return Exposure::ChangeableByOthers;
    }
    return Exposure::Private;
}

// Also true when the path cannot be examined. Root's files do not count as the user's own here,
// unlike in exposureOf, unless the user is root.
bool ownedByUser(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) != 0 || status.st_uid == geteuid();
}

}  // namespace platform
