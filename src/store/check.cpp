#include "check.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "ethereum.h"
#include "lines.h"
#include "secret.h"
#include "workers.h"

namespace {

// Line pairs per chunk of the worker pool.
constexpr std::size_t kChunkLines = 1024;
// Enough of a line to tell its fault: a key with "0x" or a few digits too many is still kept
// whole. Of a longer line only its length and whether it holds a carriage return are kept, so that
// no line, however long, needs more memory.
constexpr std::size_t kKeyTextCapacity = 80;
constexpr std::size_t kAddressTextCapacity = 48;
constexpr std::size_t kReadBufferSize = 256 * 1024;

using AddressLine = StoredLine<kAddressTextCapacity>;
using KeyLine = StoredLine<kKeyTextCapacity>;

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lowerCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct Finding {
    bool fault = false;
    FaultKind kind = FaultKind::Empty;
    std::uint64_t value = 0;
};

Finding faultOf(FaultKind kind, std::uint64_t value = 0) { return {true, kind, value}; }

// What is wrong with a private key that is not in its stored form.
Finding keyFault(const KeyLine& line) {
    std::string_view text = line.view();
    if (line.hasCarriageReturn()) return faultOf(FaultKind::CarriageReturn);
    if (line.length == 0) return faultOf(FaultKind::Empty);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return faultOf(FaultKind::KeyPrefixed);
    }
    if (line.length != kPrivateKeyTextLength) {
        bool digits =
            line.length <= kKeyTextCapacity && std::all_of(text.begin(), text.end(), isHexDigit);
        return faultOf(digits ? FaultKind::KeyDigits : FaultKind::KeyCharacters, line.length);
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isHexDigit(text[i])) return faultOf(FaultKind::KeyNotHexadecimal, i + 1);
    }
    return faultOf(FaultKind::KeyUpperCase);
}

// What is wrong with the form of an address, if anything.
Finding addressFault(const AddressLine& line) {
    std::string_view text = line.view();
    if (line.hasCarriageReturn()) return faultOf(FaultKind::CarriageReturn);
    if (line.length == 0) return faultOf(FaultKind::Empty);
    if (line.length != kAddressTextLength || !text.starts_with("0x") ||
        !std::all_of(text.begin() + 2, text.end(), isHexDigit)) {
        return faultOf(FaultKind::AddressMalformed);
    }
    return {};
}

Finding invalidSecret(const std::uint8_t* key) {
    bool zero = std::all_of(key, key + 32, [](std::uint8_t byte) { return byte == 0; });
    return faultOf(zero ? FaultKind::KeyZero : FaultKind::KeyNotBelowOrder);
}

// Whether `secret`, on line `number`, is the key of its account of the phrase; the two keys are
// compared in constant time.
Finding accountFinding(const ExpectedAccounts& accounts, std::uint64_t number,
                       const std::uint8_t* secret, const secp256k1_context* context) {
    std::uint64_t account = accounts.first + number - 1;
    std::uint8_t expected[32];
    std::uint8_t difference = 1;
    if (account <= std::numeric_limits<std::uint32_t>::max() &&
        accounts.keyOf(context, static_cast<std::uint32_t>(account), expected)) {
        difference = 0;
        for (std::size_t i = 0; i < 32; ++i) difference |= expected[i] ^ secret[i];
    }
    platform::secureWipe(expected, sizeof expected);
    return difference == 0 ? Finding{} : faultOf(FaultKind::KeyNotAccount, account);
}

