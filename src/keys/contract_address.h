// The address of the contract that an account creates: the last 20 bytes of Keccak-256 of the RLP
// list [account, nonce], where the nonce is the account's count of transactions before it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using Account = std::array<std::uint8_t, 20>;

// The longest such list: its header, 0x94 and the 20 bytes, 0x84 and a nonce of 4 bytes.
inline constexpr std::size_t kCreateMessageMax = 27;
// Where in the list the account's 20 bytes begin.
inline constexpr std::size_t kCreateMessageAccountAt = 2;

// Writes the RLP of [account, nonce] to `out` (room for kCreateMessageMax bytes) and gives its
// length, 23 to 27: 0xc0 + the payload's length, 0x94 and the account, then the nonce as 0x80 for
// 0, itself for 1 to 127, else 0x80 + its length and its big-endian bytes without leading zeros.
[[nodiscard]] std::size_t createMessage(const std::uint8_t* account, std::uint32_t nonce,
                                        std::uint8_t* out);

// The contract's 20 bytes, through the plain one-at-a-time Keccak.
[[nodiscard]] Account contractAccount(const std::uint8_t* account, std::uint32_t nonce);

// The EIP-55 address text ("0x" and 40 digits) of the contract that the account of `address` (an
// address text, "0x" and 40 hexadecimal digits of either case) creates with `nonce`; false, with
// `contract` untouched, for any other text.
[[nodiscard]] bool contractAddressText(std::string_view address, std::uint32_t nonce,
                                       std::string& contract);
