// BIP-32 hierarchical deterministic keys, derived privately: the master node of a seed, the child
// of a node, and the normal children of one node in bulk. No serialized extended key (xprv, xpub)
// is ever read or written, so none of their encodings' checks arise here.
#pragma once

#include <secp256k1.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "error.h"
#include "hmac.h"

// Child indices from here on are hardened: derived from the parent's private key, not its public
// key.
inline constexpr std::uint32_t kHardened = 0x80000000u;
inline constexpr std::size_t kCompressedPublicKeySize = 33;

// A node of the tree: its private key k and chain code c. Plain bytes, for a SecretBuffer.
struct ExtendedKey {
    std::uint8_t key[32];
    std::uint8_t chainCode[32];
};

// The master node of `seed`: the left half of HMAC-SHA512 keyed "Bitcoin seed" the key, the right
// half the chain code. An error, with `out` wiped, when the left half is no valid secret (zero, or
// the group order n or more: one seed in 2^127). libsodium must be started.
[[nodiscard]] Error masterKeyOfSeed(std::span<const std::uint8_t> seed, ExtendedKey& out);

// Child `index` of `parent` (CKDpriv): I = HMAC-SHA512(c, 0x00 || k || index) for a hardened index,
// HMAC-SHA512(c, serP(k * G) || index) for a normal one, all 32 bytes of k and all 33 of the public
// key whatever their leading zeros; the child's key is k + IL mod n and its chain code IR. An
// error, with `out` wiped, for an invalid child (IL >= n, or a zero key: once in 2^127), which
// BIP-32 would skip and this leaves to the caller, and for a parent whose key is no valid secret.
// The context computes the public key of a normal child's parent. libsodium must be started.
[[nodiscard]] Error childKey(const secp256k1_context* context, const ExtendedKey& parent,
                             std::uint32_t index, ExtendedKey& out);

// The node that `path` (child indices, from `node` down) leads to, as childKey derives each step.
[[nodiscard]] Error descend(const secp256k1_context* context, const ExtendedKey& node,
                            std::span<const std::uint32_t> path, ExtendedKey& out);

// The public key of the secret `key`, compressed as BIP-32 serializes it (serP); false for a key
// that is no valid secret.
[[nodiscard]] bool compressedPublicKey(const secp256k1_context* context, const std::uint8_t* key,
                                       std::uint8_t* out);

// One node made ready for its normal children in bulk: its public key computed once and its chain
// code absorbed into the HMAC once, so that a child costs one HMAC-SHA512 of 37 bytes from a copy
// of that state and one addition mod n. Plain bytes, for a SecretBuffer.
struct NormalChildren {
    std::uint8_t parentKey[32];
    std::uint8_t parentPublicKey[kCompressedPublicKeySize];
    KeyedHmacSha512 hmac;
};

// Makes `parent` ready for its normal children; an error for a parent whose key is no valid secret.
[[nodiscard]] Error prepareNormalChildren(const secp256k1_context* context,
                                          const ExtendedKey& parent, NormalChildren& out);

// The private key of normal child `index` (below kHardened) of a prepared parent: what childKey
// gives, without its chain code. `parent` is only read, so workers share it. An error, with `key`
// wiped, for an invalid child.
[[nodiscard]] Error normalChildKey(const secp256k1_context* context, const NormalChildren& parent,
                                   std::uint32_t index, std::uint8_t* key);

namespace hd_keys::testing {

enum class Step { Master, Child };

// Called with the left half (IL, 32 bytes) of each derivation's HMAC output before it is used, and
// the child's index (0 for the master); it may change it, to make a step invalid as no real seed
// can. nullptr puts the real derivation back. Gives the hook that was in place. It may be called
// from several threads at once.
using LeftHalfHook = void (*)(Step step, std::uint32_t index, std::uint8_t* leftHalf);
LeftHalfHook replaceLeftHalfHook(LeftHalfHook hook);

}  // namespace hd_keys::testing
