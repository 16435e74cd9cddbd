#include "phrase_file.h"

#include <sodium/utils.h>

#include <functional>

#include "files.h"
#include "hmac.h"
#include "platform.h"
#include "secret.h"

namespace {

using ReadSome = std::function<platform::ReadCount(std::span<char>)>;

bool isAsciiWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads everything `readSome` gives into `text` (kPhraseFileLimit + 1 bytes, secret), its length
// in `size`: beyond the limit only white space is taken, and passed over. `shown` names the source.
Error readLimited(const ReadSome& readSome, const std::string& shown, SecretBuffer<char>& text,
                  std::size_t& size) {
    size = 0;
    text = SecretBuffer<char>(kPhraseFileLimit);
    if (!text.ok(kPhraseFileLimit)) return makeError("out of memory");
    std::size_t total = 0;
    char rest[512];
    Error error;
    for (;;) {
        bool full = size == text.size();
        std::span<char> into =
            full ? std::span<char>(rest) : std::span<char>(text.data() + size, text.size() - size);
        platform::ReadCount got = readSome(into);
        if (got.error) {
            error = wrapError("read " + shown, got.error);
            break;
        }
        if (got.count == 0) break;
        total += got.count;
        if (!full) {
            size += got.count;
            continue;
        }
        bool blank = true;
        for (std::size_t i = 0; i < got.count; ++i) blank = blank && isAsciiWhiteSpace(rest[i]);
        if (!blank || total > kPhraseInputLimit) {
            error = makeError(shown + " holds more than " + std::to_string(kPhraseFileLimit) +
                              " bytes before its white space ends, too much for a recovery phrase");
            break;
        }
    }
    platform::secureWipe(rest, sizeof rest);
    return error;
}

// Opens a phrase or passphrase file of the user's alone and reads it as readLimited does.
Error readPrivateFile(const std::string& path, const std::string& shown, SecretBuffer<char>& text,
                      std::size_t& size) {
    Error error = startSodium();
    if (error) return error;
    platform::File file;
    error = platform::openFile(path, platform::OpenMode::Read, 0, file);
    if (error) return fileError("open", shown, error);
    error = phraseFileAdvice(path, shown);
    if (!error) {
        error = readLimited([&](std::span<char> out) { return platform::readSome(file, out); },
                            shown, text, size);
    }
    (void)platform::closeFile(file);
    return error;
}

// Writes and flushes the whole phrase; the first error, in the file functions' form.
Error writeAndSync(const platform::File& file, const std::string& shown, std::string_view text) {
    Error error = platform::writeAll(file, text);
    if (error) return fileError("write", shown, error);
    error = platform::syncFile(file);
    if (error) return fileError("sync", shown, error);
    return noError();
}

// Closes `file`; `error` if there was one already, else the close's own.
Error closeAfter(platform::File& file, const std::string& shown, Error error) {
    Error closeError = platform::closeFile(file);
    if (!error && closeError) error = fileError("close", shown, closeError);
    return error;
}

std::string alreadyThere(const std::string& shown) {
    return shown + " already exists, and is left as it is; name a file that is not there yet";
}

// What a naming that failed says: in the user's terms where something had the name already.
Error namingError(const Error& error, bool taken, const std::string& shown) {
    if (taken) return makeError(alreadyThere(shown));
    return error ? fileError("name", shown, error) : noError();
}

// The last moment an interrupt undoes the command: from the naming on, it is done.
Error interruptedBeforeTheName() {
    return platform::interruptPending() ? makeError("the phrase was not written") : noError();
}

// The phrase in a file that has no name until it is whole: a process killed on the way leaves
// nothing behind. `written` is false, with nothing done, where the system has no such files.
Error writeUnnamed(const std::string& path, const std::string& shown, std::string_view text,
                   bool& written) {
    written = false;
    const std::string beside = "a new file beside " + shown;
    platform::File file;
    bool made = false;
    Error error = platform::openUnnamedFile(path, kPhraseFileMode, file, made);
    if (error) return fileError("open", beside, error);
    if (!made) return noError();
    error = writeAndSync(file, beside, text);
    if (!error) error = interruptedBeforeTheName();
    bool taken = false, named = true;
    if (!error) {
        error = platform::nameUnnamedFile(file, path, taken, named);
        error = namingError(error, taken, shown);
    }
    bool placed = named && !error;
    error = closeAfter(file, beside, error);
    // A close that fails says the file may not hold what was written: the name goes again, as it
    // would never have come for a file that failed before it had one.
    if (placed && error) (void)platform::removeFile(path);
    written = named;
    return named ? error : noError();
}

// The same where files have no unnamed form: a hidden name first, then the one asked for.
Error writeNamed(const std::string& path, const std::string& shown, std::string_view text) {
    const std::string beside = "a new file beside " + shown;
    std::string temporary = temporaryNameFor(path);
    platform::File file;
    Error error =
        platform::openFile(temporary, platform::OpenMode::CreateNew, kPhraseFileMode, file);
    if (error) return fileError("open", beside, error);
    error = closeAfter(file, beside, writeAndSync(file, beside, text));
    if (!error) error = interruptedBeforeTheName();
    bool taken = false;
    if (!error) {
        error = platform::placeNewFile(temporary, path, taken);
        error = namingError(error, taken, shown);
    }
    if (error) (void)platform::removeFile(temporary);
    return error;
}

}  // namespace

