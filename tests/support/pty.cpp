/*
 * Runs a program on a pseudo-terminal of its own and lets a test type to it, read what it shows
 * and learn how it ended. startInPty forks the child and returns a session that owns the process
 * and the master side. Whatever is read is appended to `output`, while `taken` marks how far the
 * test has consumed it, so waiting for a text and taking it are separate steps. The exit status is
 * known only after finish has reaped the child.
 */
#include "pty.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "support.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Never below zero, since poll would take a negative timeout as a wait without end.
Duration remainingUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
    return std::max(left, Duration(0));
}

// Inherited entries whose name is overridden are dropped first, so that no name comes twice with
// two values.
std::vector<std::string> mergedEnvironment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                    [&](const auto& item) { return item.first == name; });
        if (!replaced) merged.emplace_back(text);
    }
    for (const auto& [name, value] : overrides) merged.push_back(name + "=" + value);
    return merged;
}

}  // namespace

PtySession startInPty(const PtyLaunch& launch) {
    // Everything the child needs exists before the fork; after it the child only makes system
    // calls.
    std::vector<std::string> environment = mergedEnvironment(launch.environment);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string executable = launch.executable;
    // "/usr/bin/tool" gives "tool"; without a slash, npos + 1 wraps to 0 and the whole name stays.
    std::string programName = executable.substr(executable.find_last_of('/') + 1);
    std::vector<std::string> arguments = launch.arguments;
    // These pointers lead into the strings above, which must not change or go before the exec.
    std::vector<char*> argv{programName.data()};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    mode_t fileCreationMask = launch.fileCreationMask;
    bool unlimitedCores = launch.unlimitedCores;
    const char* directory =
        launch.workingDirectory.empty() ? nullptr : launch.workingDirectory.c_str();
    const char* standardOutput =
        launch.standardOutput.empty() ? nullptr : launch.standardOutput.c_str();

    // Close-on-exec: later programs of the same test must not hold this terminal open.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) throw std::runtime_error("posix_openpt failed");
    char slaveName[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, slaveName, sizeof slaveName) != 0) {
        close(master);
        throw std::runtime_error("setting up the pseudo-terminal failed");
    }
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    ioctl(master, TIOCSWINSZ, &size);
    // Taken before the fork, so it holds the settings as they were before the program could touch
    // them.
    termios startMode{};
    tcgetattr(master, &startMode);

    pid_t pid = fork();
    if (pid < 0) {
        close(master);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // A session of its own with this terminal as its controlling terminal, as a login gives.
        setsid();
        int slave = open(slaveName, O_RDWR);
        if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(125);
        for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(slave, stream);
        // A slave that already has one of the numbers 0 to 2 is itself a standard stream and must
        // stay open.
        if (slave > STDERR_FILENO) close(slave);
        // Only standard output moves to the file; input and errors stay on the terminal. Opening
        // it before the chdir resolves a relative path in the test's directory.
        if (standardOutput != nullptr) {
            int file = open(standardOutput, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (file < 0 || dup2(file, STDOUT_FILENO) < 0) _exit(123);
            close(file);
        }
        // The program must meet the signals as a shell would hand them over, whatever the test
        // process has set up for itself.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // An exec resets handlers but keeps ignored signals ignored, so the defaults are set
        // explicitly.
        for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) {
            ::signal(signal, SIG_DFL);
        }
        umask(fileCreationMask);
        if (unlimitedCores) {
            rlimit any{RLIM_INFINITY, RLIM_INFINITY};
            if (setrlimit(RLIMIT_CORE, &any) != 0) _exit(124);
        }
        if (directory != nullptr && chdir(directory) != 0) _exit(126);
        execProgram(executable, argv.data(), envp.data());
        _exit(127);
    }

    PtySession session;
    session.pid = pid;
    session.master = master;
    session.startMode = startMode;
    return session;
}

PtySession::PtySession(PtySession&& other) noexcept
    : pid(other.pid),
      master(other.master),
      output(std::move(other.output)),
      taken(other.taken),
      ended(other.ended),
      status(other.status),
      startMode(other.startMode) {
    // The moved-from session must neither kill the child nor close the terminal when it goes.
    other.pid = -1;
    other.master = -1;
}

PtySession::~PtySession() {
    // A known status means the child has been reaped, and its number may belong to another process
    // by now.
    if (pid > 0 && !status) {
        kill(pid, SIGKILL);
        int ignored;
        waitpid(pid, &ignored, 0);
    }
    if (master >= 0) close(master);
}

