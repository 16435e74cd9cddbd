// Buffers for key material: sized once, never grown (a grown buffer leaves its old copy behind in
// freed memory), kept out of swap and core dumps where the system allows it, and wiped before their
// memory goes back.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>

#include "platform.h"

template <typename T>
struct SecretBuffer {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "secrets are plain bytes");

    // `count` zeroed items, or none when the system has no memory for them (see ok()).
    explicit SecretBuffer(std::size_t count = 0) {
        if (count == 0) return;
        void* memory = platform::allocateSecret(count * sizeof(T));
        if (memory) items = {static_cast<T*>(memory), count};
    }
    ~SecretBuffer() { release(); }

    SecretBuffer(SecretBuffer&& other) noexcept : items(std::exchange(other.items, {})) {}
    SecretBuffer& operator=(SecretBuffer&& other) noexcept {
        if (this != &other) {
            release();
            items = std::exchange(other.items, {});
        }
        return *this;
    }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;

    // False when a buffer of some size was asked for and the system had no memory for it.
    [[nodiscard]] bool ok(std::size_t count) const { return items.size() == count; }
    [[nodiscard]] T* data() const { return items.data(); }
    [[nodiscard]] std::size_t size() const { return items.size(); }
    T& operator[](std::size_t i) const { return items[i]; }

    std::span<T> items;

private:
    void release() {
        if (!items.empty()) platform::freeSecret(items.data(), items.size_bytes());
        items = {};
    }
};