Error writeNewPhraseFile(const std::string& path, const std::string& shown, std::size_t words,
                         RecoveryPhrase& made) {
    Error error = startSodium();
    if (error) return error;
    // Asked before anything is drawn, for a message in the user's terms; the name is given below
    // only where nothing has it, whatever appears there meanwhile.
    if (platform::isLink(path) || platform::pathExists(path)) return makeError(alreadyThere(shown));

    const std::size_t entropySize = words * 4 / 3;
    SecretBuffer<std::uint8_t> entropy(entropySize);
    if (!entropy.ok(entropySize)) return makeError("out of memory");
    error = platform::secureRandom(entropy.items);
    if (error) return wrapError("failed to generate the recovery phrase", error);
    if (!phraseOfEntropy(entropy.items, made)) {
        return makeError(std::to_string(words) + " words is no length of a recovery phrase");
    }
    made.text[made.length] = '\n';

    std::string_view text(made.text, made.length + 1);
    bool written = false;
    error = writeUnnamed(path, shown, text, written);
    if (!error && !written) error = writeNamed(path, shown, text);
    made.text[made.length] = '\0';
    if (error) return error;
    std::string directory = platform::directoryOf(path);
    error = platform::syncDirectory(directory);
    if (error) {
        return wrapError("the phrase is in " + shown + ", but its name may not survive a crash",
                         fileError("sync", directory, error));
    }
    return noError();
}

Error readPhraseFile(const std::string& path, const std::string& shown, RecoveryPhrase& out) {
    SecretBuffer<char> text;
    std::size_t size = 0;
    Error error = readPrivateFile(path, shown, text, size);
    if (error) return error;
    error = readRecoveryPhrase({text.data(), size}, out);
    if (error) return wrapError(shown, error);
    return noError();
}

Error readPhraseInput(RecoveryPhrase& out) {
    Error error = startSodium();
    if (error) return error;
    SecretBuffer<char> text;
    std::size_t size = 0;
    if (platform::stdinIsTerminal()) {
        text = SecretBuffer<char>(kPhraseFileLimit);
        if (!text.ok(kPhraseFileLimit)) return makeError("out of memory");
        error = platform::readHiddenLine("Recovery phrase: ", text.items, size);
    } else {
        error = readLimited([](std::span<char> into) { return platform::readStdin(into); },
                            "standard input", text, size);
    }
    if (error) return error;
    error = readRecoveryPhrase({text.data(), size}, out);
    if (error) return wrapError("the recovery phrase on standard input", error);
    return noError();
}

Error readPassphraseFile(const std::string& path, const std::string& shown, SecretBuffer<char>& out,
                         std::size_t& length) {
    length = 0;
    Error error = readPrivateFile(path, shown, out, length);
    if (error) return error;
    std::string_view text(out.data(), length);
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    if (end > 0 && text[end - 1] == '\r') --end;
    // The rest, other lines included, is wiped.
    platform::secureWipe(out.data() + end, out.size() - end);
    length = end;
    return noError();
}

Error askPassphrase(bool twice, SecretBuffer<char>& out, std::size_t& length) {
    length = 0;
    if (!platform::stdinIsTerminal()) {
        return makeError(
            "--passphrase asks for it on a terminal, and standard input is none; "
            "give --passphrase-file FILE");
    }
    out = SecretBuffer<char>(kPassphraseLimit);
    if (!out.ok(kPassphraseLimit)) return makeError("out of memory");
    Error error = platform::readHiddenLine("Passphrase: ", out.items, length);
    if (error || !twice) return error;
    SecretBuffer<char> again(kPassphraseLimit);
    if (!again.ok(kPassphraseLimit)) return makeError("out of memory");
    std::size_t againLength = 0;
    error = platform::readHiddenLine("Passphrase again: ", again.items, againLength);
    if (!error && (againLength != length || sodium_memcmp(out.data(), again.data(), length) != 0)) {
        error = makeError("the two passphrases typed differ; nothing was written");
    }
    if (error) {
        platform::secureWipe(out.data(), out.size());
        length = 0;
    }
    return error;
}

Error phraseFileAdvice(const std::string& path, const std::string& shown) {
    platform::Exposure exposure = platform::exposureOf(path);
    if (exposure == platform::Exposure::Private) return noError();
    const std::string copy =
        "copy it into a new file of your own that only you can read, or type "
        "the phrase with --mnemonic -";
    if (exposure == platform::Exposure::OwnedByAnother) {
        return makeError(shown + " belongs to another user, who can change it; " + copy);
    }
    std::uint32_t mode = 0;
    (void)platform::permissionBits(path, mode);
    std::string what = (mode & 044) ? " can be read by other users"
                       : (mode & 022)
                           ? " can be changed by other users"
                           : " lets other users at it (permissions " + std::string(1, '0') +
                                 std::to_string((mode >> 6) & 7) + std::to_string((mode >> 3) & 7) +
                                 std::to_string(mode & 7) + ")";
    if (!platform::ownedByUser(path)) {
        return makeError(shown + what + ", and only its owner can change that; " + copy);
    }
    std::string command = "chmod 600 " + (shown == path ? platform::quoteForShell(path) : shown);
    return makeError(shown + what + "; run: " + command +
                     " (where that cannot work, as on a FAT memory stick, " + copy + ")");
}
