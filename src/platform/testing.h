// Seams that only tests use: the shipped program never calls these.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "error.h"

namespace platform::testing {

using RandomSource = Error (*)(std::span<std::uint8_t> out);

// Makes secureRandom call `source` instead of the operating system; nullptr puts the operating
// system back. Gives the source that was in place. The source may be called from several threads.
RandomSource replaceRandomSource(RandomSource source);

// The file calls the seam below sees, each with the path it acts on. Swap and Link are the two ways
// moveIntoPlace keeps the old file while the new one takes its place (POSIX only): failing them
// makes the file system seem one that cannot, so that the ways it falls back to are taken. Unnamed
// is the asking for a file without a name (openUnnamedFile, with the path it is to have, on every
// system): failing it makes the system seem one without such files.
enum class FileCall {
    Open,
    Read,
    Write,
    Sync,
    Close,
    Truncate,
    Move,
    Swap,
    Link,
    Rename,
    Remove,
    SyncDirectory,
    Unnamed,
    Status,  // Windows: the look that decides whether a failure is waited out; see below
};

// Called before each of those calls is made; an error it gives back is what the call gives, and
// the call is not made. It may also end the process there, as a crash would. nullptr puts the
// system back. Gives the hook that was in place.
using FileCallHook = Error (*)(FileCall call, const std::string& path);
FileCallHook replaceFileCallHook(FileCallHook hook);

// Windows: the clock that a wait for a file another program holds goes by. `now` counts
// milliseconds and never goes back; `sleep` pauses for that many. A member left nullptr is the
// system's. Gives the clock that was in place.
struct WaitClock {
    std::uint64_t (*now)() = nullptr;
    void (*sleep)(std::uint64_t milliseconds) = nullptr;
};
WaitClock replaceWaitClock(WaitClock clock);

// Windows: asked before each try of a call that may wait for a file another program holds (`call`
// and `path` as the file-call hook sees them), and before each look at a file's attributes that
// decides whether a failure is waited out (`call` Status, `path` the file looked at). A nonzero
// code is what that try or look fails with, as the system's own error code, and it is not made.
// nullptr puts the system back. Gives the hook that was in place.
using SystemErrorHook = std::uint32_t (*)(FileCall call, const std::string& path);
SystemErrorHook replaceSystemErrorHook(SystemErrorHook hook);

}  // namespace platform::testing
