// Recovery phrase files: a fresh phrase written where the user says, as private as
// privateKeys.txt and never over another file; a phrase (and a BIP-39 passphrase) read back only
// from a file of the user's alone, by the rule that privateKeys.txt is held to, or typed at the
// terminal without being shown, or piped on standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bip39.h"
#include "error.h"
#include "secret.h"

inline constexpr std::uint32_t kPhraseFileMode = 0600;
// More than a phrase can take up, with room for any white space a person or an editor leaves; white
// space after it is read past, up to kPhraseInputLimit in all.
inline constexpr std::size_t kPhraseFileLimit = 4096;
inline constexpr std::size_t kPhraseInputLimit = 1 << 20;
// The longest passphrase typed at the prompt, in bytes of UTF-8.
inline constexpr std::size_t kPassphraseLimit = 1024;

// Writes a fresh phrase of `words` words (12, 15, 18, 21 or 24), its entropy drawn from the secure
// random source, to `path`, and gives it in `made`. It is written to a new file of a temporary name
// beside `path`, for its owner alone (0600; on Windows an access list that names the owner only),
// flushed to the disk, and only then given the name `path`, never over anything there (a link that
// leads nowhere included), and that name flushed too: `path` is whole or absent. Stops with "the
// phrase was not written" and nothing left when an interrupt comes before the name is given.
// Errors name the file as `shown`, never a word. Starts libsodium.
[[nodiscard]] Error writeNewPhraseFile(const std::string& path, const std::string& shown,
                                       std::size_t words, RecoveryPhrase& made);

// Reads the phrase in the file at `path` (named `shown` in errors) into `out`, as
// readRecoveryPhrase reads text. Refuses a file that is no regular file (opened without waiting,
// so a pipe cannot hold it), one that others may get at (see phraseFileAdvice), one with more than
// kPhraseFileLimit bytes before its trailing white space, and a phrase that readRecoveryPhrase
// refuses. The file's text passes through a secret buffer only. Starts libsodium.
[[nodiscard]] Error readPhraseFile(const std::string& path, const std::string& shown,
                                   RecoveryPhrase& out);

// Reads the phrase from standard input into `out`: typed at a terminal after the prompt "Recovery
// phrase: " without being shown, or else the whole input (a pipe), limited as a file is.
// Starts libsodium.
[[nodiscard]] Error readPhraseInput(RecoveryPhrase& out);

// The first line of the file at `path` (named `shown` in errors), without its line feed or CRLF,
// into `out`, its length in `length`: a BIP-39 passphrase, held to the rules of a phrase file.
[[nodiscard]] Error readPassphraseFile(const std::string& path, const std::string& shown,
                                       SecretBuffer<char>& out, std::size_t& length);

// A passphrase typed at the terminal after "Passphrase: ", not shown; with `twice`, typed again
// after "Passphrase again: " and refused when the two differ. Into `out`, its length in `length`.
[[nodiscard]] Error askPassphrase(bool twice, SecretBuffer<char>& out, std::size_t& length);

// Why the file at `path` (named `shown`), which others may get at, cannot hold a secret, and what
// will mend it, or no error when it is the user's alone. A file of another user (who could change
// it) is to be copied into one of the user's own; one the user cannot chmod, or that lies where
// permissions are not kept (FAT), is to be copied where they are, or typed with --mnemonic -.
[[nodiscard]] Error phraseFileAdvice(const std::string& path, const std::string& shown);
