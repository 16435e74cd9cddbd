// The serialized extended keys of BIP-32 (xprv..., xpub...), decoded, so that tests can hold the
// program's derivations to the published vectors: the program itself never reads or writes them.
#pragma once

#include <sodium/crypto_hash_sha256.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct DecodedKey {
    bool ok = false;  // Base58 digits, 78 bytes, and a checksum that matches
    std::uint32_t version = 0;
    std::uint8_t depth = 0;
    std::uint32_t childNumber = 0;
    std::array<std::uint8_t, 32> chainCode{};
    std::array<std::uint8_t, 33> key{};  // 0x00 and k for a private key, serP(K) for a public one
};

[[nodiscard]] inline DecodedKey decodeExtendedKey(std::string_view text) {
    static constexpr std::string_view kDigits =
        "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    std::array<std::uint8_t, 82> bytes{};  // 78 bytes and a 4-byte checksum, big-endian
    DecodedKey out;
    for (char c : text) {
        std::size_t digit = kDigits.find(c);
        if (digit == std::string_view::npos) return out;
        unsigned carry = static_cast<unsigned>(digit);
        for (std::size_t i = bytes.size(); i-- > 0;) {
            carry += 58u * bytes[i];
            bytes[i] = static_cast<std::uint8_t>(carry);
            carry >>= 8;
        }
        if (carry != 0) return out;
    }
    std::uint8_t hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, bytes.data(), 78);
    crypto_hash_sha256(hash, hash, sizeof hash);
    for (int i = 0; i < 4; ++i) {
        if (hash[i] != bytes[78 + i]) return out;
    }
    auto number = [&](std::size_t at) {
        return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
               std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    };
    out.version = number(0);
    out.depth = bytes[4];
    out.childNumber = number(9);
    std::copy(bytes.begin() + 13, bytes.begin() + 45, out.chainCode.begin());
    std::copy(bytes.begin() + 45, bytes.begin() + 78, out.key.begin());
    out.ok = true;
    return out;
}
