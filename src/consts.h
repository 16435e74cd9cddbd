// Fixed texts and settings that several units share.
#pragma once

#include <cstdint>
#include <string_view>

// The menu's banner: 13 rows, each ending in a line feed; rows 2 to 13 are 73 characters wide.
extern const std::string_view kBanner;
inline constexpr std::string_view kSeparator = "--------------------";

// The maker's contact page; fixed when the program is built.
extern const std::string_view kContactAddress;

inline constexpr std::string_view kAddressesFileName = "addresses.txt";
inline constexpr std::string_view kPrivateKeysFileName = "privateKeys.txt";
// Addresses may be read by others; private keys by their owner alone.
inline constexpr std::uint32_t kAddressesFileMode = 0644;
inline constexpr std::uint32_t kPrivateKeysFileMode = 0600;

inline constexpr std::string_view kCountPrompt = "Enter the number of wallets to create: ";
inline constexpr std::string_view kSuccessMessage = "Wallets created successfully\n";
inline constexpr std::string_view kReturnPrompt = "Press any key to return to the menu...\n";
inline constexpr std::string_view kExitingMessage = "Exiting...\n";
