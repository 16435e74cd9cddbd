// The progress line of a long run (a batch being made, a pair of files being checked): one line on
// the terminal, kept up to date in place.
#pragma once

#include <chrono>
#include <cstdint>

// Shows progressText(done, total, ...) once the run has taken a second, at most ten times a
// second, over the same line. Does nothing unless `enabled`.
struct Progress {
    using Clock = std::chrono::steady_clock;

    bool enabled = false;
    std::uint64_t total = 0;
    Clock::time_point start = Clock::now();
    Clock::time_point lastShown{};
    bool shown = false;

    void update(std::uint64_t done);
    // Takes the line away again, so the next output starts on a clean line.
    void erase();
};
