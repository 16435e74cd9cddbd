#include "preflight.h"

#include <cstdio>

#include "consts.h"
#include "derivation.h"
#include "ethereum.h"

namespace {

Error checkPrivate(const StoreTarget& target, const std::string& shown, const std::string& real) {
    std::string fix = "; run: chmod 600 " + shown;
    switch (platform::exposureOf(real)) {
        case platform::Exposure::Private: return noError();
        case platform::Exposure::OwnedByAnother:
            return targetFailure(target,
                                 makeError(shown + " belongs to another user; move it away"));
        case platform::Exposure::ReadableByOthers:
            return targetFailure(target, makeError(shown + " can be read by other users" + fix));
        case platform::Exposure::ChangeableByOthers:
            return targetFailure(target, makeError(shown + " can be changed by other users" + fix));
    }
    return noError();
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

// The lines of a target, as they pair: a final line feed (an editor's) adds none, so a file that
// is just a line feed is as empty as an empty one.
Error targetLines(const StoreTarget& target, std::span<char> buffer, std::uint64_t& lines) {
    LineCount count;
    Error error = countLines(target.replacement.target, buffer, count);
    if (error)
        return targetFailure(target,
                             wrapError("failed to read file " + target.replacement.target, error));
    lines = count.size == 1 && count.endsWithLineFeed ? 0 : count.lines;
    return noError();
}

// The old pair must still pair: line i of one belongs to line i of the other, and so it will in
// the backups. A lone private keys file brings its own addresses; a lone addresses file has lost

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

// its keys, and cannot go on alone.
Error checkTargetsPair(BatchStore& store) {
    StoreTarget& addresses = store.addresses;
    StoreTarget& keys = store.privateKeys;
    if (addresses.previous.exists && !keys.previous.exists) {
        return targetFailure(addresses, makeError(addresses.replacement.target + " has no " +
                                                  std::string(kPrivateKeysFileName) +
                                                  " beside it; move it to where its private keys "
                                                  "went, or delete it"));
    }
    if (keys.previous.exists && !addresses.previous.exists) {
        platform::File file;
        Error error = platform::openFile(keys.replacement.real, platform::OpenMode::Read, 0, file);
        if (error) {
            return targetFailure(keys,
                                 wrapError("failed to read file " + keys.replacement.target,
                                           fileError("open", keys.replacement.target, error)));
        }
        KeyFileScan scan;
        error = scanKeyLines(readSourceOf(file, keys.replacement.target), store.buffer.items, scan);
        (void)platform::closeFile(file);
        if (error)
            return targetFailure(
                keys, wrapError("failed to read file " + keys.replacement.target, error));
        if (scan.badLine != 0) {
            return targetFailure(
                keys,
                makeError(keys.replacement.target + " has no " + std::string(kAddressesFileName) +
                          " beside it, and its line " + std::to_string(scan.badLine) +
                          " is not a private key, so its addresses cannot be "
                          "made for the backup; move it away"));
        }
        addresses.appended = Appended::DerivedAddresses;
        addresses.backupGrowth = scan.lines == 0 ? 1 : scan.lines * (kAddressTextLength + 1);
        keys.appended = Appended::Copy;
        keys.backupGrowth = keys.previous.size + 1;
        return noError();
    }
    if (!addresses.previous.exists) return noError();
    std::uint64_t addressLines = 0, keyLines = 0;
    Error error = targetLines(addresses, store.buffer.items, addressLines);
    if (!error) error = targetLines(keys, store.buffer.items, keyLines);
    if (error) return error;
    if (addressLines != keyLines) {
        return targetFailure(
            addresses,
            makeError(addresses.replacement.target + " has " + lineCountText(addressLines) +
                      " but " + keys.replacement.target + " has " + lineCountText(keyLines) +
                      ", so they no longer pair; move both away (quillmere-check shows "
                      "where they part)"));
    }
    for (StoreTarget* target : {&addresses, &keys}) {
        target->appended = Appended::Copy;
        target->backupGrowth = target->previous.size + 1;
    }
    return noError();
}

// The backups must pair too. Their sizes settle it without reading them when both are in the
// program's own form: L lines of 42 or 64 characters and a line feed each, and E empty batches.
Error checkBackupsPair(BatchStore& store) {
    StoreTarget& addresses = store.addresses;
    StoreTarget& keys = store.privateKeys;
    std::uint64_t a = addresses.backupBefore.exists ? addresses.backupBefore.size : 0;
    std::uint64_t k = keys.backupBefore.exists ? keys.backupBefore.size : 0;
    constexpr std::uint64_t kGap = kPrivateKeyTextLength - kAddressTextLength;
    if (k >= a && (k - a) % kGap == 0 && (k - a) / kGap * (kAddressTextLength + 1) <= a) {
        return noError();
    }
    std::uint64_t lines[2] = {0, 0};
    StoreTarget* both[] = {&addresses, &keys};
    for (int i = 0; i < 2; ++i) {
        if (!both[i]->backupBefore.exists) continue;
        LineCount count;
        Error error = countLines(both[i]->backup, store.buffer.items, count);
        if (error) return targetFailure(*both[i], error);
        lines[i] = count.lines;
    }
    if (lines[0] == lines[1]) return noError();
    return targetFailure(addresses,
                         makeError(addresses.backup + " has " + lineCountText(lines[0]) + " but " +
                                   keys.backup + " has " + lineCountText(lines[1]) +
                                   ", so the backups no longer pair; move both away "
                                   "(quillmere-check shows where they part)"));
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
