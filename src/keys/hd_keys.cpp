/*
 * Derives BIP-32 private keys by splitting HMAC-SHA512 output into a left half, which makes the
 * key, and a right half, which is the chain code. A seed gives the master node, descend repeats
 * childKey along a path, and prepareNormalChildren does the work that normalChildKey would
 * otherwise repeat for each index. Each derivation shows its left half to one process-wide test
 * hook before using it. Intermediate secrets are kept in local buffers and wiped before returning.
 */
#include "hd_keys.h"

#include <atomic>
#include <string>

#include "ethereum.h"
#include "platform.h"

namespace {

// Atomic because derivations on several threads may read it while a test replaces it.
std::atomic<hd_keys::testing::LeftHalfHook> leftHalfHook{nullptr};

void seeLeftHalf(hd_keys::testing::Step step, std::uint32_t index, std::uint8_t* leftHalf) {
    // Loaded once into a local, so the pointer tested is the pointer called even if the hook is
    // replaced in between.
    hd_keys::testing::LeftHalfHook hook = leftHalfHook.load(std::memory_order_acquire);
    if (hook) hook(step, index, leftHalf);
}

// BIP-32 hashes the index most significant byte first: 0x80000001 becomes 80 00 00 01.
void bigEndian(std::uint32_t value, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

Error invalidChild(std::uint32_t index) {
    return makeError("child " + std::to_string(index) +
                     " is invalid (its IL is not below the group order, or its key is zero)");
}

Error invalidParent() { return makeError("the parent's key is not a valid secret"); }

// k_child = IL + k_parent mod n; false when IL >= n or the sum is zero (libsecp256k1 refuses
// both, in constant time). `key` holds k_parent and receives k_child.
bool addLeftHalf(const secp256k1_context* context, std::uint8_t* key,
                 const std::uint8_t* leftHalf) {
    return secp256k1_ec_seckey_tweak_add(context, key, leftHalf) == 1;
}

}  // namespace

Error masterKeyOfSeed(std::span<const std::uint8_t> seed, ExtendedKey& out) {
    static constexpr std::uint8_t kBitcoinSeed[] = {'B', 'i', 't', 'c', 'o', 'i',
                                                    'n', ' ', 's', 'e', 'e', 'd'};
    KeyedHmacSha512 keyed;
    keyHmacSha512(kBitcoinSeed, keyed);
    std::uint8_t digest[kHmacSha512Size];
    hmacSha512(keyed, {seed}, digest);
    // The hook runs before the validity check, so a left half it changes goes through the same
    // failure path as a real one.
    seeLeftHalf(hd_keys::testing::Step::Master, 0, digest);
    Error error;
    // Here the left half is itself the key, so zero is refused. In childKey a zero left half
    // passes, as only the sum must be nonzero.
    if (isValidSecret(digest)) {
        platform::secureCopy(out.key, digest, 32);
        platform::secureCopy(out.chainCode, digest + 32, 32);
    } else {
        platform::secureWipe(&out, sizeof out);
        error = makeError("the seed gives no master key (its IL is not a valid secret)");
    }
    platform::secureWipe(digest, sizeof digest);
    return error;
}

bool compressedPublicKey(const secp256k1_context* context, const std::uint8_t* key,
                         std::uint8_t* out) {
    secp256k1_pubkey publicKey;
    if (!secp256k1_ec_pubkey_create(context, &publicKey, key)) return false;
    // The serializer reads this as the room in `out` and writes back the length used, 33 for the
    // compressed form.
    std::size_t size = kCompressedPublicKeySize;
    secp256k1_ec_pubkey_serialize(context, out, &size, &publicKey, SECP256K1_EC_COMPRESSED);
    return true;
}

Error childKey(const secp256k1_context* context, const ExtendedKey& parent, std::uint32_t index,
               ExtendedKey& out) {
    // Checked up front because the hardened branch computes no public key and so would not notice
    // an invalid parent.
    if (!isValidSecret(parent.key)) return invalidParent();
    // 0x00 || k, or serP(K): 33 bytes either way, then the index.
    std::uint8_t data[kCompressedPublicKeySize + 4];
    if (index >= kHardened) {
        // The zero byte pads the 32-byte key to the 33 bytes of a compressed public key, so the
        // index starts at the same offset in both branches.
        data[0] = 0;
        platform::secureCopy(data + 1, parent.key, 32);
    } else if (!compressedPublicKey(context, parent.key, data)) {
        return invalidParent();
    }
    bigEndian(index, data + kCompressedPublicKeySize);
    KeyedHmacSha512 keyed;
    keyHmacSha512(parent.chainCode, keyed);
    std::uint8_t digest[kHmacSha512Size];
    hmacSha512(keyed, {data}, digest);
    seeLeftHalf(hd_keys::testing::Step::Child, index, digest);
    ExtendedKey child;
    // The child is built in a local, starting from the parent's key, because `out` may be the same
    // object as `parent`, as it is in descend.
    platform::secureCopy(child.key, parent.key, 32);
    Error error;
    if (addLeftHalf(context, child.key, digest)) {
        platform::secureCopy(child.chainCode, digest + 32, 32);
        platform::secureCopy(&out, &child, sizeof child);
    } else {
        platform::secureWipe(&out, sizeof out);
        error = invalidChild(index);
    }
    platform::secureWipe(&child, sizeof child);
    platform::secureWipe(&keyed, sizeof keyed);
    platform::secureWipe(digest, sizeof digest);
    platform::secureWipe(data, sizeof data);
    return error;
}

Error descend(const secp256k1_context* context, const ExtendedKey& node,
              std::span<const std::uint32_t> path, ExtendedKey& out) {
    ExtendedKey step;
    // Works on a copy, so `node` is not changed. An empty path gives back `node` itself, without a
    // check of its key.
    platform::secureCopy(&step, &node, sizeof step);
    Error error;
    for (std::uint32_t index : path) {
        // `step` is both parent and output. A failed childKey wipes it, and the loop must stop
        // there.
        error = childKey(context, step, index, step);
        if (error) break;
    }
    // Written only after the whole path succeeds; on an error `out` keeps what it held.
    if (!error) platform::secureCopy(&out, &step, sizeof step);
    platform::secureWipe(&step, sizeof step);
    return error;
}

Error prepareNormalChildren(const secp256k1_context* context, const ExtendedKey& parent,
                            NormalChildren& out) {
    // Computing the public key also serves as the check of the parent's key, so it comes before
    // anything secret is copied to `out`.
    if (!compressedPublicKey(context, parent.key, out.parentPublicKey)) return invalidParent();
    platform::secureCopy(out.parentKey, parent.key, 32);
    keyHmacSha512(parent.chainCode, out.hmac);
    return noError();
}

Error normalChildKey(const secp256k1_context* context, const NormalChildren& parent,
                     std::uint32_t index, std::uint8_t* key) {
    // The prepared state holds the public key form of the message, which is wrong for hardened
    // indices, so these are refused rather than derived wrongly.
    if (index >= kHardened) {
        platform::secureWipe(key, 32);
        return makeError("child " + std::to_string(index) + " is hardened, not a normal child");
    }
    std::uint8_t number[4];
    bigEndian(index, number);
    std::uint8_t digest[kHmacSha512Size];
    // The two pieces, 33 and 4 bytes, form the same 37-byte message that childKey builds in one
    // buffer.
    hmacSha512(parent.hmac, {parent.parentPublicKey, number}, digest);
    seeLeftHalf(hd_keys::testing::Step::Child, index, digest);
    // `key` holds the parent's secret until the addition succeeds, hence the wipe on the failure
    // path below.
    platform::secureCopy(key, parent.parentKey, 32);
    bool valid = addLeftHalf(context, key, digest);
    platform::secureWipe(digest, sizeof digest);
    if (valid) return noError();
    platform::secureWipe(key, 32);
    return invalidChild(index);
}

hd_keys::testing::LeftHalfHook hd_keys::testing::replaceLeftHalfHook(LeftHalfHook hook) {
    // Returns the previous hook so that a test can put it back. The release half of the exchange
    // pairs with the acquire load in seeLeftHalf.
    return leftHalfHook.exchange(hook, std::memory_order_acq_rel);
}
