// The running executable, the program search, and the desktop's opener.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "platform.h"

extern char** environ;

namespace platform {
namespace {

bool isExecutableFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           (status.st_mode & 0111) != 0;
}

// Starts `path` without waiting for it, its standard streams on the null device, with ordinary
// signal handling whatever this process ignores or blocks, and in a session of its own: the
// terminal's Ctrl+C, and the hang-up when the program's terminal goes, are the program's, not the
// browser's. Gives 0 or the errno value of the failure.
int startInSessionOfItsOwn(const char* path, char* const argv[]) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
#if defined(POSIX_SPAWN_SETSID)
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", O_RDWR, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &noneBlocked);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    pid_t child;
    int result = posix_spawn(&child, path, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
#else
    // The child reports a failed exec through a pipe that a successful one closes.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    pid_t child = fork();
    if (child < 0) {
        int error = errno;
        close(report[0]);
        close(report[1]);
        return error;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on: other threads may hold locks.
        setsid();
        int null = open("/dev/null", O_RDWR);
        for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null, stream);
        for (int number = 1; number < NSIG; ++number) {
            if (sigismember(&defaults, number) == 1) signal(number, SIG_DFL);
        }
        sigprocmask(SIG_SETMASK, &noneBlocked, nullptr);
        execve(path, argv, environ);
        int error = errno;
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int error = 0;
    ssize_t got;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
#endif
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
    std::string addressArgument = address;
    char* argv[] = {const_cast<char*>(opener), addressArgument.data(), nullptr};
    int result = startInSessionOfItsOwn(found.path.c_str(), argv);
    if (result != 0) return makeError(found.path + ": " + std::strerror(result));
    return noError();  // the SIGCHLD handler reaps it when it ends
}

std::uint64_t processId() { return static_cast<std::uint64_t>(getpid()); }

}  // namespace platform
