// The progress line of a long run (a batch being made, a pair of files being checked): one line on
// the terminal, kept up to date in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform.h"

// The line itself: done of total, percent, rate and time left.
[[nodiscard]] std::string progressText(std::uint64_t done, std::uint64_t total,
                                       double elapsedSeconds);

// Shows progressText(done, total, ...) once the run has taken a second, at most ten times a
// second, over the same line. Does nothing unless `enabled`.
struct Progress {
    using Clock = std::chrono::steady_clock;

    bool enabled = false;
    // Standard output in the menu; standard error on the command line, whose standard output
    // carries only its report.
    void (*write)(std::string_view text) = platform::writeStdout;
    std::uint64_t total = 0;
    Clock::time_point start = Clock::now();
    Clock::time_point lastShown{};
    bool shown = false;

    void update(std::uint64_t done);
    // Takes the line away again, so the next output starts on a clean line.
    void erase();
};