// The faults of one line pair, the address's before the key's. A check costs what making the
// wallet cost: the stored key is read in one pass and the derived address compared whole; only a
// line that fails that is looked at again to say what is wrong with it.
void checkLine(PairKind kind, std::uint64_t number, const AddressLine& address, const KeyLine& key,
               const secp256k1_context* context, const ExpectedAccounts& accounts,
               std::vector<Fault>& faults) {
    if (kind == PairKind::Backups && (address.length == 0 || key.length == 0)) {
        if (address.length == 0 && key.length == 0) return;  // an empty batch in both
        Side side = address.length == 0 ? Side::Addresses : Side::Keys;
        faults.push_back({side, FaultKind::BatchBoundary, number, 0});
        return;
    }
    Finding keyFinding;
    Finding addressFinding;
    std::uint8_t secret[32];
    if (key.length == kPrivateKeyTextLength && privateKeyFromText(key.view(), secret)) {
        char derived[kAddressTextLength];
        if (!deriveAddressText(context, secret, derived)) {
            keyFinding = invalidSecret(secret);
            addressFinding = addressFault(address);
        } else {
            if (address.length != kAddressTextLength ||
                std::memcmp(derived, address.text, kAddressTextLength) != 0) {
                addressFinding = addressFault(address);
                if (!addressFinding.fault) {
                    bool sameAccount =
                        std::equal(derived, derived + kAddressTextLength, address.text,
                                   [](char a, char b) { return lowerCase(a) == lowerCase(b); });
                    addressFinding = faultOf(sameAccount ? FaultKind::AddressLetterCase
                                                         : FaultKind::AddressMismatch);
                }
            }
            if (accounts.keyOf) keyFinding = accountFinding(accounts, number, secret, context);
        }
        platform::secureWipe(secret, sizeof secret);
    } else {
        keyFinding = keyFault(key);
        addressFinding = addressFault(address);
    }
    if (addressFinding.fault) {
        faults.push_back({Side::Addresses, addressFinding.kind, number, addressFinding.value});
    }
    if (keyFinding.fault) faults.push_back({Side::Keys, keyFinding.kind, number, keyFinding.value});
}

void addFault(CheckReport& report, const Fault& fault) {
    ++report.faultCount;
    if (report.faults.size() < kShownFaults) report.faults.push_back(fault);
}

// One chunk on its way through the pool: the lines read into its slot, and what its worker found.
struct Slot {
    std::uint64_t firstLine = 0;
    std::size_t addresses = 0;  // lines of each file in the chunk; they differ only at a file's end
    std::size_t keys = 0;
    std::vector<Fault> faults;
};

std::string plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

