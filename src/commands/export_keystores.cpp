#include "export_keystores.h"

#include <sodium/utils.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "ethereum.h"
#include "hmac.h"
#include "secret.h"

namespace {

export_keystores::testing::BetweenPasses betweenPasses = nullptr;

constexpr std::size_t kReadSize = 64 * 1024;
// A stored key line: 64 digits and its line feed (the pair's last may lack it).
constexpr std::size_t kKeyLine = kPrivateKeyTextLength + 1;
// Where recent requests began and ended: the keystore batch asks for its chunks in about the order
// of their numbers, so a request that comes a little early or late starts near a place kept here.
constexpr std::size_t kKeptPlaces = 64;

std::string changedMessage() {
    return "the private keys read again are not those proven (a file changed while it was "
           "exported); nothing was written";
}

// Where the next key is read from: file `file` of the export at byte `offset`, as wallet `index`
// (0-based, in the export's order). Empty lines (empty backed-up batches) may come first.
struct Place {
    std::size_t file = 0;
    std::uint64_t offset = 0;
    std::uint64_t index = 0;
};

struct State {
    KeystoreExport options;
    // The wallets proven, and the XOR of HMAC(key, number || private key) over them: a MAC of the
    // whole export under a key drawn for it, whatever order the keys are read again in.
    std::uint64_t count = 0;
    SecretBuffer<std::uint8_t> macKey{32};
    SecretBuffer<KeyedHmacSha512> keyed{1};
    SecretBuffer<std::uint8_t> proven{kHmacSha512Size};
    SecretBuffer<std::uint8_t> fed{kHmacSha512Size};
    SecretBuffer<std::uint8_t> digest{kHmacSha512Size};
    SecretBuffer<std::uint8_t> key{32};

    // The second reading, one request at a time.
    std::mutex mutex;
    SecretBuffer<char> buffer{kReadSize};
    std::size_t bufferFile = 0;
    std::uint64_t bufferStart = 0;
    std::size_t bufferLength = 0;
    bool buffered = false;
    Place at;
    std::array<Place, kKeptPlaces> kept{};
    std::size_t keptNext = 0;
    std::uint64_t served = 0;
    Error failed;

    [[nodiscard]] bool ok() const {
        return macKey.ok(32) && keyed.ok(1) && proven.ok(kHmacSha512Size) &&
               fed.ok(kHmacSha512Size) && digest.ok(kHmacSha512Size) && key.ok(32) &&
               buffer.ok(kReadSize);
    }

    void accumulate(std::uint64_t index, const std::uint8_t* secret, std::uint8_t* into) {
        std::uint8_t number[8];
        for (int b = 0; b < 8; ++b) number[b] = static_cast<std::uint8_t>(index >> (8 * b));
        hmacSha512(keyed[0], {std::span<const std::uint8_t>(number, 8), {secret, 32}},
                   std::span<std::uint8_t, kHmacSha512Size>(digest.items));
        for (std::size_t i = 0; i < kHmacSha512Size; ++i) into[i] ^= digest[i];
        platform::secureWipe(digest.data(), digest.size());
    }

    Error fill(std::size_t file, std::uint64_t offset) {
        buffered = false;
        const platform::File& source = *options.keyFiles[file];
        if (Error error = platform::seekFile(source, offset)) return wrapError("read again", error);
        std::size_t length = 0;
        while (length < buffer.size()) {
            platform::ReadCount got = platform::readSome(
                source, std::span<char>(buffer.data() + length, buffer.size() - length));
            if (got.error) return wrapError("read again", got.error);
            if (got.count == 0) break;
            length += got.count;
        }
        bufferFile = file;
        bufferStart = offset;
        bufferLength = length;
        buffered = true;
        return noError();
    }

