#include "preflight.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <tuple>

#include "consts.h"
#include "derivation.h"
#include "ethereum.h"
#include "line_forms.h"

namespace {

Error checkPrivate(const StoreTarget& target, const std::string& shown, const std::string& real) {
    Error error = checkOwnerOnly(shown, real);
    return error ? targetFailure(target, error) : noError();
}

// A directory, pipe, socket or device where a file should be is refused now, before a key is
// made, whoever owns it, in the words its open would give (which never waits, for a pipe's other
// end say).
Error checkRegular(const platform::FileStatus& status, const std::string& real,
                   const std::string& shown) {
    if (!status.exists || status.regular) return noError();
    platform::File file;
    Error error = platform::openFile(real, platform::OpenMode::Read, 0, file);
    (void)platform::closeFile(file);
    if (!error) error = makeError(std::string(platform::kNotARegularFile));
    return fileError("open", shown, error);
}

std::string lineCountText(std::uint64_t lines) {
    return std::to_string(lines) + (lines == 1 ? " line" : " lines");
}

// A source over an open file that a pending interrupt stops between pieces, so that a batch over
// files of any size gives way to Ctrl+C at once.
ReadSource interruptibleSource(const platform::File& file, const std::string& path) {
    return [&file, &path](std::span<char> out) {
        if (platform::interruptPending()) return platform::ReadCount{0, makeError("interrupted")};
        platform::ReadCount got = platform::readSome(file, out);
        if (got.error) got.error = fileError("read", path, got.error);
        return got;
    };
}

using Scan = Error (*)(const ReadSource&, std::span<char>, LineScan&);

// Scans a target's lines for their form; a file that cannot be read is "failed to read file".
Error scanTarget(const StoreTarget& target, Scan scan, std::span<char> buffer, LineScan& out) {
    const std::string& shown = target.replacement.target;
    platform::File file;
    Error error = platform::openFile(target.replacement.real, platform::OpenMode::Read, 0, file);
    if (error) error = fileError("open", shown, error);
    if (!error) error = scan(interruptibleSource(file, shown), buffer, out);
    (void)platform::closeFile(file);
    if (error && error.message == "interrupted") return error;
    return error ? targetFailure(target, wrapError("failed to read file " + shown, error))
                 : noError();
}

// A line of a target that is not of its file's form: nothing of the pair may go into the backups,
// where it would stand beside lines it does not belong with (a key among the addresses is a key
// that others may read).
Error notOfItsForm(const BatchStore& store, const StoreTarget& target, std::uint64_t line) {
    const char* form = target.holdsPrivateKeys
                           ? " is not a private key (64 lowercase hexadecimal digits)"
                           : " is not an address (0x and 40 hexadecimal digits)";
    return targetFailure(
        target, makeError(target.replacement.target + " line " + std::to_string(line) + form +
                          ", so the pair cannot go into the backups; move both " +
                          store.addresses.replacement.target + " and " +
                          store.privateKeys.replacement.target + " away"));
}

// Which of two names of one file to take away: a link rather than the file it leads to, and of two
// names of equal standing (hard links) the backup's rather than a target's, the addresses' rather
// than the private keys'. The file stays under the other name either way.
struct Named {
    const StoreTarget* target;
    bool backup;
    const std::string& shown() const {
        return backup ? target->backup : target->replacement.target;
    }
    const std::string& real() const {
        return backup ? target->realBackup : target->replacement.real;
    }
    const platform::FileStatus& status() const {
        return backup ? target->backupBefore : target->previous;
    }
};

// Whether the first line of the file at `path` is an address (`address`) or a private key
// (`key`) by its form; neither for anything else. Only the first line is read; its bytes (a key,
// maybe) are wiped.
void firstLineForm(const std::string& path, bool& address, bool& key) {
    address = key = false;
    platform::File file;
    if (platform::openFile(path, platform::OpenMode::Read, 0, file)) return;
    std::array<char, 80> line{};
    platform::ReadCount got = platform::readSome(file, line);
    (void)platform::closeFile(file);
    if (got.error) return;
    std::string_view text(line.data(), got.count);
    text = text.substr(0, text.find('\n'));
    address = isAddressForm(text);
    key = text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    platform::secureWipe(line.data(), line.size());
}

std::string sizeText(std::uint64_t bytes) {
    const char* units[] = {"kB", "MB", "GB", "TB", "PB"};
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    double value = static_cast<double>(bytes) / 1000;
    int unit = 0;
    while (value >= 999.95 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace

Error planTarget(const BatchStore& store, StoreTarget& target, const std::string& path,
                 std::uint32_t mode) {
    Error error = planReplacement(path, mode, target.replacement);
    if (error) return targetFailure(target, error);
    target.backup = backupFileName(path);
    if (!store.backupDirectory.empty())
        target.backup = platform::joinPath(store.backupDirectory, target.backup);
    platform::PathResult real = platform::resolveFile(target.backup);
    if (real.error) return targetFailure(target, fileError("resolve", target.backup, real.error));
    target.realBackup = real.path;
    error = platform::fileStatus(target.replacement.real, target.previous);
    if (error) return targetFailure(target, fileError("stat", path, error));
    error = platform::fileStatus(target.realBackup, target.backupBefore);
    if (error) return targetFailure(target, fileError("stat", target.backup, error));
    error = checkRegular(target.previous, target.replacement.real, path);
    if (error) return targetFailure(target, wrapError("failed to read file " + path, error));
    error = checkRegular(target.backupBefore, target.realBackup, target.backup);
    if (error) {
        return targetFailure(target,
                             wrapError("failed to write to backup file " + target.backup, error));
    }
    if (target.holdsPrivateKeys) {
        error = checkPrivate(target, path, target.replacement.real);
        if (!error) error = checkPrivate(target, target.backup, target.realBackup);
        if (error) return error;
    }
    return noError();
}

Error checkDistinct(const BatchStore& store) {
    const Named names[] = {{&store.addresses, false},
                           {&store.privateKeys, false},
                           {&store.addresses, true},
                           {&store.privateKeys, true}};
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = i + 1; j < 4; ++j) {
            const Named& first = names[i];
            const Named& second = names[j];
            if (!first.status().exists || !second.status().exists ||
                first.status().identity != second.status().identity) {
                continue;
            }
            auto rank = [](const Named& name) {
                return (name.backup ? 2 : 0) + (name.target->holdsPrivateKeys ? 0 : 1);
            };
            bool firstLink = platform::isLink(first.shown());
            bool secondLink = platform::isLink(second.shown());
            bool firstGoes = firstLink != secondLink ? firstLink : rank(first) > rank(second);
            if (firstLink == secondLink &&
                first.target->holdsPrivateKeys != second.target->holdsPrivateKeys) {
                // Names of the two kinds: the file keeps the name its lines are of, so that a pair
                // of keys and addresses never loses its keys' name to an addresses' one.
                bool address = false, key = false;
                firstLineForm(first.real(), address, key);
                if (address || key) firstGoes = first.target->holdsPrivateKeys != key;
            }
            const Named& goes = firstGoes ? first : second;
            const Named& stays = firstGoes ? second : first;
            return targetFailure(
                *goes.target,
                makeError(goes.shown() + " is the same file as " + stays.shown() +
                          ", and each of the four wallet files must be a file of its own; remove " +
                          goes.shown() + " (the file stays as " + stays.shown() + ")"));
        }
    }
    return noError();
}

// The first and the last line of `target` (whose lines are short), read into `buffer`'s first 256
// bytes; a final line feed is no line of its own.
Error edgeLines(const StoreTarget& target, std::span<char> buffer, std::string_view& first,
                std::string_view& last) {
    constexpr std::size_t kPiece = 128;
    const std::string& shown = target.replacement.target;
    platform::File file;
    Error error = platform::openFile(target.replacement.real, platform::OpenMode::Read, 0, file);
    if (error) error = fileError("open", shown, error);
    std::size_t got[2] = {0, 0};
    std::uint64_t size = target.previous.size;
    std::uint64_t from[2] = {0, size > kPiece ? size - kPiece : 0};
    for (int i = 0; i < 2 && !error; ++i) {
        error = platform::seekFile(file, from[i]);
        while (!error && got[i] < kPiece) {
            platform::ReadCount count =
                platform::readSome(file, buffer.subspan(i * kPiece + got[i], kPiece - got[i]));
            if (count.error) error = count.error;
            if (count.error || count.count == 0) break;
            got[i] += count.count;
        }
        if (error) error = fileError("read", shown, error);
    }
    (void)platform::closeFile(file);
    if (error) return targetFailure(target, wrapError("failed to read file " + shown, error));
    first = std::string_view(buffer.data(), got[0]);
    first = first.substr(0, first.find('\n'));
    last = std::string_view(buffer.data() + kPiece, got[1]);
    if (last.ends_with('\n')) last.remove_suffix(1);
    std::size_t feed = last.rfind('\n');
    if (feed != std::string_view::npos) last.remove_prefix(feed + 1);
    return noError();
}

// Whether the first and the last address of the pair belong to their keys: a pair of new keys
// beside old addresses (a batch half put in place, then its record set aside by hand) parts at
// every line, and two lines tell it at the cost of two derivations.
Error checkEdgesPair(BatchStore& store, std::uint64_t lines) {
    StoreTarget& addresses = store.addresses;
    StoreTarget& keys = store.privateKeys;
    std::span<char> buffer = store.buffer.items;
    std::string_view firstAddress, lastAddress, firstKey, lastKey;
    Error error = edgeLines(addresses, buffer.subspan(0, 256), firstAddress, lastAddress);
    if (!error) error = edgeLines(keys, buffer.subspan(256, 256), firstKey, lastKey);
    std::uint64_t parted = 0;
    for (auto [address, key, line] : {std::tuple{firstAddress, firstKey, std::uint64_t{1}},
                                      std::tuple{lastAddress, lastKey, lines}}) {
        if (error || parted != 0) break;
        WalletResult derived = walletFromPrivateKeyText(key);
        bool same = !derived.error && derived.wallet.address.size() == address.size() &&
                    std::equal(address.begin(), address.end(), derived.wallet.address.begin(),
                               [](char a, char b) { return std::tolower(a) == std::tolower(b); });
        platform::secureWipe(derived.wallet.privateKey.data(), derived.wallet.privateKey.size());
        if (!same) parted = line;
    }
    platform::secureWipe(buffer.data(), 512);
    if (error) return error;
    if (parted == 0) return noError();
    return targetFailure(
        addresses, makeError(addresses.replacement.target + " line " + std::to_string(parted) +
                             " is not the address of " + keys.replacement.target + " line " +
                             std::to_string(parted) + ", so they no longer pair; move both " +
                             addresses.replacement.target + " and " + keys.replacement.target +
                             " away (quillmere check shows where they part)"));
}

// The old pair must still pair: line i of one belongs to line i of the other, and so it will in
// the backups. A lone private keys file brings its own addresses; a lone addresses file has lost
// its keys, and cannot go on alone.
Error checkTargetsPair(BatchStore& store) {
    StoreTarget& addresses = store.addresses;
    StoreTarget& keys = store.privateKeys;
    LineScan addressScan, keyScan;
    if (addresses.previous.exists) {
        Error error = scanTarget(addresses, scanAddressLines, store.buffer.items, addressScan);
        if (error) return error;
        if (!keys.previous.exists) {
            // Lines that are no addresses may be keys: never the advice to delete them.
            if (addressScan.badLine != 0)
                return notOfItsForm(store, addresses, addressScan.badLine);
            return targetFailure(addresses, makeError(addresses.replacement.target + " has no " +
                                                      std::string(kPrivateKeysFileName) +
                                                      " beside it; move it to where its private "
                                                      "keys went, or delete it"));
        }
    }
    if (!keys.previous.exists) return noError();
    Error error = scanTarget(keys, scanKeyLines, store.buffer.items, keyScan);
    if (error) return error;
    if (!addresses.previous.exists) {
        if (keyScan.badLine != 0) {
            return targetFailure(
                keys,
                makeError(keys.replacement.target + " has no " + std::string(kAddressesFileName) +
                          " beside it, and its line " + std::to_string(keyScan.badLine) +
                          " is not a private key, so its addresses cannot be "
                          "made for the backup; move it away"));
        }
        addresses.appended = Appended::DerivedAddresses;
        addresses.backupGrowth = keyScan.lines == 0 ? 1 : keyScan.lines * (kAddressTextLength + 1);
        keys.appended = Appended::Copy;
        keys.backupGrowth = keys.previous.size + 1;
        return noError();
    }
    if (addressScan.badLine != 0) return notOfItsForm(store, addresses, addressScan.badLine);
    if (keyScan.badLine != 0) return notOfItsForm(store, keys, keyScan.badLine);
    if (addressScan.lines != keyScan.lines) {
        return targetFailure(
            addresses,
            makeError(addresses.replacement.target + " has " + lineCountText(addressScan.lines) +
                      " but " + keys.replacement.target + " has " + lineCountText(keyScan.lines) +
                      ", so they no longer pair; move both " + addresses.replacement.target +
                      " and " + keys.replacement.target +
                      " away (quillmere check shows where they part)"));
    }
    if (keyScan.lines > 0) {
        error = checkEdgesPair(store, keyScan.lines);
        if (error) return error;
    }
    for (StoreTarget* target : {&addresses, &keys}) {
        target->appended = Appended::Copy;
        target->backupGrowth = target->previous.size + 1;
    }
    return noError();
}

// The backups must pair too: the same number of lines, every batch in each ending with its line
// feed. A backup that is missing has no lines.
Error checkBackupsPair(BatchStore& store) {
    StoreTarget* both[] = {&store.addresses, &store.privateKeys};
    LineCount counts[2];
    for (int i = 0; i < 2; ++i) {
        const StoreTarget& target = *both[i];
        if (!target.backupBefore.exists) continue;
        Error error = countLines(target.backup, store.buffer.items, counts[i]);
        if (error && error.message == "interrupted") return error;
        if (error)
            return targetFailure(target, wrapError("failed to read file " + target.backup, error));
    }
    const StoreTarget& addresses = store.addresses;
    const StoreTarget& keys = store.privateKeys;
    for (int i = 0; i < 2; ++i) {
        if (counts[i].size == 0 || counts[i].endsWithLineFeed) continue;
        const StoreTarget& other = *both[1 - i];
        return targetFailure(*both[i],
                             makeError(both[i]->backup +
                                       " does not end with a line feed (its last line "
                                       "may be cut off), so the backups no longer pair; "
                                       "move both " +
                                       both[i]->backup + " and " + other.backup + " away"));
    }
    if (counts[0].lines == counts[1].lines) return noError();
    auto described = [&](const StoreTarget& target, const LineCount& count) {
        return target.backupBefore.exists ? target.backup + " has " + lineCountText(count.lines)
                                          : target.backup + " is missing";
    };
    std::string wayOut = "move both " + addresses.backup + " and " + keys.backup +
                         " away (quillmere check shows where they part)";
    for (int i = 0; i < 2; ++i) {
        if (!both[i]->backupBefore.exists) {
            wayOut =
                "put " + both[i]->backup + " back, or move " + both[1 - i]->backup + " away too";
        }
    }
    return targetFailure(addresses, makeError(described(addresses, counts[0]) + " but " +
                                              described(keys, counts[1]) +
                                              ", so the backups no longer pair; " + wayOut));
}

// A backup the batch appends to must take what it is given: found now, before a key is made,
// rather than when the old pair is on its way into it.
Error checkBackupsWritable(const BatchStore& store) {
    for (const StoreTarget* target : {&store.addresses, &store.privateKeys}) {
        if (target->appended == Appended::Nothing) continue;
        Error error = platform::checkWritable(target->realBackup);
        if (error) {
            return targetFailure(*target,
                                 wrapError("failed to write to backup file " + target->backup,
                                           fileError("open", target->backup, error)));
        }
    }
    return noError();
}

// What the batch will write on each volume it touches, against the space left there.
Error checkSpace(const BatchStore& store, std::uint64_t wallets) {
    struct Need {
        std::string directory;
        std::uint64_t bytes;
    };
    // A line per wallet and a line feed between lines; the record's few lines besides.
    std::uint64_t lines = wallets;
    Need needs[] = {
        {store.directory, 4096},
        {platform::directoryOf(store.addresses.replacement.real), lines * (kAddressTextLength + 1)},
        {platform::directoryOf(store.privateKeys.replacement.real),
         lines * (kPrivateKeyTextLength + 1)},
        {platform::directoryOf(store.addresses.realBackup), store.addresses.backupGrowth},
        {platform::directoryOf(store.privateKeys.realBackup), store.privateKeys.backupGrowth},
    };
    struct Volume {
        std::uint64_t id, available, needed;
        std::string directory;
    };
    std::vector<Volume> volumes;
    for (const Need& need : needs) {
        platform::SpaceResult space = platform::freeSpace(need.directory);
        if (space.error) {
            return wrapError("Failed to create subwallets",
                             fileError("statvfs", need.directory, space.error));
        }
        Volume* volume = nullptr;
        for (Volume& known : volumes) {
            if (known.id == space.volume) volume = &known;
        }
        if (!volume)
            volume =
                &volumes.emplace_back(Volume{space.volume, space.available, 0, need.directory});
        volume->needed += need.bytes;
    }
    for (const Volume& volume : volumes) {
        if (volume.needed > volume.available) {
            return makeError("Failed to create subwallets: not enough free space in " +
                             volume.directory + ": the batch needs " + sizeText(volume.needed) +
                             ", " + sizeText(volume.available) + " is free");
        }
    }
    return noError();
}
