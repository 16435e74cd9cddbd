// The wallet files: plain file functions, copies through a fixed buffer, and the new file that
// takes a target's place in one step.
//
// Errors of the file functions read "<operation> <path>: <system's description>", the path exactly
// as given; only the backup steps add words of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "derivation.h"
#include "digest.h"
#include "error.h"
#include "platform.h"

// "<operation> <path>: <cause>", the form of every file error.
[[nodiscard]] Error fileError(std::string_view operation, const std::string& path,
                              const Error& cause);

// Makes the names made, moved and removed in the directory of `path` durable; an error reads "sync
// DIRECTORY: ...".
[[nodiscard]] Error syncDirectoryOf(const std::string& path);

// False only when the path does not exist; any other failure to learn its status (access denied,
// say) counts as present, and so does a directory.
[[nodiscard]] bool fileExists(const std::string& fileName);

// Whether the existing file at `real` (links followed) is fit to hold secrets: its user's (or the
// administrator's) and closed to group and others, by the rule OpenSSH applies to private key
// files. No error when it is, or when nothing is there; otherwise what is wrong and the fix, the
// file named `shown`: "privateKeys.txt can be read by other users; run: chmod 600 privateKeys.txt".
[[nodiscard]] Error checkOwnerOnly(const std::string& shown, const std::string& real);

struct ReadResult {
    std::string content;  // empty on failure
    Error error;
};
[[nodiscard]] ReadResult readFile(const std::string& fileName);

// Creates the file with permission bits `mode` (the file-creation mask may remove bits), or
// truncates it, and writes `content`. The first error of open, write and close is given back.
[[nodiscard]] Error writeToFile(const std::string& fileName, std::string_view content,
                                std::uint32_t mode);
// The same, flushed to the disk before it is closed.
[[nodiscard]] Error writeFileDurably(const std::string& fileName, std::string_view content,
                                     std::uint32_t mode);

// Appends `content` and one line feed in a single write, creating the file with `mode` if missing,
// and flushes it to the disk. An error of the close is ignored.
[[nodiscard]] Error appendToFile(const std::string& fileName, std::string_view content,
                                 std::uint32_t mode);

// A name beside `path` for a new file that is to become it: ".NAME.<12 random hex digits>.new",
// hidden where a leading dot hides, and unlike any other run's.
[[nodiscard]] std::string temporaryNameFor(const std::string& path);

// The backup of a target: its last path element and "-backup.txt", a relative path, so it lies in
// the working directory.
[[nodiscard]] std::string backupFileName(const std::string& target);

// The buffer that old targets are copied through: the same size whatever theirs.
inline constexpr std::size_t kCopyBufferSize = 1 << 20;

// Appends the whole content of `target` to `backup` (created with `mode`) as one batch: followed by
// a line feed, unless it already ends with one (an editor's), so that the backup's lines stay
// whole. Copies through `buffer`, wiped afterwards, and flushes the backup to the disk; `read`, if
// given, receives the digest of the target's content. An interrupt stops it between pieces with
// the error "interrupted". Errors: "failed to read file <target>: ..." (a target that cannot be
// read at all leaves the backup untouched, not even created) or "failed to write to backup file
// <backup>: ...".
[[nodiscard]] Error appendCopy(const std::string& target, const std::string& backup,
                               std::uint32_t mode, std::span<char> buffer, Digest* read = nullptr);

// Appends to `backup` the addresses of the private keys in `keys`, one per line with a line feed
// after each (a lone line feed for no keys), made with the program's own derivation; the same
// errors, and the same stop for an interrupt, as appendCopy, with `keys` as the file read.
[[nodiscard]] Error appendDerivedAddresses(const std::string& keys, const std::string& backup,
                                           std::uint32_t mode);

// Whether `backup`, from byte `offset` to its end, holds what appendCopy of `target` writes there,
// whole or cut off anywhere: the only content an undo may take away again. `whole`, if given, says
// whether it holds all of it: only then may the target go. `buffer` is split in two for the
// comparison and wiped afterwards.
[[nodiscard]] Error holdsCopyOf(const std::string& backup, std::uint64_t offset,
                                const std::string& target, std::span<char> buffer, bool& holds,
                                bool* whole = nullptr);
// The same for what appendDerivedAddresses of `keys` writes; `buffer` holds no key.
[[nodiscard]] Error holdsDerivedAddresses(const std::string& backup, std::uint64_t offset,
                                          const std::string& keys, std::span<char> buffer,
                                          bool& holds);

// Reads `path` through `buffer` to its end, handing each piece to `piece`; a failure of the file
// reads "open PATH: ..." or "read PATH: ...", one of `piece` comes back as it is.
[[nodiscard]] Error forEachPiece(const std::string& path, std::span<char> buffer,
                                 const std::function<Error(std::span<const char>)>& piece);

// The digest of the content of `path`, read through `buffer` (wiped afterwards).
[[nodiscard]] Error digestOfFile(const std::string& path, std::span<char> buffer, Digest& out);

// The rest of an open file as a source of pieces; a failed read reads "read PATH: ...". The file
// and the path must outlive the source.
[[nodiscard]] ReadSource readSourceOf(const platform::File& file, const std::string& path);

// A file's lines, as the wallet files count them: a line feed ends a line, and so does the end of
// a file that does not end with one.
struct LineCount {
    std::uint64_t lines = 0;
    std::uint64_t size = 0;
    bool endsWithLineFeed = false;
};
// Counts through `buffer`, which is wiped afterwards (the file may hold keys). An interrupt that
// comes meanwhile stops it with the error "interrupted".
[[nodiscard]] Error countLines(const std::string& path, std::span<char> buffer, LineCount& out);

// New content for a target, written to a temporary file beside it until it takes its place.
struct Replacement {
    std::string target;   // as the caller names it, for messages
    std::string real;     // the file the target names, links followed: the new file goes beside it
    std::string planned;  // the temporary file's name
    std::string temporary;  // the same once created; empty again once gone
    std::string aside;      // a free name beside it for the old file, should it need one
    std::uint32_t mode = 0;
    platform::File file;
};

// Finds the file `target` names (links followed) and free names beside it for the temporary file
// and the old file, without making either. Errors name the target.
[[nodiscard]] Error planReplacement(const std::string& target, std::uint32_t mode,
                                    Replacement& out);
// Creates the planned temporary file, with the planned permission bits.
[[nodiscard]] Error createReplacement(Replacement& replacement);
// Both of the above.
[[nodiscard]] Error beginReplacement(const std::string& target, std::uint32_t mode,
                                     Replacement& out);
[[nodiscard]] Error writeReplacement(Replacement& replacement, std::string_view data);
// Gives the new file the permission bits of the target it replaces (a new target keeps the bits
// it was created with: `mode` less the file-creation mask), flushes it to the disk and closes it.
[[nodiscard]] Error finishReplacement(Replacement& replacement);
// Removes whatever is left of the temporary file.
void abandonReplacement(Replacement& replacement);

// Stores `newContent` as the whole content of `filename`, appending the previous content to the
// backup first; every file it creates gets `mode`. On failure the target and the backup are as
// they were.
[[nodiscard]] Error backupAndWrite(const std::string& filename, std::string_view newContent,
                                   std::uint32_t mode);
