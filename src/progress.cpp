#include "progress.h"

#include <string>

#include "commands.h"
#include "platform/platform.h"

void Progress::update(std::uint64_t done) {
    if (!enabled) return;
    Clock::time_point now = Clock::now();
    if (now - start < std::chrono::seconds(1)) return;
    if (shown && now - lastShown < std::chrono::milliseconds(100)) return;
    double elapsed = std::chrono::duration<double>(now - start).count();
    std::string line = progressText(done, total, elapsed);
    line.insert(0, 1, '\r');
    line += "\x1b[K";  // erase what a longer earlier line left
    platform::writeStdout(line);
    lastShown = now;
    shown = true;
}

void Progress::erase() {
    if (shown) platform::writeStdout("\r\x1b[K");
    shown = false;
}
