// The keystore commands of the command line: `create COUNT --keystore DIR` makes a batch of
// keystore files (random keys, or a recovery phrase's accounts), `check --keystore PATH` proves
// keystore files of any tool, and `recover DIR` settles a stopped keystore batch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "keystore_batch.h"
#include "phrase_commands.h"
#include "vanity_pattern.h"

enum class KeystoreKdf { Standard, Light };

// Where a keystore batch's password comes from: the first line of a file of the user's alone, or
// typed twice (once for check) at the terminal without being shown.
struct PasswordSource {
    std::optional<std::string> file;
    bool ask = false;
};

struct KeystoreCreate {
    std::int32_t count = 0;
    std::string directory;
    PasswordSource password;
    KeystoreKdf kdf = KeystoreKdf::Standard;
    std::optional<PhraseSource> phrase;  // --mnemonic: the phrase's accounts from `first`
    std::uint32_t first = 0;
    std::optional<VanityPatterns> vanity;  // --prefix/--suffix: the keys a vanity search finds
};

// The password of `source` into `out`: the first line of its file (held to a phrase file's rules),
// or typed at the terminal without being shown, twice when `twice` (the two must match).
[[nodiscard]] Error readKeystorePassword(const PasswordSource& source, bool twice,
                                         KeystorePassword& out);

// Why a batch is not sealed with an empty password (a usage error).
[[nodiscard]] std::string emptyPasswordRefusal();

// Writes the batch (see writeKeystoreBatch) and says on standard output "N keystores stored in DIR
// (scrypt n=262144, one key derivation for the batch)"; gives 0. An empty password is a usage error
// (status 2); a failure ends the program in the fatal form (status 1) with DIR as it was, and an
// interrupt ends it by its signal, DIR as it was. With `vanity`, the keys are those a search finds
// (an interrupt during the search ends it, and what was found is sealed) and the line says what
// the vanity line says of the search.
[[nodiscard]] int runKeystoreCreate(const KeystoreCreate& options);

// Proves the keystore at PATH, or every keystore in the folder PATH: form, the address in the name
// against its "address" field, and with a password the MAC, the key (1 <= k < n) and its address,
// one derivation per distinct salt and parameters. Names every fault with its reason; gives 0
// when all is proven (or, without a password, the form is sound), 1 for a fault, 2 for a path or
// password that cannot be read.
[[nodiscard]] int runKeystoreCheck(const std::string& path, const PasswordSource& password);

// Whether `directory` holds what a stopped keystore batch left; then settles it, says what it did
// in one line on standard output and gives true.
[[nodiscard]] bool recoverKeystoresIn(const std::string& directory);
