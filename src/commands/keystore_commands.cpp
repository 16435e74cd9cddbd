#include "keystore_commands.h"

#include <sodium/utils.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "ethereum.h"
#include "files.h"
#include "keystore.h"
#include "keystore_batch.h"
#include "phrase_file.h"
#include "platform.h"
#include "vanity.h"
#include "vanity_progress.h"
#include "workers.h"

namespace {

constexpr int kCheckFault = 1;
constexpr int kCheckUnreadable = 2;
// The longest password typed at the prompt, in bytes.
constexpr std::size_t kPasswordLimit = 1024;

// The password into `out`: the first line of its file, or typed (twice when `twice`).
Error readPassword(const PasswordSource& source, bool twice, KeystorePassword& out) {
    out.length = 0;
    if (source.file) {
        Error error = readPassphraseFile(*source.file, *source.file, out.text, out.length);
        // A password file is held to a phrase file's rules; its way out is typing the password.
        const std::string phraseWay = "type the phrase with --mnemonic -";
        if (std::size_t at = error.message.find(phraseWay); at != std::string::npos) {
            error.message.replace(at, phraseWay.size(), "type the password with --password");
        }
        return error;
    }
    if (!platform::stdinIsTerminal()) {
        return makeError(
            "--password asks for it on a terminal, and standard input is none; give "
            "--password-file FILE");
    }
    out.text = SecretBuffer<char>(kPasswordLimit);
    if (!out.text.ok(kPasswordLimit)) return makeError("out of memory");
    Error error = platform::readHiddenLine("Password: ", out.text.items, out.length);
    if (error || !twice) return error;
    SecretBuffer<char> again(kPasswordLimit);
    if (!again.ok(kPasswordLimit)) return makeError("out of memory");
    std::size_t againLength = 0;
    error = platform::readHiddenLine("Password again: ", again.items, againLength);
    if (!error && (againLength != out.length ||
                   sodium_memcmp(out.text.data(), again.data(), out.length) != 0)) {
        error = makeError("the two passwords typed differ; nothing was written");
    }
    if (error) {
        platform::secureWipe(out.text.data(), out.text.size());
        out.length = 0;
    }
    return error;
}

// ---- check --keystore ---------------------------------------------------------------------------

// One derived key per distinct salt and parameters, made once however many workers ask for it at
// the same moment: the others wait for it instead of deriving it again (a standard derivation
// takes 256 MiB and a second).
class Derivations {
public:
    explicit Derivations(std::span<const std::uint8_t> password) : password_(password) {}

    // The derived key of `params`, or nullptr when it could not be made (the error in `error`).
    const std::uint8_t* of(const KdfParams& params, Error& error) {
        std::unique_lock lock(mutex_);
        for (;;) {
            auto found = std::find_if(entries_.begin(), entries_.end(),
                                      [&](const auto& entry) { return entry->params == params; });
            if (found == entries_.end()) break;
            Entry& entry = **found;
            if (entry.ready) {
                error = entry.error;
                return entry.error ? nullptr : entry.key.data();
            }
            made_.wait(lock);
        }
        entries_.push_back(std::make_unique<Entry>());
        Entry* entry = entries_.back().get();
        entry->params = params;
        lock.unlock();
        entry->key = SecretBuffer<std::uint8_t>(kKeystoreDerivedSize);
        if (!entry->key.ok(kKeystoreDerivedSize)) {
            entry->error = makeError("out of memory");
        } else {
            entry->error = deriveKeystoreKey(
                password_, params, std::span<std::uint8_t, kKeystoreDerivedSize>(entry->key.items));
        }
        lock.lock();
        entry->ready = true;
        made_.notify_all();
        error = entry->error;
        return entry->error ? nullptr : entry->key.data();
    }

