// The wallet files: plain file functions, and the replace-by-rename that stores a batch so that a
// failure or an interrupt leaves each target wholly old or wholly new.
//
// Errors of the file functions read "<operation> <path>: <system's description>", the path exactly
// as given; only the backup steps add words of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"
#include "platform/platform.h"

// False only when the path does not exist; any other failure to learn its status (access denied,
// say) counts as present, and so does a directory.
[[nodiscard]] bool fileExists(const std::string& fileName);

struct ReadResult {
    std::string content;  // empty on failure
    Error error;
};
[[nodiscard]] ReadResult readFile(const std::string& fileName);

// Creates the file with permission bits `mode` (the file-creation mask may remove bits), or
// truncates it, and writes `content`. The first error of open, write and close is given back.
[[nodiscard]] Error writeToFile(const std::string& fileName, std::string_view content,
                                std::uint32_t mode);

// Appends `content` and one line feed in a single write, creating the file with `mode` if missing,
// and flushes it to the disk. An error of the close is ignored.
[[nodiscard]] Error appendToFile(const std::string& fileName, std::string_view content,
                                 std::uint32_t mode);

// The backup of a target: its last path element and "-backup.txt", a relative path, so it lies in
// the working directory.
[[nodiscard]] std::string backupFileName(const std::string& target);

// If `target` exists, appends its whole content and a line feed to its backup (created with
// `mode`), flushed to the disk. Errors: "failed to read file <target>: ..." (backup untouched) or
// "failed to write to backup file <backup>: ...".
[[nodiscard]] Error backupFile(const std::string& target, std::uint32_t mode);

// New content for a target, written to a temporary file beside it until it is committed.
struct Replacement {
    std::string target;
    std::string temporary;
    std::uint32_t mode = 0;
    platform::File file;
    int interruptSlot = -1;
};

// Creates the temporary file (with `mode`) beside `target`. Errors name the target.
[[nodiscard]] Error beginReplacement(const std::string& target, std::uint32_t mode,
                                     Replacement& out);
[[nodiscard]] Error writeReplacement(Replacement& replacement, std::string_view data);
// Gives the new file the permission bits of the target it replaces (a new target keeps the bits
// it was created with: `mode` less the file-creation mask), flushes it to the disk and closes it.
[[nodiscard]] Error finishReplacement(Replacement& replacement);
// Puts the finished file in the target's place in one step.
[[nodiscard]] Error commitReplacement(Replacement& replacement);
// Removes whatever is left of an uncommitted replacement; does nothing after a commit.
void abandonReplacement(Replacement& replacement);

// Stores `newContent` as the whole content of `filename`, appending the previous content to the
// backup first; every file it creates gets `mode`. On failure the target is as it was.
[[nodiscard]] Error backupAndWrite(const std::string& filename, std::string_view newContent,
                                   std::uint32_t mode);