void PtySession::send(std::string_view bytes) {
    // A write may accept only part of the bytes, so the rest is offered again.
    while (!bytes.empty()) {
        ssize_t written = write(master, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) throw std::runtime_error("writing to the terminal failed");
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// False means that the terminal has ended; a timeout with nothing read still gives true. Callers
// therefore look at `output` and `ended` rather than at the result.
bool PtySession::readSome(Duration timeout) {
    if (ended) return false;
    pollfd descriptor{master, POLLIN, 0};
    int ready;
    do {
        ready = poll(&descriptor, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return true;
    char buffer[65536];
    ssize_t got;
    do {
        got = read(master, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        output.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    // Linux gives EIO once the last process holding the terminal has closed it.
    ended = true;
    return false;
}

bool PtySession::readUntil(std::string_view text, Duration timeout) {
    Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        // Searched before the time is checked, so text that has already arrived is found even with
        // a zero timeout. The search starts at `taken`, and a match doesn't move it.
        if (output.find(text, taken) != std::string::npos) return true;
        Duration left = remainingUntil(deadline);
        if (ended || left.count() == 0) return false;
        readSome(left);
    }
}

std::string PtySession::takeThrough(std::string_view text, Duration timeout) {
    // With "Name: " received, nothing taken and "Name:" asked for, the end is 0 + 5, and the space
    // is left for the next call. If the text doesn't come, everything received so far is taken.
    std::size_t end =
        readUntil(text, timeout) ? output.find(text, taken) + text.size() : output.size();
    std::string part = output.substr(taken, end - taken);
    taken = end;
    return part;
}

std::string PtySession::takeRest() {
    std::string part = output.substr(taken);
    taken = output.size();
    return part;
}

// Compares the total size, so it doesn't matter how much the test has taken. Output that was
// waiting unread in the terminal counts as noise too.
bool PtySession::staysQuiet(Duration period) {
    std::size_t before = output.size();
    Clock::time_point deadline = Clock::now() + period;
    for (Duration left = period; left.count() > 0 && !ended; left = remainingUntil(deadline)) {
        readSome(left);
    }
    return output.size() == before;
}

// Keeps reading while it waits, because a program blocked on a full terminal would never end. It
// stops early only when both the output has ended and the child is reaped, so the last output
// isn't lost; the result tells only whether the child was reaped.
bool PtySession::finish(Duration timeout) {
    Clock::time_point deadline = Clock::now() + timeout;
    while (!(ended && status) && remainingUntil(deadline).count() > 0) {
        // Short slices let the child's end be noticed even while the terminal stays silent.
        if (!ended) readSome(std::min(remainingUntil(deadline), Duration(20)));
        if (!status) {
            int raw;
            pid_t reaped;
            do {
                reaped = waitpid(pid, &raw, WNOHANG);
            } while (reaped < 0 && errno == EINTR);
            if (reaped == pid) {
                status = raw;
            } else if (ended) {
                // After the end of output readSome no longer waits, and without this sleep the
                // loop would spin.
                std::this_thread::sleep_for(Duration(5));
            }
        }
    }
    return status.has_value();
}

// False as well while the status is not yet known, so finish has to come first.
bool PtySession::exitedWith(int code) const {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

bool PtySession::killedBy(int signal) const {
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == signal;
}

termios PtySession::mode() const {
    // On the master side this gives the settings of the terminal the program uses.
    termios settings{};
    if (tcgetattr(master, &settings) != 0) throw std::runtime_error("tcgetattr failed");
    return settings;
}

// Looks again every 5 ms, since a change of mode gives nothing to wait on. The mode is checked
// before the deadline, so at least one look is taken.
bool PtySession::waitForLineMode(bool lineMode, Duration timeout) const {
    Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        if (((mode().c_lflag & ICANON) != 0) == lineMode) return true;
        if (remainingUntil(deadline).count() == 0) return false;
        std::this_thread::sleep_for(Duration(5));
    }
}

bool PtySession::waitForHiddenInput(Duration timeout) const {
    Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        if ((mode().c_lflag & ECHO) == 0) return true;
        if (remainingUntil(deadline).count() == 0) return false;
        std::this_thread::sleep_for(Duration(5));
    }
}

// A terminal in its usual output mode shows a line feed as carriage return and line feed: "a\nb"
// becomes "a\r\nb". Expected text goes through this before it is compared with what a session
// read.
std::string asShown(std::string_view text) {
    std::string shown;
    shown.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') shown += '\r';
        shown += c;
    }
    return shown;
}

bool inLineModeWithEcho(const termios& mode) {
    return (mode.c_lflag & ICANON) != 0 && (mode.c_lflag & ECHO) != 0;
}

// Compares the flags and the control characters field by field; the line speeds are left out, and
// a comparison of raw memory would take in padding.
bool sameMode(const termios& first, const termios& second) {
    return first.c_iflag == second.c_iflag && first.c_oflag == second.c_oflag &&
           first.c_cflag == second.c_cflag && first.c_lflag == second.c_lflag &&
           std::equal(std::begin(first.c_cc), std::end(first.c_cc), std::begin(second.c_cc));
}