Error checkPair(PairKind kind, const ReadSource& addressSource, const ReadSource& keySource,
                const CheckOptions& options, CheckReport& report) {
    report = {};
    // Backups hold earlier batches, of whatever kind: only the targets are held to a phrase.
    ExpectedAccounts accounts = kind == PairKind::Targets ? options.accounts : ExpectedAccounts{};
    report.accountsChecked = static_cast<bool>(accounts.keyOf);
    report.firstAccount = accounts.first;
    unsigned workers = options.workers == 0 ? hardwareWorkers() : options.workers;
    std::size_t slotCount = slotsFor(workers);

    // Private-key text lives only in locked, wiped buffers sized here, once.
    SecretBuffer<char> keyBuffer(kReadBufferSize);
    SecretBuffer<KeyLine> keyLines(slotCount * kChunkLines);
    if (!keyBuffer.ok(kReadBufferSize) || !keyLines.ok(slotCount * kChunkLines)) {
        return makeError("out of memory");
    }
    std::vector<char> addressBuffer(kReadBufferSize);
    std::vector<AddressLine> addressLines(slotCount * kChunkLines);
    std::vector<Slot> slots(slotCount);
    for (Slot& slot : slots) slot.faults.reserve(2 * kChunkLines);
    std::vector<CurveContext> contexts(workers);

    LineReader addresses{addressSource, addressBuffer};
    LineReader keys{keySource, keyBuffer.items};
    std::uint64_t pairsRead = 0;
    bool ended = false;
    bool inBatch = false;

    ChunkPipeline pipeline;
    pipeline.chunks = std::numeric_limits<std::size_t>::max();
    pipeline.slots = slotCount;
    pipeline.more = [&](std::size_t) { return !ended; };
    pipeline.prepare = [&](std::size_t, std::size_t index) {
        Slot& slot = slots[index];
        slot.firstLine = pairsRead + 1;
        slot.addresses = 0;
        slot.keys = 0;
        slot.faults.clear();
        for (bool got = true; got && slot.addresses < kChunkLines;) {
            Error error = addresses.next(addressLines[index * kChunkLines + slot.addresses], got);
            if (error) return error;
            if (got) ++slot.addresses;
        }
        for (bool got = true; got && slot.keys < kChunkLines;) {
            Error error = keys.next(keyLines[index * kChunkLines + slot.keys], got);
            if (error) return error;
            if (got) ++slot.keys;
        }
        pairsRead += std::max(slot.addresses, slot.keys);
        bool addressesEnded = false;
        bool keysEnded = false;
        Error error = addresses.atEnd(addressesEnded);
        if (!error) error = keys.atEnd(keysEnded);
        ended = addressesEnded && keysEnded;
        return error;
    };
    pipeline.work = [&](unsigned worker, std::size_t, std::size_t index) {
        if (!contexts[worker]) {
            CurveContextResult made = newCurveContext();
            if (made.error) return made.error;
            contexts[worker] = std::move(made.context);
        }
        Slot& slot = slots[index];
        std::size_t pairs = std::min(slot.addresses, slot.keys);
        for (std::size_t i = 0; i < pairs; ++i) {
            checkLine(kind, slot.firstLine + i, addressLines[index * kChunkLines + i],
                      keyLines[index * kChunkLines + i], contexts[worker].get(), accounts,
                      slot.faults);
        }
        return noError();
    };
    pipeline.finish = [&](std::size_t, std::size_t index) {
        Slot& slot = slots[index];
        for (const Fault& fault : slot.faults) addFault(report, fault);
        const AddressLine* addressLine = &addressLines[index * kChunkLines];
        KeyLine* keyLine = &keyLines[index * kChunkLines];
        if (options.proven && report.faultCount == 0) {
            for (std::size_t i = 0; i < std::min(slot.addresses, slot.keys); ++i) {
                if (addressLine[i].length == 0 && keyLine[i].length == 0) continue;
                Error error =
                    options.proven(slot.firstLine + i, addressLine[i].view(), keyLine[i].view());
                if (error) {
                    platform::secureWipe(keyLine, slot.keys * sizeof(KeyLine));
                    return error;
                }
            }
        }
        // A wallet for each line of either file, but for the empty lines between backed-up
        // batches.
        for (std::size_t i = 0; i < std::max(slot.addresses, slot.keys); ++i) {
            bool separator = (i >= slot.addresses || addressLine[i].length == 0) &&
                             (i >= slot.keys || keyLine[i].length == 0);
            if (kind == PairKind::Targets || !separator) ++report.wallets;
        }
        // Each empty line is an empty batch; batches stored one after another with no empty one
        // between them leave no mark, so a run of lines counts as one.
        if (kind == PairKind::Backups) {
            for (std::size_t i = 0; i < slot.keys; ++i) {
                bool empty = keyLine[i].length == 0;
                if (empty || !inBatch) ++report.batches;
                inBatch = !empty;
            }
        }
        platform::secureWipe(keyLine, slot.keys * sizeof(KeyLine));
        if (options.progress) options.progress(report.wallets);
        return noError();
    };
    Error error = runChunks(pipeline, workers);
    if (error) return error;

    // What only the ends of the files show, in line order after everything else.
    std::vector<Fault> atEnd;
    if (addresses.lines != keys.lines) {
        bool addressesShorter = addresses.lines < keys.lines;
        atEnd.push_back({addressesShorter ? Side::Addresses : Side::Keys, FaultKind::Missing,
                         std::min(addresses.lines, keys.lines) + 1,
                         std::max(addresses.lines, keys.lines)});
    }
    for (const auto& [side, reader] :
         {std::pair<Side, const LineReader&>{Side::Addresses, addresses},
          std::pair<Side, const LineReader&>{Side::Keys, keys}}) {
        if (reader.lines == 0) continue;
        // A target may end with one line feed, as other tools and most editors write files: the
        // reader takes it as the end of the last line, so a second one is an empty line, a fault.
        if (kind == PairKind::Backups && !reader.finalLineFeed) {
            atEnd.push_back({side, FaultKind::NoFinalLineFeed, reader.lines, 0});
        }
    }
    std::stable_sort(atEnd.begin(), atEnd.end(),
                     [](const Fault& a, const Fault& b) { return a.line < b.line; });
    for (const Fault& fault : atEnd) addFault(report, fault);
    return noError();
}

