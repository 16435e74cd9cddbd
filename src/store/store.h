// Storing a batch: addresses.txt and privateKeys.txt replaced together or not at all, and each old
// file appended once to its backup, through any failure, interrupt or crash, so that line i of
// every file belongs with line i of its partner. One store at a time per directory; a store that a
// dead run left half done is finished or undone by the next run, or refused whole when files it
// needs have gone or been replaced.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "batch_store.h"
#include "error.h"
#include "locks.h"

// Takes the locks of `directory`, of the backups' directory (`backupDirectory`, or the working
// directory when that is empty) and of any directory an earlier record names, waiting while another
// copy of the program stores there and saying so through `notice`. Then finishes or undoes what a
// dead run left, checks that a batch of `wallets` can go where it is to go (regular files only; a
// pair and backups whose lines still pair; private keys only into files nobody else can read;
// enough free space) and creates the two new files. Nothing is changed when it refuses. The error's
// message is the command's whole fatal message, or "interrupted" when an interrupt came while
// waiting.
[[nodiscard]] Error beginStore(const std::string& directory, const std::string& backupDirectory,
                               std::uint64_t wallets, const StoreNotice& notice, BatchStore& store);

// Appends to the two new files.
[[nodiscard]] Error writeStore(BatchStore& store, std::string_view addresses,
                               std::string_view privateKeys);

// Backs up the old targets and puts the new files in their place, private keys first. Without an
// error the batch is stored; with one, what was done is undone (or left recorded for the next run
// to undo, should the undo itself fail).
[[nodiscard]] Error commitStore(BatchStore& store);

// Undoes an unfinished store, lets go of the locks, and wipes the buffer. Safe to call at any
// point.
void endStore(BatchStore& store);
