// The operating-system layer for Linux and other POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/platform.h"
#include "platform/system_random.h"

// Implements keyboard input, console output, file and path operations, process start and random
// bytes directly on POSIX calls. initProcess installs the signal handlers, which work on shared
// globals: keyboardOpen and keyboardClose maintain the saved terminal mode, while
// registerTemporaryFile and unregisterTemporaryFile maintain the table of paths to delete. Until
// initProcess has run, an interrupt neither restores the terminal nor removes registered files.
// Key bytes go from the terminal into a pending buffer, through parseKey, and into a queue that
// keyboardNextKey drains.
extern char** environ;

namespace platform {
namespace {

// Pass errno straight away: a later library call may overwrite it.
Error systemError(int code) { return makeError(std::strerror(code)); }

// ---- State the interrupt handler reads ----------------------------------------------------------
// Only plain data and lock-free atomics: the handler may run at any moment, on any thread.

constexpr int kInterruptSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

int keyboardFd = -1;
// The terminal settings found by keyboardOpen. They are valid whenever keyboardRaw is 1, because
// they are stored before that flag is set.
termios ordinaryMode{};
volatile sig_atomic_t keyboardRaw = 0;

// Counts the terminating NUL, so the longest path that can be registered has 4095 bytes.
constexpr std::size_t kMaxPath = 4096;
// Fixed storage, because a signal handler must not allocate or touch a std::string that may be
// half changed.
char temporaryPaths[kMaxTemporaryFiles][kMaxPath];
std::atomic<int> temporaryState[kMaxTemporaryFiles];  // 0 free, 1 being written, 2 registered

// Restores the terminal, then deletes the registered files, using only calls that POSIX allows
// inside a signal handler.
void onInterrupt(int signal) {
    if (keyboardRaw) tcsetattr(keyboardFd, TCSANOW, &ordinaryMode);
    for (std::size_t i = 0; i < kMaxTemporaryFiles; ++i) {
        // A slot in state 1 is skipped because its path may be only partly copied.
        if (temporaryState[i].load() == 2) unlink(temporaryPaths[i]);
    }
    // End by the same signal with its default action, so the parent sees the usual status. The
    // signal is blocked while this handler runs and strikes as soon as it returns.
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// Waits for any child, so code that calls waitpid for a particular child could find it already
// collected here.
void reapChildren(int) {
    int savedErrno = errno;
    // Several children ending close together may raise only one SIGCHLD, hence the loop. WNOHANG
    // makes it stop when the remaining children are still running.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    // The handler can run between a failed call and the check of its errno in the interrupted
    // code, so the value has to survive.
    errno = savedErrno;
}

sigset_t interruptSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kInterruptSignals) sigaddset(&set, signal);
    return set;
}

// ---- Keyboard -----------------------------------------------------------------------------------

constexpr const char* kTerminalPath = "/dev/tty";
// How long ESC may stand alone before it counts as the Escape key rather than the start of a
// sequence; terminals send a sequence's bytes together, people cannot type that fast.
constexpr int kSequenceWaitMs = 50;
// Once this many bytes are pending, readKey tells parseKey that no more will follow.
constexpr std::size_t kMaxSequence = 16;

// Holds input at two stages: bytes not yet parsed in `pending`, and whole keys not yet handed out
// in `queue`. No lock guards it, so keyboard calls must not overlap between threads.
struct KeyboardState {
    bool open = false;
    std::deque<Key> queue;
    std::uint8_t pending[kMaxSequence];
    std::size_t pendingSize = 0;
};
KeyboardState keyboard;

Error terminalError(const char* operation, int code) {
    return makeError(std::string(operation) + " " + kTerminalPath + ": " + std::strerror(code));
}

// Reads one byte from the terminal; false with `error` set when it cannot.
bool readTerminalByte(std::uint8_t& byte, Error& error) {
    for (;;) {
        ssize_t got = read(keyboardFd, &byte, 1);
        if (got == 1) return true;
        if (got < 0 && errno == EINTR) continue;
        // With VMIN set to 1, a read of 0 bytes means the terminal has gone away, not that no key
        // was pressed; errno says nothing in that case.
        error = got == 0 ? makeError(std::string("read ") + kTerminalPath + ": end of input")
                         : terminalError("read", errno);
        return false;
    }
}

// A timeout of 0 only looks, without waiting. A hang-up also counts as input, so the read that
// follows is the one to report it. poll is not resumed by SA_RESTART, hence the EINTR loop.
bool terminalHasInput(int timeoutMs) {
    pollfd descriptor{keyboardFd, POLLIN, 0};
    for (;;) {
        int ready = poll(&descriptor, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

// Reads bytes one at a time until they make a whole key, so that nothing beyond it is taken from
// the terminal. `block` says whether to wait for the first byte.
bool readKey(Key& key, bool block, Error& error) {
    for (;;) {
        if (keyboard.pendingSize > 0) {
            bool full = keyboard.pendingSize == kMaxSequence;
            // The second argument tells the parser whether more bytes may still come; with a full
            // buffer the answer has to be no.
            KeyParse parsed = parseKey({keyboard.pending, keyboard.pendingSize}, !full);
            // If the bytes so far are only a beginning, such as a lone ESC, wait briefly for the
            // next one. When none arrives, parse again with the same bytes taken as final.
            if (!parsed.complete && !terminalHasInput(kSequenceWaitMs)) {
                parsed = parseKey({keyboard.pending, keyboard.pendingSize}, false);
            }
            if (parsed.complete) {
                // Bytes after the key move to the front for the next call: with 3 pending and 1
                // consumed, 2 remain and are parsed before anything new is read.
                std::memmove(keyboard.pending, keyboard.pending + parsed.consumed,
                             keyboard.pendingSize - parsed.consumed);
                keyboard.pendingSize -= parsed.consumed;
                key = parsed.key;
                return true;
            }
        } else if (!block && !terminalHasInput(0)) {
            return false;
        }
        std::uint8_t byte;
        if (!readTerminalByte(byte, error)) return false;
        keyboard.pending[keyboard.pendingSize++] = byte;
    }
}

// ---- Files and paths ----------------------------------------------------------------------------

int fd(File file) { return static_cast<int>(file.handle); }

// Any one of the three execute bits is enough, so 0755 passes and 0644 does not. Directories carry
// these bits too, which is why the regular-file test is needed.
bool isExecutableFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           (status.st_mode & 0111) != 0;
}

Error syncDirectory(const std::string& directory) {
    int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return systemError(errno);
    // Build the error before close, which could change errno.
    Error error = fsync(descriptor) == 0 ? noError() : systemError(errno);
    close(descriptor);
    return error;
}

}  // namespace

// ---- Start-up and ending ------------------------------------------------------------------------

void initProcess() {
    ::signal(SIGPIPE, SIG_IGN);

    struct sigaction interrupt {};
    interrupt.sa_handler = onInterrupt;
    interrupt.sa_mask = interruptSet();  // one clean-up at a time
    for (int signal : kInterruptSignals) sigaction(signal, &interrupt, nullptr);

    struct sigaction child {};
    child.sa_handler = reapChildren;
    // SA_RESTART lets many interrupted system calls resume when a child ends; SA_NOCLDSTOP leaves
    // out children that merely stop.
    child.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&child.sa_mask);
    sigaction(SIGCHLD, &child, nullptr);
}

// Ends at once: no atexit handlers, no static destructors and no flushing of stdio buffers.
void exitNow(int status) { _exit(status); }

// ---- Console output -----------------------------------------------------------------------------

void writeStdout(std::string_view text) {
    while (!text.empty()) {
        ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// One attempt only; a short or failed write is ignored.
void writeStderr(std::string_view text) {
    ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
}

bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void clearConsole() {
    // Cursor home, erase the display, erase the scrollback.
    writeStdout("\x1b[H\x1b[2J\x1b[3J");
}

std::string localTimestamp() {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[32];
    // A four-digit year gives 19 characters, well within the buffer.
    std::size_t length = strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
    return std::string(text, length);
}

// ---- Standard input -----------------------------------------------------------------------------

ReadCount readStdin(std::span<char> out) {
    for (;;) {
        ssize_t got = read(STDIN_FILENO, out.data(), out.size());
        // A count of 0 without an error means end of input when `out` is not empty.
        if (got >= 0) return {static_cast<std::size_t>(got), noError()};
        if (errno == EINTR) continue;
        return {0, makeError(std::string("read /dev/stdin: ") + std::strerror(errno))};
    }
}

// ---- Keyboard -----------------------------------------------------------------------------------

Error keyboardOpen() {
    // Closing first puts the ordinary mode back. Otherwise the tcgetattr below would save the raw
    // mode as the one to restore.
    if (keyboard.open) keyboardClose();
    int descriptor = open(kTerminalPath, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return terminalError("open", errno);
    termios mode;
    if (tcgetattr(descriptor, &mode) != 0) {
        Error error = terminalError("tcgetattr", errno);
        close(descriptor);
        return error;
    }
    keyboardFd = descriptor;
    ordinaryMode = mode;
    // No line editing and no echo, but ISIG stays on: Ctrl+C still interrupts.
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // A read waits for at least one byte and has no timer; readKey does its own timing with poll.
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (tcsetattr(descriptor, TCSANOW, &mode) != 0) {
        Error error = terminalError("tcsetattr", errno);
        close(descriptor);
        keyboardFd = -1;
        return error;
    }
    // Set only after ordinaryMode and keyboardFd are filled in, since the interrupt handler uses
    // both as soon as it sees this flag.
    keyboardRaw = 1;
    keyboard.open = true;
    keyboard.queue.clear();
    keyboard.pendingSize = 0;
    return noError();
}

// Blocks only when the queue is empty. Keys come out in the order typed.
KeyResult keyboardNextKey() {
    if (!keyboard.open) return {{}, makeError("keyboard is not open")};
    if (keyboard.queue.empty()) {
        Key key;
        Error error;
        if (!readKey(key, true, error)) return {{}, error};
        keyboard.queue.push_back(key);
        // Take in what has already arrived, up to the queue's size; the rest waits in the terminal.
        while (keyboard.queue.size() < kKeyQueueSize && readKey(key, false, error)) {
            keyboard.queue.push_back(key);
        }
    }
    Key key = keyboard.queue.front();
    keyboard.queue.pop_front();
    return {key, noError()};
}

void keyboardClose() {
    if (!keyboard.open) return;
    // TCSANOW: input typed ahead stays with the terminal for its next reader.
    tcsetattr(keyboardFd, TCSANOW, &ordinaryMode);
    // Cleared before the descriptor is closed, so the interrupt handler does not use a closed one.
    keyboardRaw = 0;
    close(keyboardFd);
    keyboardFd = -1;
    keyboard.open = false;
    keyboard.queue.clear();
    keyboard.pendingSize = 0;
}

// ---- Processes ----------------------------------------------------------------------------------

PathResult executablePath() {
#if defined(__linux__)
    std::string path(kMaxPath, '\0');
    ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) {
        return {"", makeError(std::string("readlink /proc/self/exe: ") + std::strerror(errno))};
    }
    // readlink cuts off a long path without an error, so a completely filled buffer is taken as
    // truncated. It adds no NUL either; the resize below sets the true length.
    if (static_cast<std::size_t>(length) == path.size()) {
        return {"", makeError("readlink /proc/self/exe: path too long")};
    }
    path.resize(static_cast<std::size_t>(length));
    return {path, noError()};
#else
    return {"", makeError("the executable's path is not known on this system")};
#endif
}

// "a/b" gives "a", "/b" gives "/", and "b" gives ".", so the result can always be opened as a
// directory name.
std::string directoryOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// An empty directory adds no slash, since that would turn a relative name into an absolute one.
// "/" and "x" give "/x".
std::string joinPath(const std::string& directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    std::string joined = directory;
    if (joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

// A path ending in a slash gives an empty name.
std::string baseName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Tries the entries from left to right. "/bin::/usr/bin" yields "/bin", then an empty entry that
// means the working directory, then "/usr/bin".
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
            // A match through a relative entry ends the search with an error; later absolute
            // entries are not tried.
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

// Success means that the opener was started, not that it showed the page; its exit status is not
// examined.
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
    // The child shares none of this process's standard streams, so it cannot take terminal input
    // or write into the output.
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", O_RDWR, 0);
    }
    // The child starts with ordinary signal handling, whatever this process ignores or blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so without this the child would inherit the
    // ignored SIGPIPE.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &noneBlocked);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // argv takes pointers to mutable characters, so the address is copied instead of casting away
    // its const.
    std::string addressArgument = address;
    char* argv[] = {const_cast<char*>(opener), addressArgument.data(), nullptr};
    pid_t child;
    int result = posix_spawn(&child, found.path.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself rather than setting errno.
    if (result != 0) return makeError(found.path + ": " + std::strerror(result));
    return noError();  // reapChildren collects it when it ends
}

std::uint64_t processId() { return static_cast<std::uint64_t>(getpid()); }

// ---- Secure random bytes ------------------------------------------------------------------------

Error systemRandom(std::span<std::uint8_t> out) {
#if defined(__linux__)
    std::size_t filled = 0;
    while (filled < out.size()) {
        // getrandom may deliver fewer bytes than asked for, so continue after those already
        // filled. With flags 0 it waits until the kernel's generator is initialised.
        ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return makeError(std::string("getrandom: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    return noError();
#else
    arc4random_buf(out.data(), out.size());
    return noError();
#endif
}

// ---- Files --------------------------------------------------------------------------------------

Error openFile(const std::string& path, OpenMode how, std::uint32_t mode, File& out) {
    int flags = O_CLOEXEC;
    switch (how) {
        case OpenMode::CreateOrTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
        case OpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
        // O_EXCL makes the call fail if the path already exists, even as a symbolic link.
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

// Appends to `out` without clearing it; after an error, what was read so far remains there.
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

// Continues after short writes: if 10 bytes are given and 4 are accepted, the next call offers the
// last 6. After an error, part of the data may already be in the file.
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
    // Marks the file as closed even on failure, so a second call does nothing and cannot close a
    // descriptor number that has since been reused.
    file.handle = -1;
    return result == 0 ? noError() : systemError(errno);
}

// Only ENOENT counts as absent. If stat fails otherwise, for example for lack of permission, the
// path is reported as existing.
bool pathExists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 || errno != ENOENT;
}

bool permissionBits(const std::string& path, std::uint32_t& mode) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return false;
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
    mode = status.st_mode & 07777;
    return true;
}

// Unlike the mode given to openFile, these bits are not reduced by the umask.
Error setPermissionBits(File file, std::uint32_t mode) {
    return fchmod(fd(file), static_cast<mode_t>(mode)) == 0 ? noError() : systemError(errno);
}

// rename swaps the target in one step, so readers see the old file or the new one. Both paths must
// be on the same file system. An error may also come from the directory flush, when the rename has
// already happened.
Error replaceFile(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0) return systemError(errno);
    // The rename itself lives in the directory: flush it too, or a crash may undo it.
    return syncDirectory(directoryOf(to));
}

void removeFile(const std::string& path) { unlink(path.c_str()); }

// Returns the slot to pass to unregisterTemporaryFile, or -1 if the path is too long or the table
// is full; an interrupt will not remove the file then.
int registerTemporaryFile(const std::string& path) {
    if (path.size() >= kMaxPath) return -1;
    for (std::size_t i = 0; i < kMaxTemporaryFiles; ++i) {
        int expected = 0;
        // The exchange from 0 to 1 claims the slot for one thread. State 2 is stored only after
        // the copy, so the handler never sees a partial path.
        if (temporaryState[i].compare_exchange_strong(expected, 1)) {
            std::memcpy(temporaryPaths[i], path.c_str(), path.size() + 1);
            temporaryState[i].store(2);
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Frees the slot but leaves the file alone. A slot of -1 is accepted, so a failed registration
// needs no special case.
void unregisterTemporaryFile(int slot) {
    if (slot >= 0 && static_cast<std::size_t>(slot) < kMaxTemporaryFiles) {
        temporaryState[slot].store(0);
    }
}

// Blocks the signals for the calling thread only; another thread that has not blocked them can
// still run the handler. Signals held back stay pending until released.
void holdInterrupts() {
    sigset_t set = interruptSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Holds are not counted: one release unblocks the signals however often holdInterrupts was called,
// and a pending one strikes at once.
void releaseInterrupts() {
    sigset_t set = interruptSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace platform
