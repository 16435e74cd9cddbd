// Recovery phrase files: a fresh phrase written where the user says, as private as
// privateKeys.txt and never over another file; a phrase read back only from a file of the user's
// alone, by the rule that privateKeys.txt is held to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bip39.h"
#include "error.h"

inline constexpr std::uint32_t kPhraseFileMode = 0600;
// More than a phrase can take up, with room for any white space a person or an editor leaves.
inline constexpr std::size_t kPhraseFileLimit = 4096;

// Writes a fresh phrase of `words` words (12, 15, 18, 21 or 24), its entropy drawn from the secure
// random source, to a new file at `path`: created for its owner alone (0600; on Windows an access
// list that names the owner only), never over anything already there, one line of words and single
// spaces with a line feed after it, flushed to the disk with its directory. A file it began and
// could not finish is removed. Errors name `path`, never a word. Starts libsodium.
[[nodiscard]] Error writeNewPhraseFile(const std::string& path, std::size_t words);

// Reads the phrase in the file at `path` into `out`, as readRecoveryPhrase reads text. Refuses a
// file that is no regular file (opened without waiting, so a pipe cannot hold it), one that another
// user owns or that others may read or change ("PATH can be read by other users; run: chmod 600
// PATH"), one larger than kPhraseFileLimit, and a phrase that readRecoveryPhrase refuses. The
// file's text passes through a secret buffer only. Starts libsodium.
[[nodiscard]] Error readPhraseFile(const std::string& path, RecoveryPhrase& out);