    // The key at `at` into `out` (32 bytes), moving past it.
    Error next(std::uint8_t* out) {
        for (;;) {
            if (at.file >= options.keyFiles.size()) return makeError(changedMessage());
            if (!buffered || bufferFile != at.file || at.offset < bufferStart ||
                at.offset + kKeyLine > bufferStart + bufferLength) {
                if (Error error = fill(at.file, at.offset)) return error;
            }
            std::size_t available =
                static_cast<std::size_t>(bufferStart + bufferLength - at.offset);
            const char* line = buffer.data() + (at.offset - bufferStart);
            if (available == 0) {  // that file's end
                ++at.file;
                at.offset = 0;
                continue;
            }
            if (line[0] == '\n') {  // an empty batch of the backups
                ++at.offset;
                continue;
            }
            if (available < kPrivateKeyTextLength ||
                !privateKeyFromText({line, kPrivateKeyTextLength}, out) ||
                (available > kPrivateKeyTextLength && line[kPrivateKeyTextLength] != '\n')) {
                platform::secureWipe(out, 32);
                return makeError(changedMessage());
            }
            at.offset += std::min(available, kKeyLine);
            ++at.index;
            return noError();
        }
    }

    void keep() {
        kept[keptNext] = at;
        keptNext = (keptNext + 1) % kept.size();
    }

    // `at` moved to wallet `first`, from the nearest place before it that is known.
    Error seek(std::uint64_t first) {
        if (at.index == first) return noError();
        Place best;
        for (const Place& place : kept) {
            if (place.index <= first && place.index > best.index) best = place;
        }
        if (at.index <= first && at.index > best.index) best = at;
        at = best;
        while (at.index < first) {
            Error error = next(key.data());
            platform::secureWipe(key.data(), key.size());
            if (error) return error;
        }
        return noError();
    }

    Error serve(std::size_t first, std::span<std::uint8_t> keys) {
        std::lock_guard lock(mutex);
        if (failed) return failed;
        Error error = seek(first);
        if (!error) keep();
        std::size_t n = keys.size() / 32;
        for (std::size_t i = 0; !error && i < n; ++i) {
            error = next(keys.data() + 32 * i);
            if (!error) accumulate(first + i, keys.data() + 32 * i, fed.data());
        }
        if (!error) {
            keep();
            served += n;
            // Every key read again: they must be those proven, before any keystore has its name.
            if (served == count && sodium_memcmp(fed.data(), proven.data(), fed.size()) != 0) {
                error = makeError(changedMessage());
            }
        }
        if (error) failed = error;
        return error;
    }
};

}  // namespace

export_keystores::testing::BetweenPasses export_keystores::testing::replaceBetweenPasses(
    BetweenPasses hook) {
    return std::exchange(betweenPasses, hook);
}

Error openKeystoreSink(const KeystoreExport& options, ExportSink& out) {
    out = {};
    out.format = formatName(ExportFormat::Keystores);
    if (Error error = startSodium()) return error;
    auto state = std::make_shared<State>();
    if (!state->ok()) return makeError("out of memory");
    state->options = options;
    if (Error error = platform::secureRandom(state->macKey.items)) {
        return wrapError("failed to draw the export's digest key", error);
    }
    keyHmacSha512(state->macKey.items, state->keyed[0]);
    platform::secureWipe(state->macKey.data(), state->macKey.size());

    out.add = [state](const ExportedWallet& wallet) -> Error {
        if (!privateKeyFromText(wallet.key, state->key.data())) {
            return makeError("a proven key is not in its stored form");
        }
        state->accumulate(wallet.number - 1, state->key.data(), state->proven.data());
        platform::secureWipe(state->key.data(), state->key.size());
        state->count = wallet.number;
        return noError();
    };
    out.abandon = [state] { state->failed = makeError("abandoned"); };
    out.finish = [state]() -> Error {
        if (betweenPasses) betweenPasses();
        KeystoreKeySource keys = [state](unsigned, const secp256k1_context*, std::size_t first,
                                         std::span<std::uint8_t> out) {
            return state->serve(first, out);
        };
        const KeystoreExport& options = state->options;
        KeystoreBatchResult result = writeKeystoreBatch(
            options.directory, options.shown, static_cast<std::size_t>(state->count),
            *options.password, options.params, keys,
            [](std::string_view text) { platform::writeStderr(text); });
        if (!result.stopped.empty()) platform::writeStderr(result.stopped + "\n");
        if (result.error) return wrapError("keystores in " + options.shown, result.error);
        if (result.interrupted) return makeError("interrupted");
        return noError();
    };
    return noError();
}
