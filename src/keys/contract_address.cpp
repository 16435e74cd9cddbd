/*
 * Builds the RLP message for an account and nonce, hashes it, and keeps the tail of the digest as
 * the contract's address. contractAddressText parses the text into bytes, contractAccount calls
 * createMessage and Keccak-256 on them, and checksumAddress turns the result back into text.
 */
#include "contract_address.h"

#include <cstring>

#include "ethereum.h"
#include "keccak.h"

namespace {}  // namespace

std::size_t createMessage(const std::uint8_t* account, std::uint32_t nonce, std::uint8_t* out) {
    std::size_t at = 1;
    out[at++] = 0x80 + 20;  // a string of 20 bytes
    std::memcpy(out + at, account, 20);
    at += 20;
    if (nonce == 0) {
        out[at++] = 0x80;  // the empty string: RLP's zero
    } else if (nonce < 0x80) {
        out[at++] = static_cast<std::uint8_t>(nonce);
    } else {
        // Big-endian bytes without leading zeros: nonce 1024 (0x0400) has length 2 and is written
        // 0x82 0x04 0x00.
        std::size_t length = nonce > 0xFFFFFF ? 4 : nonce > 0xFFFF ? 3 : nonce > 0xFF ? 2 : 1;
        out[at++] = static_cast<std::uint8_t>(0x80 + length);
        for (std::size_t i = length; i-- > 0;) {
            out[at++] = static_cast<std::uint8_t>(nonce >> (8 * i));
        }
    }
    // The header waits until the payload's length is known. The payload is at most 26 bytes,
    // within the 55 that RLP's one-byte list header can express.
    out[0] = static_cast<std::uint8_t>(0xc0 + (at - 1));
    return at;
}

Account contractAccount(const std::uint8_t* account, std::uint32_t nonce) {
    std::uint8_t message[kCreateMessageMax];
    std::size_t length = createMessage(account, nonce, message);
    Hash256 digest = keccak256({message, length});
    Account contract;
    std::memcpy(contract.data(), digest.data() + 12, 20);
    return contract;
}

bool contractAddressText(std::string_view address, std::uint32_t nonce, std::string& contract) {
    // The size is tested first, so the indexing here and in the loop stays in bounds.
    if (address.size() != kAddressTextLength || address[0] != '0' || address[1] != 'x') {
        return false;
    }
    Account account;
    for (std::size_t i = 0; i < 20; ++i) {
        // Either case is accepted and the input's own EIP-55 checksum is not verified.
        int high = hexDigitValue(address[2 + 2 * i]), low = hexDigitValue(address[3 + 2 * i]);
        if (high < 0 || low < 0) return false;
        account[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    Account made = contractAccount(account.data(), nonce);
    char text[kAddressTextLength] = {'0', 'x'};
    checksumAddress(made.data(), text + 2);
    contract.assign(text, kAddressTextLength);
    return true;
}
