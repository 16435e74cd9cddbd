#include "digest.h"

#include <sodium.h>

#include <mutex>

namespace {

// libsodium picks its fastest implementations once; before that it runs the portable ones, which
// give the same digests (so a failure here costs speed only).
void startSodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        int ready = sodium_init();
        (void)ready;
    });
}

// BLAKE2b's compression leaves the last block it took, word for word, in its frame on the stack
// and in the vector registers, and what it takes is often key text: the stack it used is cleared
// once it returns, from a frame that starts where its caller's did, and so are the registers.
constexpr std::size_t kStackItUses = 4096;

[[gnu::noinline]] void clearStackBelow() {
    unsigned char scratch[kStackItUses];
    platform::secureWipe(scratch, sizeof scratch);
    platform::wipeVectorRegisters();
}

crypto_generichash_blake2b_state* stateOf(const SecretBuffer<std::uint8_t>& buffer) {
    return reinterpret_cast<crypto_generichash_blake2b_state*>(buffer.data());
}

}  // namespace

ContentDigest::ContentDigest() : state(sizeof(crypto_generichash_blake2b_state)) {}

bool ContentDigest::ok() const { return state.ok(sizeof(crypto_generichash_blake2b_state)); }

void ContentDigest::add(std::string_view piece) {
    if (!started) {
        startSodium();
        crypto_generichash_blake2b_init(stateOf(state), nullptr, 0, kDigestSize);
        started = true;
    }
    crypto_generichash_blake2b_update(
        stateOf(state), reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    clearStackBelow();
}

Digest ContentDigest::finish() {
    add({});
    Digest digest;
    crypto_generichash_blake2b_final(stateOf(state), digest.data(), digest.size());
    clearStackBelow();
    platform::secureWipe(state.data(), state.size());
    started = false;
    return digest;
}

std::string digestText(const Digest& digest) {
    constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

bool parseDigest(std::string_view text, Digest& out) {
    if (text.size() != 2 * kDigestSize) return false;
    auto value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < kDigestSize; ++i) {
        int high = value(text[2 * i]), low = value(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}
