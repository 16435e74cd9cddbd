// The running executable, the program search, and the desktop's opener.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/internal.h"

extern char** environ;

namespace platform {
namespace {

bool isExecutableFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           (status.st_mode & 0111) != 0;
}

}  // namespace

// ---- Processes ----------------------------------------------------------------------------------

PathResult executablePath() {
#if defined(__linux__)
    std::string path(posix::kMaxPath, '\0');
    ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) {
        return {"", makeError(std::string("readlink /proc/self/exe: ") + std::strerror(errno))};
    }
    if (static_cast<std::size_t>(length) == path.size()) {
        return {"", makeError("readlink /proc/self/exe: path too long")};
    }
    path.resize(static_cast<std::size_t>(length));
    return {path, noError()};
#else
    return {"", makeError("the executable's path is not known on this system")};
#endif
}

PathResult findProgram(std::string_view program, std::string_view searchPath) {
    std::string name(program);
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = searchPath.find(':', start);
        std::string_view entry = searchPath.substr(
            start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        std::string directory = entry.empty() ? "." : std::string(entry);
        std::string candidate = directory + "/" + name;
        if (isExecutableFile(candidate)) {
            if (directory[0] != '/') {
                return {"", makeError(name + ": found through the relative search path entry \"" +
                                      std::string(entry) +
                                      "\", which depends on the working directory; not run")};
            }
            return {candidate, noError()};
        }
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return {"", makeError(name + ": executable file not found in PATH")};
}

Error openInBrowser(const std::string& address) {
#if defined(__APPLE__)
    const char* opener = "open";
#else
    const char* opener = "xdg-open";
#endif
    const char* searchPath = std::getenv("PATH");
    PathResult found = findProgram(opener, searchPath ? searchPath : "");
    if (found.error) return found.error;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", O_RDWR, 0);
    }
    // The child starts with ordinary signal handling, whatever this process ignores or blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &noneBlocked);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string addressArgument = address;
    char* argv[] = {const_cast<char*>(opener), addressArgument.data(), nullptr};
    pid_t child;
    int result = posix_spawn(&child, found.path.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) return makeError(found.path + ": " + std::strerror(result));
    return noError();  // reapChildren collects it when it ends
}

std::uint64_t processId() { return static_cast<std::uint64_t>(getpid()); }

}  // namespace platform
