#include "phrase_file.h"

#include "files.h"
#include "hmac.h"
#include "platform.h"
#include "secret.h"

namespace {

// Writes and flushes the whole phrase, then closes the file; the first error, in the file
// functions' form.
Error writeAndClose(platform::File& file, const std::string& path, std::string_view text) {
    Error error = platform::writeAll(file, text);
    if (error) error = fileError("write", path, error);
    if (!error) {
        error = platform::syncFile(file);
        if (error) error = fileError("sync", path, error);
    }
    Error closeError = platform::closeFile(file);
    if (!error && closeError) error = fileError("close", path, closeError);
    return error;
}

}  // namespace

Error writeNewPhraseFile(const std::string& path, std::size_t words) {
    Error error = startSodium();
    if (error) return error;
    // Asked before anything is drawn, for a message in the user's terms; the exclusive create below
    // still refuses whatever appears there meanwhile.
    platform::FileStatus status;
    error = platform::fileStatus(path, status);
    if (error) return fileError("stat", path, error);
    if (status.exists) {
        return makeError(path +
                         " already exists, and is left as it is; name a file that is not "
                         "there yet");
    }

    const std::size_t entropySize = words * 4 / 3;
    SecretBuffer<std::uint8_t> entropy(entropySize);
    SecretBuffer<RecoveryPhrase> phrase(1);
    if (!entropy.ok(entropySize) || !phrase.ok(1)) return makeError("out of memory");
    error = platform::secureRandom(entropy.items);
    if (error) return wrapError("failed to generate the recovery phrase", error);
    if (!phraseOfEntropy(entropy.items, phrase[0])) {
        return makeError(std::to_string(words) + " words is no length of a recovery phrase");
    }
    RecoveryPhrase& made = phrase[0];
    made.text[made.length] = '\n';

    platform::File file;
    error = platform::openFile(path, platform::OpenMode::CreateNew, kPhraseFileMode, file);
    if (error) return fileError("open", path, error);
    error = writeAndClose(file, path, {made.text, made.length + 1});
    if (!error) {
        std::string directory = platform::directoryOf(path);
        error = platform::syncDirectory(directory);
        if (error) error = fileError("sync", directory, error);
    }
    // Nothing half written is left behind; the file is this call's own, made new above.
    if (error) (void)platform::removeFile(path);
    return error;
}

Error readPhraseFile(const std::string& path, RecoveryPhrase& out) {
    Error error = startSodium();
    if (error) return error;
    platform::File file;
    error = platform::openFile(path, platform::OpenMode::Read, 0, file);
    if (error) return fileError("open", path, error);
    // Read to one byte past the limit, to tell a file that is too large.
    SecretBuffer<char> text(kPhraseFileLimit + 1);
    std::size_t size = 0;
    error = checkOwnerOnly(path, path);
    if (!error && !text.ok(kPhraseFileLimit + 1)) error = makeError("out of memory");
    while (!error && size < text.size()) {
        platform::ReadCount got =
            platform::readSome(file, {text.data() + size, text.size() - size});
        if (got.error) error = fileError("read", path, got.error);
        if (got.count == 0) break;
        size += got.count;
    }
    (void)platform::closeFile(file);
    if (error) return error;
    if (size > kPhraseFileLimit) {
        return makeError(path + " is larger than " + std::to_string(kPhraseFileLimit) +
                         " bytes, too large for a recovery phrase");
    }
    error = readRecoveryPhrase({text.data(), size}, out);
    if (error) return wrapError(path, error);
    return noError();
}
