// Digests of file content (BLAKE2b-256): how a commit record knows a file by what it holds, so that
// a copy of it (a folder copied to another disk, a file restored from a backup) is still the file
// the record names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "platform.h"
#include "secret.h"

inline constexpr std::size_t kDigestSize = 32;
using Digest = std::array<std::uint8_t, kDigestSize>;

// A digest being made from content handed to it in pieces. Its state has seen private keys: it
// lives in a secret buffer and is wiped when it goes.
struct ContentDigest {
    ContentDigest();
    SecretBuffer<std::uint8_t> state;
    bool started = false;

    // Adds the next piece of the content.
    void add(std::string_view piece);
    // The digest of everything added; the state is wiped and starts afresh.
    [[nodiscard]] Digest finish();
    // Whether the state's memory could be had.
    [[nodiscard]] bool ok() const;
};

// 64 lowercase hexadecimal digits, and back.
[[nodiscard]] std::string digestText(const Digest& digest);
[[nodiscard]] bool parseDigest(std::string_view text, Digest& out);