    [[nodiscard]] std::size_t count() {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    [[nodiscard]] std::string described() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> kinds;
        for (const auto& entry : entries_) {
            std::string kind = describeKdf(entry->params);
            if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
        }
        std::string text;
        for (const std::string& kind : kinds) text += (text.empty() ? "" : ", ") + kind;
        return text;
    }

private:
    struct Entry {
        KdfParams params;
        SecretBuffer<std::uint8_t> key;
        Error error;
        bool ready = false;
    };
    std::span<const std::uint8_t> password_;
    std::mutex mutex_;
    std::condition_variable made_;
    std::vector<std::unique_ptr<Entry>> entries_;
};

// What a worker keeps from file to file. Its last derived key: a batch's files share one, so the
// shared lock is taken once a worker per derivation instead of once a file (the key stays in
// Derivations' buffer, which lives as long as the check; only the parameters are copied here).
// And the buffers a file is read and parsed into, so that a file costs no allocation.
struct WorkerDerivation {
    KdfParams params;
    const std::uint8_t* key = nullptr;
    KeystoreFileRead read;
    std::string path;
};

struct FileVerdict {
    std::string line;         // what is said of the file, or empty
    bool keystore = false;    // it is one (sound or not)
    bool fault = false;       // a fault of a keystore
    bool unopened = false;    // the password did not open it
    bool proven = false;      // everything about it proven
    bool unreadable = false;  // it could not be read at all
    bool failed = false;      // the check itself could not be made (no memory for scrypt)
    bool skipped = false;     // no plain file: not looked at
    std::string failure;
};

// Refusals that say the file is no keystore at all, rather than a keystore with a fault.
bool readsAsNoKeystore(const std::string& reason) {
    for (std::string_view mark : {"not JSON", "not a JSON object", "larger than",
                                  "\"version\" missing", "\"crypto\" missing"}) {
        if (reason.find(mark) != std::string::npos) return true;
    }
    return false;
}

// `keyBuffer`: the worker's own secret buffer of 32 bytes for the key it opens, wiped after each.
// `listedPlain`: the folder's listing said the name is a plain file, so its status is not asked
// unless reading it fails.
FileVerdict checkOne(const std::string& path, const std::string& name, bool inFolder,
                     bool listedPlain, Derivations* derivations, WorkerDerivation* last,
                     const secp256k1_context* context, SecretBuffer<std::uint8_t>* keyBuffer) {
    FileVerdict verdict;
    // What is no plain file in a folder (a folder, a pipe) is passed over unsaid: on the workers,
    // so that the walk of a large folder only collects names.
    auto noPlainFile = [&] {
        platform::FileStatus entry;
        return platform::fileStatus(path, entry) || !entry.regular;
    };
    if (inFolder && !listedPlain && noPlainFile()) {
        verdict.skipped = true;
        return verdict;
    }
    KeystoreFileRead& read = last->read;
    readKeystoreFileInto(
        path, inFolder && listedPlain ? platform::OpenMode::ReadListed : platform::OpenMode::Read,
        read);
    // What went between the listing and the reading is judged as a status asked first would have:
    // a name that no longer leads to a plain file (a pipe reads as empty, a device as too long).
    if (inFolder && listedPlain && read.error && noPlainFile()) {
        verdict.skipped = true;
        return verdict;
    }
    std::array<std::uint8_t, 20> named{};
    bool hasNamedAddress = addressInKeystoreName(name, named);
    if (read.error) {
        if (read.unreadable) {
            verdict.unreadable = true;
            verdict.line = read.error.message;
            return verdict;
        }
        // In a folder, a file that is no keystore is passed over, unless its name says it is one.
        if (inFolder && !hasNamedAddress && readsAsNoKeystore(read.error.message)) {
            verdict.line = name + ": no keystore (" + read.error.message + "), passed over";
            return verdict;
        }
        verdict.keystore = true;
        verdict.fault = true;
        verdict.line = name + ": " + read.error.message;
        return verdict;
    }
    verdict.keystore = true;
    const KeystoreFields& fields = read.fields;
    if (hasNamedAddress && fields.address && named != *fields.address) {
        verdict.fault = true;
        verdict.line = name + ": its name's address differs from its \"address\" field, 0x" +
                       addressHex(*fields.address);
        return verdict;
    }
    if (derivations == nullptr) return verdict;
    const std::uint8_t* derived = nullptr;
    if (last->key != nullptr && last->params == fields.kdf) {
        derived = last->key;
    } else {
        Error error;
        derived = derivations->of(fields.kdf, error);
        if (derived != nullptr) {
            last->params = fields.kdf;
            last->key = derived;
        } else {
            verdict.failure = error.message;
        }
    }
    if (derived == nullptr) {
        verdict.failed = true;
        return verdict;
    }
    std::span<const std::uint8_t, kKeystoreDerivedSize> dk(derived, kKeystoreDerivedSize);
    if (!keystoreMacMatches(fields, dk)) {
        verdict.unopened = true;
        verdict.line = name +
                       ": the password does not open it (another password, or the file "
                       "was changed)";
        return verdict;
    }
    SecretBuffer<std::uint8_t>& key = *keyBuffer;
    std::span<std::uint8_t, 32> keyBytes(key.items);
    openKeystoreKey(fields, dk, keyBytes);
    std::array<std::uint8_t, 20> account{};
    bool valid = accountOfKey(context, keyBytes, account);
    platform::secureWipe(key.data(), 32);
    if (!valid) {
        verdict.fault = true;
        verdict.line = name + ": its key is no valid secret (zero, or the group order n or more)";
        return verdict;
    }
    if (fields.address && account != *fields.address) {
        verdict.fault = true;
        verdict.line = name + ": its key's address is 0x" + addressHex(account) +
                       ", not its \"address\" field's";
        return verdict;
    }
    if (hasNamedAddress && account != named) {
        verdict.fault = true;
        verdict.line =
            name + ": its key's address is 0x" + addressHex(account) + ", not the one in its name";
        return verdict;
    }
    verdict.proven = true;
    return verdict;
}

// Files are checked a slice at a time, in parallel, and said in the order the folder gave them.
constexpr std::size_t kCheckSlice = 256;
// The workers a folder's check adds to one a core, for the reads it waits on.
constexpr unsigned kReadsOnTheirWay = 16;

}  // namespace

