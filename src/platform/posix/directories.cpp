// Names in directories: resolved, moved, removed and made durable; the lock of a directory and the
// space left on its volume.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include "faults.h"
#include "internal.h"
#include "platform.h"

namespace platform {
namespace {

using posix::systemError;
using testing::FileCall;

PathResult realPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {"", systemError(errno)};
    std::string out(resolved);
    free(resolved);
    return {out, noError()};
}

// Swaps the two names in one step where the system and the file system can (Linux 3.15 and most
// of its local file systems); false with errno set where they cannot.
bool exchange(const std::string& first, const std::string& second) {
#if defined(__linux__) && defined(SYS_renameat2)
    constexpr unsigned kRenameExchange = 1u << 1;
    return syscall(SYS_renameat2, AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(),
                   kRenameExchange) == 0;
#else
    errno = ENOSYS;
    return false;
#endif
}

bool refusedByFileSystem(int code) {
    return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == ENOTSUP ||
           code == EPERM || code == EXDEV || code == EMLINK;
}

}  // namespace

PathResult resolveFile(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) {
        if (errno != ENOENT) return {"", systemError(errno)};
        PathResult directory = realPath(directoryOf(path));
        if (directory.error) return directory;
        return {joinPath(directory.path, baseName(path)), noError()};
    }
    PathResult resolved = realPath(path);
    if (resolved.error && S_ISLNK(status.st_mode) && errno == ENOENT) {
        return {"", makeError("link to a file that does not exist")};
    }
    return resolved;
}

Error moveIntoPlace(const std::string& newFile, const std::string& target,
                    const std::string& aside) {
    if (Error fault = injectedFault(FileCall::Move, target)) return fault;
    struct stat status;
    if (lstat(target.c_str(), &status) != 0) {
        if (errno != ENOENT) return systemError(errno);
        return renameFile(newFile, target);
    }
    bool canSwap = !injectedFault(FileCall::Swap, target);
    if (canSwap && exchange(newFile, target)) return noError();
    if (canSwap && !refusedByFileSystem(errno)) return systemError(errno);
    // A second name keeps the old file while the new one takes its place in one rename.
    bool canLink = !injectedFault(FileCall::Link, aside);
    if (canLink && link(target.c_str(), aside.c_str()) == 0) {
        Error error = renameFile(newFile, target);
        if (error) unlink(aside.c_str());
        return error;
    }
    if (canLink && !refusedByFileSystem(errno)) return systemError(errno);
    // Neither swap nor link (FAT, some network file systems): the old file steps aside first.
    Error error = renameFile(target, aside);
    if (error) return error;
    error = renameFile(newFile, target);
    if (error) rename(aside.c_str(), target.c_str());
    return error;
}

Error renameFile(const std::string& from, const std::string& to) {
    if (Error fault = injectedFault(FileCall::Rename, to)) return fault;
    return rename(from.c_str(), to.c_str()) == 0 ? noError() : systemError(errno);
}

Error placeNewFile(const std::string& newFile, const std::string& target, bool& taken) {
    taken = false;
    if (Error fault = injectedFault(FileCall::Link, target)) return fault;
    if (link(newFile.c_str(), target.c_str()) == 0) {
        unlink(newFile.c_str());
        return noError();
    }
    if (errno == EEXIST) taken = true;
    if (!refusedByFileSystem(errno)) return systemError(errno);
    // No hard links (FAT, some network file systems): a rename, once the name is seen free.
    struct stat status;
    if (lstat(target.c_str(), &status) == 0) {
        taken = true;
        return systemError(EEXIST);
    }
    return renameFile(newFile, target);
}

Error openUnnamedFile(const std::string& target, std::uint32_t mode, File& out, bool& made) {
    made = false;
#if defined(O_TMPFILE)
    if (injectedFault(FileCall::Unnamed, target)) return noError();
    std::string seen = target + ".new";
    if (Error fault = injectedFault(FileCall::Open, seen)) return fault;
    int descriptor;
    do {
        descriptor = open(directoryOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        // An older kernel reads O_TMPFILE as O_DIRECTORY alone and so refuses a directory opened
        // for writing; a file system without such files says so in words of its own.
        if (errno == EISDIR || errno == EOPNOTSUPP || errno == ENOTSUP || errno == EINVAL) {
            return noError();
        }
        return systemError(errno);
    }
    out.handle = descriptor;
    out.path = seen;
    made = true;
#else
    (void)injectedFault(FileCall::Unnamed, target);  // the seam sees the asking all the same
    (void)mode;
    (void)out;
#endif
    return noError();
}

Error nameUnnamedFile(const File& file, const std::string& target, bool& taken, bool& named) {
    taken = false;
    named = false;
#if defined(O_TMPFILE)
    if (Error fault = injectedFault(FileCall::Link, target)) {
        named = true;  // as a link the system refused for a reason of its own
        return fault;
    }
    // Through /proc, any process may link its own unnamed file; by the descriptor alone, only one
    // with the right to (CAP_DAC_READ_SEARCH), where /proc is not mounted (an empty root).
    std::string self = "/proc/self/fd/" + std::to_string(static_cast<int>(file.handle));
    bool throughProc = access("/proc/self/fd", F_OK) == 0;
    int linked =
        throughProc
            ? linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW)
            : linkat(static_cast<int>(file.handle), "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH);
    int code = errno;
    if (linked == 0 || code == EEXIST) {
        named = true;
        taken = linked != 0;
        return linked == 0 ? noError() : systemError(code);
    }
    if (refusedByFileSystem(code) || (!throughProc && code == ENOENT)) return noError();
    named = true;  // the system could, and said why it did not
    return systemError(code);
#else
    (void)file;
    (void)target;
    return noError();
#endif
}

Error replaceFile(const std::string& from, const std::string& to) {
    Error error = renameFile(from, to);
    // The rename itself lives in the directory: flush it too, or a crash may undo it.
    return error ? error : syncDirectory(directoryOf(to));
}

Error removeFile(const std::string& path) {
    if (Error fault = injectedFault(FileCall::Remove, path)) return fault;
    return unlink(path.c_str()) == 0 || errno == ENOENT ? noError() : systemError(errno);
}

Error syncDirectory(const std::string& directory) {
    if (Error fault = injectedFault(FileCall::SyncDirectory, directory)) return fault;
    int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return systemError(errno);
    Error error = fsync(descriptor) == 0 ? noError() : systemError(errno);
    close(descriptor);
    return error;
}

Error tryLockDirectory(const std::string& directory, DirectoryLock& out, bool& busy) {
    busy = false;
    // The directory itself carries the lock, so nothing is left behind in it.
    int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return systemError(errno);
    while (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int code = errno;
        close(descriptor);
        if (code == EWOULDBLOCK) {
            busy = true;
            return noError();
        }
        return systemError(code);
    }
    out.handle = descriptor;
    return noError();
}

void unlockDirectory(DirectoryLock& lock) {
    if (lock.handle < 0) return;
    close(static_cast<int>(lock.handle));  // the lock goes with the descriptor
    lock.handle = -1;
}

SpaceResult freeSpace(const std::string& directory) {
    struct statvfs space;
    struct stat status;
    if (statvfs(directory.c_str(), &space) != 0 || stat(directory.c_str(), &status) != 0) {
        return {0, 0, systemError(errno)};
    }
    return {static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize,
            static_cast<std::uint64_t>(status.st_dev), noError()};
}

}  // namespace platform
