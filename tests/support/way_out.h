// Following a refusal's way out literally, as a user would: the files it names moved, removed or
// put back, and then the command it says to run, run as typed, with the real program.
#pragma once

#ifndef _WIN32

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support.h"

struct User {
    std::string program;  // what "quillmere" in a message starts
    std::string workDir;  // where the user types, so where relative paths in messages lead
    std::string mine;     // where the user moves what a message says to move away
    // Where the user put what they moved before the refusal (original path: where it is now),
    // for a message that says to put it back. What is not here is gone for good.
    std::map<std::string, std::string> putAway;
    std::vector<std::string> steps;  // what was done, for a failure's trace
    bool setAside = false;           // the user set a stopped batch aside
};

struct FollowResult {
    bool understood = false;  // the message said what to do, in words this knows
    std::string refusal;      // the command it said to run refused again: its message
};

// Does what the fatal `message` says, then runs the command it names (if any). A way out that is
// not offered, or that the user cannot take (a file to put back that is gone for good), is not
// taken; of several, the first the user can take is.
[[nodiscard]] FollowResult followWayOut(const std::string& message, User& user);

// The command that follows the first `marker` ("run: ") in `message` as a person reads it: up to
// the next ". ", "; " or the line's end, taken literally. None where the marker is not there.
[[nodiscard]] std::optional<std::string> commandAfter(const std::string& marker,
                                                      const std::string& message);

// Runs `command` ("quillmere recover DIR") as typed into bash, with "quillmere" the real
// program, in the user's working directory.
[[nodiscard]] ChildResult runAsTyped(const std::string& command, const User& user);

#endif