Error readKeystorePassword(const PasswordSource& source, bool twice, KeystorePassword& out) {
    return readPassword(source, twice, out);
}

std::string emptyPasswordRefusal() {
    return "an empty password would seal the keys with a password everyone knows: give one";
}

int runKeystoreCreate(const KeystoreCreate& options) {
    KeystorePassword password;
    Error error = readPassword(options.password, true, password);
    if (error) fatal("Failed to read the password: " + error.message);
    if (password.length == 0) {
        platform::writeStderr(usageErrorText(emptyPasswordRefusal()));
        return kUsageStatus;
    }
    requireDirectory(options.directory, "Failed to store keystores");
    ExpectedAccounts accounts;
    if (options.phrase) accounts = phraseKeysOrEnd(*options.phrase, options.first);
    // From here an interrupt undoes the batch (or, during a vanity search, ends the search).
    platform::deferInterrupts();

    // A vanity batch's keys come from the search first, held in a secret buffer of the count's
    // size until they are sealed; an interrupt during the search ends it, and what it found is
    // sealed all the same.
    std::size_t count = static_cast<std::size_t>(options.count);
    SecretBuffer<std::uint8_t> found;
    VanityOutcome outcome;
    int taken = 0;
    if (options.vanity) {
        found = SecretBuffer<std::uint8_t>(count * 32);
        if (!found.ok(count * 32)) fatal("Failed to store keystores: out of memory");
        VanitySearch search;
        search.patterns = &*options.vanity;
        search.count = count;
        search.stop = [&] {
            if (taken == 0) taken = platform::takeInterrupt();
            return taken != 0;
        };
        std::size_t held = 0;
        Error searched = searchVanity(
            search,
            [&](std::span<const WalletText> chunk) -> Error {
                for (const WalletText& wallet : chunk) {
                    if (held == count) break;
                    if (!privateKeyFromText({wallet.privateKey, kPrivateKeyTextLength},
                                            found.data() + 32 * held)) {
                        return makeError("a found key is not in its stored form");
                    }
                    ++held;
                }
                return noError();
            },
            outcome);
        if (taken == 0) taken = platform::takeInterrupt();
        if (searched) fatal("Failed to create subwallets: " + searched.message);
        count = held;
        // What was found is sealed whole: an interrupt from here waits for the end.
        platform::holdInterrupts();
    }
    KeystoreKeySource keys = [&](unsigned, const secp256k1_context* context, std::size_t first,
                                 std::span<std::uint8_t> out) -> Error {
        for (std::size_t i = 0; i * 32 < out.size(); ++i) {
            std::uint8_t* key = out.data() + 32 * i;
            if (options.vanity) {
                platform::secureCopy(key, found.data() + 32 * (first + i), 32);
                continue;
            }
            if (!accounts.keyOf) {
                if (Error drawn = drawPrivateKey(context, key)) return drawn;
                continue;
            }
            std::uint32_t account = accounts.first + static_cast<std::uint32_t>(first + i);
            if (!accounts.keyOf(context, account, key)) {
                return makeError("account " + std::to_string(account) +
                                 " of the recovery phrase has no private key");
            }
        }
        return noError();
    };
    KeystoreBatchResult result =
        writeKeystoreBatch(options.directory, options.directory, count, password,
                           options.kdf == KeystoreKdf::Light ? lightScrypt() : standardScrypt(),
                           keys, [](std::string_view text) { platform::writeStderr(text); });
    if (!result.stopped.empty()) platform::writeStderr(result.stopped + "\n");
    if (result.interrupted || platform::interruptPending()) {
        if (!result.error) platform::endByInterrupt();
    }
    if (result.error) {
        if (platform::interruptPending()) platform::endByInterrupt();
        if (taken != 0) {
            platform::writeStderr(fatalLine(
                platform::localTimestamp(),
                "Failed to store keystores in " + options.directory + ": " + result.error.message));
            platform::endByTakenInterrupt(taken);
        }
        fatal("Failed to store keystores in " + options.directory + ": " + result.error.message);
    }
    if (options.vanity) {
        // One that came while the keystores were written ends the program after the line.
        if (taken == 0) taken = platform::takeInterrupt();
        double rate =
            outcome.seconds > 0 ? static_cast<double>(outcome.tried) / outcome.seconds : 0;
        std::string line = outcome.stopped ? std::to_string(count) + " of " +
                                                 std::to_string(options.count) + " keystores"
                                           : std::to_string(count) + " keystores";
        line += " matching " + shownPatterns(*options.vanity) + " stored in " + options.directory +
                " (" + result.kdf + ", one key derivation for the batch; " +
                groupedDigits(outcome.tried) + " addresses tried, " + rateWords(rate) +
                " a second)";
        if (outcome.stopped) line += "; the search was interrupted";
        platform::writeStdout(line + "\n");
        if (taken != 0) platform::endByTakenInterrupt(taken);
        platform::resumeInterrupts();
        return 0;
    }
    std::string line = std::to_string(options.count) + " keystores stored in " + options.directory +
                       " (" + result.kdf + ", one key derivation for the batch)\n";
    platform::writeStdout(line);
    platform::resumeInterrupts();
    return 0;
}

