// Batches of keystore files in a folder of them (a keystore folder, as geth, clef and Foundry keep
// one): all of a batch or none of it, with one key derivation for the batch, and nothing of ours
// left beside the keystores once a batch, a refusal or a recovery is done.
//
// A batch writes every file under a hidden temporary name (".UTC--...--ADDRESS.quillmere-new"),
// flushed, then the folder flushed; a hidden mark (".quillmere-keystores-placing", holding the
// count) says the batch is whole; every file then takes its own name, never over another file;
// the folder is flushed and the mark removed. A run stopped before the mark is undone by the next
// (its temporary files removed); one stopped after it is finished. One copy of the program at a
// time works in a folder: the folder's own lock, which leaves nothing in it.
#pragma once

#include <secp256k1.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "keystore.h"
#include "locks.h"
#include "platform.h"
#include "secret.h"

inline constexpr std::uint32_t kKeystoreFileMode = 0600;
inline constexpr std::string_view kKeystoreTemporarySuffix = ".quillmere-new";
inline constexpr std::string_view kKeystoreMarkName = ".quillmere-keystores-placing";

// Fills `keys` (32 bytes a key) with the private keys of the batch's accounts `first` onwards, on
// a worker (`worker` below the batch's workers, one at a time each) with that worker's curve
// context. Every key must be a valid secret. An error stops the batch.
using KeystoreKeySource = std::function<Error(unsigned worker, const secp256k1_context* context,
                                              std::size_t first, std::span<std::uint8_t> keys)>;

// A batch's password: a secret buffer and its length in bytes.
struct KeystorePassword {
    SecretBuffer<char> text;
    std::size_t length = 0;
    [[nodiscard]] std::span<const std::uint8_t> bytes() const {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), length};
    }
};

struct KeystoreBatchResult {
    std::string stopped;  // what settling a stopped run did first ("finished ..."), or empty
    std::string kdf;      // "scrypt n=262144"
    Error error;
    bool interrupted = false;  // an interrupt came: the folder is as it was
};

// Writes `count` keystore files of the keys `keys` gives into the existing folder `directory`
// (named `shown` in messages), sealed under `password` with `params` (standardScrypt() or
// lightScrypt(); a fresh 32-byte salt is drawn for the batch) and one derivation, a fresh IV and
// UUID v4 for each file, named as geth names them (the batch's time in UTC), mode 0600, on
// `workers` workers (0: one per hardware thread), in memory that does not grow with `count`.
// Waits for another copy working in the folder (saying so through `notice`), and settles a run it
// left first. Interrupts must be deferred: one that comes before the last file has its name undoes
// the batch (`interrupted`). On an error the folder holds none of the batch unless a kill or a
// failed removal left it to `recoverKeystoreBatch`. Starts libsodium.
[[nodiscard]] KeystoreBatchResult writeKeystoreBatch(
    const std::string& directory, const std::string& shown, std::size_t count,
    const KeystorePassword& password, KdfParams params, const KeystoreKeySource& keys,
    const StoreNotice& notice, unsigned workers = 0);

// What a recovery found and did.
enum class KeystoreRecovery { Nothing, Finished, Undone };
struct KeystoreRecoveryResult {
    KeystoreRecovery done = KeystoreRecovery::Nothing;
    std::uint64_t files = 0;  // the stopped batch's count (Finished) or the files removed (Undone)
    std::string said;  // "finished the batch a stopped run left in DIR: N keystores", or empty
    Error error;
};

// Settles what a stopped batch left in `directory` (named `shown`): finishes it when its mark is
// there, else removes its temporary files; then nothing of ours is left. Takes the folder's lock
// (waiting, through `notice`) unless `locked`.
[[nodiscard]] KeystoreRecoveryResult recoverKeystoreBatch(const std::string& directory,
                                                          const std::string& shown,
                                                          const StoreNotice& notice,
                                                          bool locked = false);

// The name geth gives the keystore of `address` made at `nanoseconds` since 1970 (UTC):
// "UTC--2026-12-18T07-45-12.123456789Z--" and 40 lowercase hexadecimal digits.
[[nodiscard]] std::string keystoreFileName(std::int64_t nanoseconds,
                                           std::span<const std::uint8_t, 20> address);

// The address in a name of that form (the 40 hex digits after its last "--"), or false.
[[nodiscard]] bool addressInKeystoreName(std::string_view name, std::array<std::uint8_t, 20>& out);

// Whether a stopped batch left anything of ours in `directory` (its mark or a temporary file).
[[nodiscard]] bool keystoreBatchLeftovers(const std::string& directory);

// A keystore file read from disk: its parsed fields, or why it is no keystore this program opens.
// A file over kKeystoreMaxFileSize is refused unread; one that cannot be read at all sets
// `unreadable`.
struct KeystoreFileRead {
    KeystoreFields fields;
    Error error;
    bool unreadable = false;
    // What a reader of many files keeps from one to the next, so that a file allocates nothing:
    // the buffer the file is read into and the parser's.
    std::string text;
    KeystoreParser parser;
};
[[nodiscard]] KeystoreFileRead readKeystoreFile(const std::string& path);
// The same into `out`. Opened as `how` says: platform::OpenMode::Read, or ReadListed for a name a
// folder's listing gave as a plain file (no status asked, the access time left alone where the
// system allows); something else may have taken such a name since the listing, so a caller judges
// a file that fails to read as a keystore by its status.
void readKeystoreFileInto(const std::string& path, platform::OpenMode how, KeystoreFileRead& out);

// A keystore opened with its password: the key in a secret buffer (32 bytes) and the file's
// "address" field, when it has one.
struct OpenedKeystore {
    SecretBuffer<std::uint8_t> key;
    std::optional<std::array<std::uint8_t, 20>> address;
    Error error;  // unreadable, no keystore, or "the password does not open it"
};
// Opens the keystore file at `path` with `password`: the MAC checked and the key decrypted (one
// derivation). Starts libsodium.
[[nodiscard]] OpenedKeystore openKeystore(const std::string& path,
                                          std::span<const std::uint8_t> password);