std::string faultText(const Fault& fault, const PairNames& names) {
    const std::string& file = fault.side == Side::Addresses ? names.addresses : names.keys;
    const std::string& other = fault.side == Side::Addresses ? names.keys : names.addresses;
    std::string text = file + " line " + std::to_string(fault.line) + ": ";
    std::string value = std::to_string(fault.value);
    std::string keyLine = "the private key on line " + std::to_string(fault.line);
    switch (fault.kind) {
        case FaultKind::CarriageReturn: return text + "holds a carriage return";
        case FaultKind::Empty:
            return text + (fault.side == Side::Keys ? "empty, expected 64 hexadecimal digits"
                                                    : "empty, expected an address");
        case FaultKind::KeyPrefixed: return text + "begins with \"0x\", expected 64 digits alone";
        case FaultKind::KeyDigits: return text + value + " digits, expected 64";
        case FaultKind::KeyCharacters:
            return text + value + " characters, expected 64 hexadecimal digits";
        case FaultKind::KeyNotHexadecimal:
            return text + "character " + value + " is not a hexadecimal digit";
        case FaultKind::KeyUpperCase: return text + "upper-case digits, expected lower case";
        case FaultKind::KeyZero: return text + "zero, which is not a private key";
        case FaultKind::KeyNotBelowOrder:
            return text + "not below the group order n, so not a private key";
        case FaultKind::AddressMalformed:
            return text + "not an address, expected \"0x\" and 40 hexadecimal digits";
        case FaultKind::AddressLetterCase:
            return text + "the account of " + keyLine + ", but not in its EIP-55 letter case";
        case FaultKind::AddressMismatch: return text + "does not belong to " + keyLine;
        case FaultKind::Missing:
            return text + "missing, " +
                   (fault.line == 1
                        ? std::string("the file is empty")
                        : "the file ends after line " + std::to_string(fault.line - 1)) +
                   " but " + other + " has " + plural(fault.value, "line", "lines");
        case FaultKind::NoFinalLineFeed:
            return text + "no line feed after the last line, expected one after every batch";
        case FaultKind::BatchBoundary:
            return text + "an empty line (an empty batch) that " + other + " does not have";
        case FaultKind::KeyNotAccount:
            // Accounts are the normal children, 0 to 2^31 - 1: a line past the last is none.
            if (fault.value > 2147483647) {
                return text + "past the last account of the recovery phrase, 2147483647";
            }
            return text + "not account " + value + " of the recovery phrase";
    }
    return text + "fault";
}

std::vector<std::string> reportLines(PairKind kind, const PairNames& names,
                                     const CheckReport& report) {
    std::vector<std::string> lines;
    for (const Fault& fault : report.faults) lines.push_back(faultText(fault, names));
    if (report.faultCount > report.faults.size()) {
        lines.push_back("... and " + plural(report.faultCount - report.faults.size(), "more fault",
                                            "more faults"));
    }
    std::string summary = names.pair + ": ";
    if (kind == PairKind::Backups) summary += plural(report.batches, "batch", "batches") + ", ";
    summary += plural(report.wallets, "wallet", "wallets") + ", ";
    summary += report.faultCount == 0 ? std::string("every address matches its key")
                                      : plural(report.faultCount, "fault", "faults");
    if (report.accountsChecked && report.faultCount == 0 && report.wallets > 0) {
        std::uint64_t last = report.firstAccount + report.wallets - 1;
        summary += report.wallets == 1 ? ", account " + std::to_string(last)
                                       : ", accounts " + std::to_string(report.firstAccount) +
                                             " to " + std::to_string(last);
        summary += " of the recovery phrase";
    }
    lines.push_back(std::move(summary));
    return lines;
}
