#include "progress.h"

#include <cstdio>
#include <string>

std::string progressText(std::uint64_t done, std::uint64_t total, double elapsedSeconds) {
    double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    double rate = elapsedSeconds > 0 ? static_cast<double>(done) / elapsedSeconds : 0.0;
    char left[32];
    if (rate > 0) {
        auto seconds = static_cast<std::uint64_t>(static_cast<double>(total - done) / rate + 0.5);
        if (seconds >= 3600) {
            std::snprintf(left, sizeof left, "%lluh%02llum",
                          static_cast<unsigned long long>(seconds / 3600),
                          static_cast<unsigned long long>(seconds / 60 % 60));
        } else if (seconds >= 60) {
            std::snprintf(left, sizeof left, "%llum%02llus",
                          static_cast<unsigned long long>(seconds / 60),
                          static_cast<unsigned long long>(seconds % 60));
        } else {
            std::snprintf(left, sizeof left, "%llus", static_cast<unsigned long long>(seconds));
        }
    } else {
        std::snprintf(left, sizeof left, "?");
    }
    char text[160];
    std::snprintf(text, sizeof text, "%llu of %llu wallets (%.1f%%), %.0f wallets/s, %s left",
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                  100.0 * fraction, rate, left);
    return text;
}

void Progress::update(std::uint64_t done) {
    if (!enabled) return;
    Clock::time_point now = Clock::now();
    if (now - start < std::chrono::seconds(1)) return;
    if (shown && now - lastShown < std::chrono::milliseconds(100)) return;
    double elapsed = std::chrono::duration<double>(now - start).count();
    std::string line = progressText(done, total, elapsed);
    line.insert(0, 1, '\r');
    line += "\x1b[K";  // erase what a longer earlier line left
    write(line);
    lastShown = now;
    shown = true;
}

void Progress::erase() {
    if (shown) write("\r\x1b[K");
    shown = false;
}
