// Windows: another program that has a file open for a moment (a virus scanner, an indexer), played
// by a handle of the test's own, and a clock of the test's own for the waits: a pause moves it on
// at once, and the other program lets go when the clock passes the moment set for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing.h"

// The test's clock in place for the object's length. Files still held at its end are let go.
struct HeldFiles {
    platform::testing::WaitClock previous;
    HeldFiles();
    ~HeldFiles();
    HeldFiles(const HeldFiles&) = delete;
    HeldFiles& operator=(const HeldFiles&) = delete;
};

// Another program opens `path` (UTF-8) to read, sharing only `share` (FILE_SHARE_ bits), and
// lets go once the clock has gone `after` milliseconds on (never, when that is 0).
void holdFile(const std::string& path, std::uint32_t share, std::uint64_t after);
// Another program that has `path` open, sharing everything, deletes it: the name stays until it
// lets go.
void holdDeletedFile(const std::string& path, std::uint64_t after);
// The words of a wait for `path`, as the program names it.
[[nodiscard]] std::string waitingFor(const std::string& path);
// The pauses of the waits so far, and their sum.
[[nodiscard]] const std::vector<std::uint64_t>& waitPauses();
[[nodiscard]] std::uint64_t timeWaited();
