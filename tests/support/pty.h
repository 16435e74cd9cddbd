// Runs the real program in a pseudo-terminal and plays the person at the keyboard: keys go in
// through the terminal, the screen's bytes come back out, and the terminal's mode can be read at
// any moment, also after the program has ended.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using Duration = std::chrono::milliseconds;

// Generous, for the sanitizer build on a shared machine; only a fault should ever use it up.
inline constexpr Duration kOutputWait{20000};

struct PtyLaunch {
    std::string executable;
    std::string workingDirectory;
    // Set over the test's own environment (which keeps the sanitizers' settings); PATH above all.
    std::vector<std::pair<std::string, std::string>> environment;
    // The usual one of a login shell, so that permission bits come out the same for everyone.
    mode_t fileCreationMask = 022;
    // As after `ulimit -c unlimited`: the program may write core files of any size.
    bool unlimitedCores = false;
    std::vector<std::string> arguments{};  // after the program's name
    // A file that standard output goes to (made afresh) instead of the terminal, as a script's
    // redirection leaves it; empty: the terminal.
    std::string standardOutput{};
};

struct PtySession {
    pid_t pid = -1;
    int master = -1;
    std::string output;         // every byte the terminal has shown so far
    std::size_t taken = 0;      // how much of `output` the test has already looked at
    bool ended = false;         // the terminal reported that no process has it open any more
    std::optional<int> status;  // the raw wait status, once the program has been reaped
    termios startMode{};        // the terminal's settings before the program started

    PtySession() = default;
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;
    PtySession(PtySession&& other) noexcept;
    PtySession& operator=(PtySession&&) = delete;
    // Kills a program that is still running, so a failed test leaves nothing behind.
    ~PtySession();

    // Types `bytes` at the keyboard in one go, as a terminal sends one key's sequence.
    void send(std::string_view bytes);

    // Reads until `text` appears in what was not yet taken; false at the timeout or the end.
    bool readUntil(std::string_view text, Duration timeout = kOutputWait);
    // Everything not yet taken up to and including the first `text`, which is then taken; without
    // `text` by the timeout, everything that came instead.
    std::string takeThrough(std::string_view text, Duration timeout = kOutputWait);
    // Everything read but not yet taken; after finish(), the rest of the output.
    std::string takeRest();
    // True when nothing new arrives within `period`.
    bool staysQuiet(Duration period);

    // Reads to the end of the output and reaps the program; false if it does not end in time.
    bool finish(Duration timeout = kOutputWait);
    [[nodiscard]] bool exitedWith(int code) const;
    [[nodiscard]] bool killedBy(int signal) const;

    // The terminal's current settings, as the program would see them.
    [[nodiscard]] termios mode() const;
    // True once the terminal is (or is no longer) in line mode within the timeout: the program
    // switches modes around its prompts, and keys typed before it has done so would be echoed.
    bool waitForLineMode(bool lineMode, Duration timeout = kOutputWait) const;
    // True once the terminal shows nothing typed (no echo), as the program sets it for a secret.
    bool waitForHiddenInput(Duration timeout = kOutputWait) const;

private:
    // Reads what is there, waiting at most `timeout` for the first byte; false at the end.
    bool readSome(Duration timeout);
};

// Starts the program on a fresh terminal of 80 columns and 24 rows in its ordinary line mode.
PtySession startInPty(const PtyLaunch& launch);

// The bytes that reach the screen for `text` written by the program: the terminal turns each
// line feed into a carriage return and a line feed.
std::string asShown(std::string_view text);

// True when the terminal is in the ordinary line mode with echo, as a shell expects it.
bool inLineModeWithEcho(const termios& mode);

// True when every flag and control character of the two settings is the same.
bool sameMode(const termios& first, const termios& second);
