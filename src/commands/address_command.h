// The address of one private key: `quillmere address`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "keystore_commands.h"

// What is wrong with a private key's text, if anything.
enum class KeyTextFault { None, NotHexDigit, NotSixtyFourDigits, OutOfRange };

// Reads 64 hexadecimal digits (either case), with or without "0x", surrounded by any white space,
// into the 32 bytes of `key`; `key` is wiped unless the text is a valid secret (not zero, below the
// group order n). A character that is no hexadecimal digit is told before a wrong length.
[[nodiscard]] KeyTextFault readKeyText(std::string_view text, std::uint8_t* key);

// The fault in plain words: "not a hex digit", "not 64 hex digits", "out of range".
[[nodiscard]] std::string_view keyTextFaultWords(KeyTextFault fault);

// Whether an argument reads as a private key (64 hexadecimal digits, with or without "0x"), whole
// or as the value after "=" or after the last path separator: one given as an argument.
[[nodiscard]] bool readsAsPrivateKey(std::string_view argument);

// Prints the EIP-55 address of the private key in `keyFile` (a file readable by its owner alone,
// refused otherwise) or, without it, on standard input (typed at a terminal after "Private key: "
// without being shown, or piped): that line alone on standard output, status 0. An invalid key, a
// file others can read and a failed read end the program in the fatal form with status 1, saying
// what is wrong and never the key. The key passes through secret buffers only.
[[nodiscard]] int runAddress(const std::optional<std::string>& keyFile);

// Opens the keystore at `path` with the password of `password` (which may be empty: another tool's
// file may have one) and prints the EIP-55 address its key proves, that line alone on standard
// output. When the file's "address" field names another account, the proven address is printed
// all the same and standard error says so (status 1). A password that does not open it, a file
// that is no keystore or cannot be read: status 1 with the reason, in the fatal form; never a key.
[[nodiscard]] int runKeystoreAddress(const std::string& path, const PasswordSource& password);