int runKeystoreCheck(const std::string& path, const PasswordSource& passwordSource) {
    platform::FileStatus status;
    Error error = platform::fileStatus(path, status);
    if (error || !status.exists) {
        platform::writeStderr(fatalLine(platform::localTimestamp(),
                                        "Failed to check keystores: " + path + ": " +
                                            (error ? error.message : "no such file or directory")));
        return kCheckUnreadable;
    }
    KeystorePassword password;
    bool withPassword = passwordSource.file || passwordSource.ask;
    if (withPassword) {
        error = readPassword(passwordSource, false, password);
        if (error) {
            platform::writeStderr(fatalLine(platform::localTimestamp(),
                                            "Failed to read the password: " + error.message));
            return kCheckUnreadable;
        }
    }
    if ((error = startSodium())) {
        platform::writeStderr(fatalLine(platform::localTimestamp(), error.message));
        return 1;
    }
    std::unique_ptr<Derivations> derivations;
    if (withPassword) derivations = std::make_unique<Derivations>(password.bytes());

    // A folder's files that are not in memory come from the disk, a small read each, and a worker
    // waits for each: more workers than cores keep that many reads on their way while the cores
    // work (on a folder read cold, a third quicker on two cores; nothing lost on one in memory).
    unsigned workers = hardwareWorkers() + (status.directory ? kReadsOnTheirWay : 0);
    std::vector<CurveContext> contexts;
    for (unsigned i = 0; i < workers; ++i) {
        CurveContextResult made = newCurveContext();
        if (made.error) {
            platform::writeStderr(fatalLine(platform::localTimestamp(), made.error.message));
            return 1;
        }
        contexts.push_back(std::move(made.context));
    }
    std::vector<WorkerDerivation> lastDerivations(workers);
    // The folder with its separator: a file's path is this and its name.
    const std::string folderPrefix = status.directory ? platform::joinPath(path, "") : path;
    std::vector<SecretBuffer<std::uint8_t>> keyBuffers;
    for (unsigned i = 0; i < workers; ++i) {
        keyBuffers.emplace_back(32);
        if (!keyBuffers.back().ok(32)) {
            platform::writeStderr(fatalLine(platform::localTimestamp(), "out of memory"));
            return 1;
        }
    }

    std::uint64_t keystores = 0, faults = 0, unopened = 0, proven = 0, passed = 0;
    bool unreadable = false;
    std::string failure;
    // Names of files the password does not open, told once the whole folder is seen: when it
    // opens none of them, one line says so instead of a line for each.
    std::vector<std::string> unopenedLines;

    // The folder's names are read on this thread a slice at a time while the workers check the
    // slices before, and said in the order the folder gave them.
    platform::NameWalk walk;
    if (status.directory) {
        if ((error = platform::openNameWalk(path, walk))) {
            platform::writeStderr(
                fatalLine(platform::localTimestamp(),
                          "Failed to check keystores: read folder " + path + ": " + error.message));
            return kCheckUnreadable;
        }
    }
    Error walkError;
    std::string pending;
    bool pendingPlain = false, hasPending = false, singleTaken = false;
    auto fetch = [&]() {
        if (hasPending) return true;
        if (!status.directory) {
            if (singleTaken) return false;
            singleTaken = true;
            pending = platform::baseName(path);
            return hasPending = true;
        }
        if (walkError) return false;
        return hasPending = platform::nextName(walk, pending, pendingPlain, walkError);
    };
    ChunkPipeline pipeline;
    pipeline.chunks = std::numeric_limits<std::size_t>::max();
    pipeline.slots = slotsFor(workers);
    std::vector<std::vector<std::string>> slotNames(pipeline.slots);
    std::vector<std::vector<char>> slotPlain(pipeline.slots);  // the listing's word, name by name
    std::vector<std::vector<FileVerdict>> slotVerdicts(pipeline.slots);
    pipeline.more = [&](std::size_t) { return fetch(); };
    pipeline.prepare = [&](std::size_t, std::size_t slot) -> Error {
        std::vector<std::string>& names = slotNames[slot];
        names.clear();
        slotPlain[slot].clear();
        while (names.size() < kCheckSlice && fetch()) {
            names.push_back(std::move(pending));
            slotPlain[slot].push_back(pendingPlain ? 1 : 0);
            hasPending = false;
        }
        return noError();
    };
    pipeline.work = [&](unsigned worker, std::size_t, std::size_t slot) -> Error {
        const std::vector<std::string>& names = slotNames[slot];
        std::vector<FileVerdict>& verdicts = slotVerdicts[slot];
        verdicts.assign(names.size(), FileVerdict{});
        std::string& file = lastDerivations[worker].path;
        for (std::size_t i = 0; i < names.size(); ++i) {
            file.assign(status.directory ? folderPrefix : path);
            if (status.directory) file += names[i];
            verdicts[i] = checkOne(file, names[i], status.directory, slotPlain[slot][i] != 0,
                                   derivations.get(), &lastDerivations[worker],
                                   contexts[worker].get(), &keyBuffers[worker]);
        }
        return noError();
    };
    pipeline.finish = [&](std::size_t, std::size_t slot) -> Error {
        std::string text;
        for (const FileVerdict& verdict : slotVerdicts[slot]) {
            if (verdict.failed && failure.empty()) failure = verdict.failure;
            unreadable = unreadable || verdict.unreadable;
            if (verdict.keystore) ++keystores;
            if (!verdict.keystore && !verdict.unreadable && !verdict.skipped) ++passed;
            if (verdict.fault || verdict.unreadable) ++faults;
            if (verdict.unopened) {
                ++unopened;
                if (unopenedLines.size() < 1000) unopenedLines.push_back(verdict.line);
            }
            if (verdict.proven) ++proven;
            if (!verdict.line.empty() && !verdict.unopened) text += verdict.line + "\n";
        }
        platform::writeStdout(text);
        return noError();
    };
    if (Error ran = runChunks(pipeline, workers)) failure = ran.message;
    if (walkError) {
        platform::writeStderr(
            fatalLine(platform::localTimestamp(),
                      "Failed to check keystores: read folder " + path + ": " + walkError.message));
        return kCheckUnreadable;
    }
    if (!failure.empty()) {
        platform::writeStderr(
            fatalLine(platform::localTimestamp(), "Failed to check keystores: " + failure));
        return 1;
    }
    std::string text;
    bool opensNone = withPassword && unopened > 0 && proven == 0 && unopened == keystores - faults;
    if (opensNone) {
        text += "the password opens none of the " + std::to_string(unopened) + " keystores in " +
                path + "\n";
    } else {
        for (const std::string& line : unopenedLines) text += line + "\n";
        if (unopened > unopenedLines.size()) {
            text += "... and " + std::to_string(unopened - unopenedLines.size()) +
                    " more the password does not open\n";
        }
    }
    std::uint64_t bad = faults + unopened;
    if (keystores == 0) {
        text += "no keystore in " + path + "\n";
    } else if (!withPassword) {
        text += std::to_string(keystores - faults) + " of " + std::to_string(keystores) +
                " keystores in " + path +
                " have the keystore form; their keys were not proven (give --password-file F or "
                "--password)\n";
    } else if (bad == 0) {
        text += std::to_string(proven) + " keystores proven in " + path + " (" +
                derivations->described() + ", " + std::to_string(derivations->count()) +
                (derivations->count() == 1 ? " key derivation)\n" : " key derivations)\n");
    } else {
        text += std::to_string(bad) + " of " + std::to_string(keystores) + " keystores in " + path +
                " failed the check\n";
    }
    if (passed > 0) {
        text += std::to_string(passed) + (passed == 1 ? " file that is" : " files that are") +
                " no keystore passed over\n";
    }
    platform::writeStdout(text);
    if (unreadable) return kCheckUnreadable;
    if (bad > 0 || keystores == 0) return kCheckFault;
    return 0;
}

bool recoverKeystoresIn(const std::string& directory) {
    if (!keystoreBatchLeftovers(directory)) return false;
    platform::deferInterrupts();
    KeystoreRecoveryResult result = recoverKeystoreBatch(
        directory, directory, [](std::string_view text) { platform::writeStderr(text); });
    if (result.error) {
        if (platform::interruptPending()) platform::endByInterrupt();
        fatal("Failed to recover the keystores in " + directory + ": " + result.error.message);
    }
    platform::writeStdout(result.said + "\n");
    platform::resumeInterrupts();
    return true;
}
