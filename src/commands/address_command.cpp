#include "address_command.h"

#include "commands.h"
#include "ethereum.h"
#include "files.h"
#include "keystore.h"
#include "keystore_batch.h"
#include "platform.h"
#include "secret.h"
#include "text.h"

namespace {

// Far more than a key and any white space a person or an editor leaves around it.
constexpr std::size_t kKeyInputLimit = 4096;

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isWhiteSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isWhiteSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view withoutPrefix(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    return text;
}

[[noreturn]] void cannotTell(std::string_view message) {
    fatal("Failed to get the address: " + std::string(message));
}

// Everything from `read` into `text`, at most kKeyInputLimit bytes; `size` gets the count.
template <typename Read>
Error readLimited(Read read, const std::string& shown, SecretBuffer<char>& text,
                  std::size_t& size) {
    size = 0;
    for (;;) {
        if (size == text.size()) {
            char more[1];
            platform::ReadCount got = read(std::span<char>(more, 1));
            platform::secureWipe(more, sizeof more);
            if (got.error) return wrapError("read " + shown, got.error);
            if (got.count == 0) return noError();
            return makeError(shown + " holds more than " + std::to_string(kKeyInputLimit) +
                             " bytes, too much for a private key");
        }
        platform::ReadCount got = read(std::span<char>(text.data() + size, text.size() - size));
        if (got.error) return wrapError("read " + shown, got.error);
        if (got.count == 0) return noError();
        size += got.count;
    }
}

}  // namespace

KeyTextFault readKeyText(std::string_view text, std::uint8_t* key) {
    platform::secureWipe(key, 32);
    std::string_view digits = withoutPrefix(trimmed(text));
    for (char c : digits) {
        if (hexDigitValue(c) < 0) return KeyTextFault::NotHexDigit;
    }
    if (digits.size() != kPrivateKeyTextLength) return KeyTextFault::NotSixtyFourDigits;
    for (std::size_t i = 0; i < 32; ++i) {
        key[i] = static_cast<std::uint8_t>((hexDigitValue(digits[2 * i]) << 4) |
                                           hexDigitValue(digits[2 * i + 1]));
    }
    if (!isValidSecret(key)) {
        platform::secureWipe(key, 32);
        return KeyTextFault::OutOfRange;
    }
    return KeyTextFault::None;
}

std::string_view keyTextFaultWords(KeyTextFault fault) {
    switch (fault) {
        case KeyTextFault::None: return "a private key";
        case KeyTextFault::NotHexDigit: return "not a hex digit";
        case KeyTextFault::NotSixtyFourDigits: return "not 64 hex digits";
        case KeyTextFault::OutOfRange: return "out of range";
    }
    return "not a private key";
}

bool readsAsPrivateKey(std::string_view argument) {
    auto isKey = [](std::string_view text) {
        text = withoutPrefix(text);
        if (text.size() != kPrivateKeyTextLength) return false;
        for (char c : text) {
            if (hexDigitValue(c) < 0) return false;
        }
        return true;
    };
    std::size_t equals = argument.find('=');
    std::size_t slash = argument.find_last_of("/\\");
    return isKey(trimmed(argument)) ||
           (equals != std::string_view::npos && isKey(argument.substr(equals + 1))) ||
           (slash != std::string_view::npos && isKey(argument.substr(slash + 1)));
}

int runAddress(const std::optional<std::string>& keyFile) {
    SecretBuffer<char> text(kKeyInputLimit);
    SecretBuffer<std::uint8_t> key(32);
    if (!text.ok(kKeyInputLimit) || !key.ok(32)) cannotTell("out of memory");
    std::size_t size = 0;
    std::string source;
    Error error;
    if (keyFile) {
        source = shownPath(*keyFile);
        platform::File file;
        error = platform::openFile(*keyFile, platform::OpenMode::Read, 0, file);
        if (error) cannotTell(fileError("open", source, error).message);
        // Held to the rule privateKeys.txt is held to.
        error = checkOwnerOnly(source, *keyFile);
        if (!error) {
            error = readLimited([&](std::span<char> out) { return platform::readSome(file, out); },
                                source, text, size);
        }
        (void)platform::closeFile(file);
        source = "the private key in " + source;
    } else if (platform::stdinIsTerminal()) {
        error = platform::readHiddenLine("Private key: ", text.items, size);
        source = "the private key typed";
    } else {
        error = readLimited([](std::span<char> out) { return platform::readStdin(out); },
                            "standard input", text, size);
        source = "the private key on standard input";
    }
    if (error) cannotTell(error.message);
    KeyTextFault fault = readKeyText({text.data(), size}, key.data());
    platform::secureWipe(text.data(), text.size());
    if (fault != KeyTextFault::None) {
        cannotTell(source + " is " + std::string(keyTextFaultWords(fault)));
    }
    CurveContextResult made = newCurveContext();
    if (made.error) cannotTell(made.error.message);
    char address[kAddressTextLength];
    bool derived = deriveAddressText(made.context.get(), key.data(), address);
    platform::secureWipe(key.data(), key.size());
    if (!derived) cannotTell(source + " is out of range");
    platform::writeStdout(std::string(address, kAddressTextLength) + "\n");
    return 0;
}

int runKeystoreAddress(const std::string& path, const PasswordSource& passwordSource) {
    KeystorePassword password;
    Error error = readKeystorePassword(passwordSource, false, password);
    if (error) fatal("Failed to read the password: " + error.message);
    OpenedKeystore opened = openKeystore(path, password.bytes());
    if (opened.error) cannotTell(opened.error.message);
    CurveContextResult made = newCurveContext();
    if (made.error) cannotTell(made.error.message);
    std::array<std::uint8_t, 20> account{};
    bool valid = accountOfKey(made.context.get(),
                              std::span<const std::uint8_t, 32>(opened.key.items), account);
    platform::secureWipe(opened.key.data(), opened.key.size());
    if (!valid) cannotTell(path + ": its key is no valid secret");
    char checksummed[40];
    checksumAddress(account.data(), checksummed);
    std::string address = "0x" + std::string(checksummed, sizeof checksummed);
    platform::writeStdout(address + "\n");
    if (opened.address && *opened.address != account) {
        fatal("The keystore's \"address\" field, 0x" + addressHex(*opened.address) +
              ", is not the address its key proves, " + address + " (printed): " + path);
    }
    return 0;
}
