// The checks a batch passes before a single key is made: where each file goes and that it may go
// there, that the pair and the backups still pair, that private keys go only where nobody else can
// read them, and that the disks have room. A refusal changes nothing.
#pragma once

#include <cstdint>
#include <string>

#include "batch_store.h"
#include "error.h"

// Finds where `target` (at `path`) and its backup are, and whether they can take the batch.
[[nodiscard]] Error planTarget(const BatchStore& store, StoreTarget& target,
                               const std::string& path, std::uint32_t mode);

// No file is two of the four (the targets and their backups), whatever links make it so: a backup
// appended to itself would grow until the disk is full.
[[nodiscard]] Error checkDistinct(const BatchStore& store);

// The old pair must still pair, every line in its file's form, and says what each backup will be
// given.
[[nodiscard]] Error checkTargetsPair(BatchStore& store);

// The backups must pair too.
[[nodiscard]] Error checkBackupsPair(BatchStore& store);

// Each backup that the batch will append to can be written to (or, missing, made).
[[nodiscard]] Error checkBackupsWritable(const BatchStore& store);

// What the batch of `wallets` will write on each volume it touches, against the space left there.
[[nodiscard]] Error checkSpace(const BatchStore& store, std::uint64_t wallets);
