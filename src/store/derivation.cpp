#include "derivation.h"

#include <cstring>
#include <limits>
#include <vector>

#include "ethereum.h"
#include "secret.h"
#include "workers.h"

namespace {

// Lines per chunk of the worker pool.
constexpr std::size_t kChunkLines = 1024;
constexpr std::size_t kReadBufferSize = 256 * 1024;

// A key line is kept only as far as a private key reaches: a longer one is no key either way.
using KeyLine = StoredLine<kPrivateKeyTextLength>;

// The secret of a stored key line, or false (with `secret` wiped) when the line is no private key.
bool secretOf(const KeyLine& line, std::uint8_t* secret) {
    if (line.length != kPrivateKeyTextLength || !privateKeyFromText(line.view(), secret)) {
        return false;
    }
    if (isValidSecret(secret)) return true;
    platform::secureWipe(secret, 32);
    return false;
}

Error notAKey(std::uint64_t line) {
    return makeError("line " + std::to_string(line) + " is not a private key");
}

}  // namespace

Error deriveAddressLines(const ReadSource& keys, const TextSink& sink, unsigned workers) {
    if (workers == 0) workers = hardwareWorkers();
    std::size_t slotCount = slotsFor(workers);
    constexpr std::size_t kLineBytes = kAddressTextLength + 1;

    SecretBuffer<char> readBuffer(kReadBufferSize);
    SecretBuffer<KeyLine> keyLines(slotCount * kChunkLines);
    if (!readBuffer.ok(kReadBufferSize) || !keyLines.ok(slotCount * kChunkLines)) {
        return makeError("out of memory");
    }
    std::vector<char> addressText(slotCount * kChunkLines * kLineBytes);
    struct Slot {
        std::uint64_t firstLine = 0;
        std::size_t lines = 0;
    };
    std::vector<Slot> slots(slotCount);
    std::vector<CurveContext> contexts(workers);
    LineReader reader{keys, readBuffer.items};
    bool ended = false;
    bool loneLineFeed = false;

    ChunkPipeline pipeline;
    pipeline.chunks = std::numeric_limits<std::size_t>::max();
    pipeline.slots = slotCount;
    pipeline.more = [&](std::size_t) { return !ended; };
    pipeline.prepare = [&](std::size_t, std::size_t index) {
        Slot& slot = slots[index];
        slot.firstLine = reader.lines + 1;
        slot.lines = 0;
        for (bool got = true; got && slot.lines < kChunkLines;) {
            Error error = reader.next(keyLines[index * kChunkLines + slot.lines], got);
            if (error) return error;
            if (got) ++slot.lines;
        }
        Error error = reader.atEnd(ended);
        // A lone line feed is an empty file that an editor saved: no keys.
        if (ended && reader.lines == 1 && slot.lines == 1 &&
            keyLines[index * kChunkLines].length == 0) {
            slot.lines = 0;
            loneLineFeed = true;
        }
        return error;
    };
    pipeline.work = [&](unsigned worker, std::size_t, std::size_t index) {
        if (!contexts[worker]) {
            CurveContextResult made = newCurveContext();
            if (made.error) return made.error;
            contexts[worker] = std::move(made.context);
        }
        const Slot& slot = slots[index];
        char* out = addressText.data() + index * kChunkLines * kLineBytes;
        Error error;
        for (std::size_t i = 0; i < slot.lines && !error; ++i) {
            std::uint8_t secret[32];
            if (!secretOf(keyLines[index * kChunkLines + i], secret) ||
                !deriveAddressText(contexts[worker].get(), secret, out + i * kLineBytes)) {
                error = notAKey(slot.firstLine + i);
            }
            platform::secureWipe(secret, sizeof secret);
            out[i * kLineBytes + kAddressTextLength] = '\n';
        }
        platform::secureWipe(&keyLines[index * kChunkLines], slot.lines * sizeof(KeyLine));
        return error;
    };
    pipeline.finish = [&](std::size_t, std::size_t index) {
        const Slot& slot = slots[index];
        if (slot.lines == 0) return noError();
        return sink(
            {addressText.data() + index * kChunkLines * kLineBytes, slot.lines * kLineBytes});
    };
    Error error = runChunks(pipeline, workers);
    // Whatever stopped the pool, no key line stays behind in a slot.
    platform::secureWipe(keyLines.data(), keyLines.size() * sizeof(KeyLine));
    if (error) return error;
    // No keys: an empty batch, which a backup holds as one empty line.
    return reader.lines == 0 || loneLineFeed ? sink("\n") : noError();
}
