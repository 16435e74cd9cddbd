// Finishing or undoing a store that a run left half done, from its commit record: every target new
// with its old content in its backup once, or everything as before the store. What cannot be
// settled is refused whole, changing nothing.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "record.h"

// The roles of the two targets in a commit record.
inline constexpr std::string_view kAddressesRole = "addresses";
inline constexpr std::string_view kPrivateKeysRole = "private-keys";

// Settles `record` (of the store in `directory`) and, once that is done, removes it. On failure
// `failedRole` names the role of the file that stopped it, and the record stays for a later run.
// `buffer` holds file content (keys too) on its way and is wiped afterwards.
[[nodiscard]] Error settleAndForget(const std::string& directory, const CommitRecord& record,
                                    std::span<char> buffer, std::string& failedRole);

// At start: finishes or undoes a store that a dead run left in `directory`, when no other copy of
// the program holds the locks it needs (it never waits). Quiet: whatever stops it, the next batch
// meets again and reports.
void recoverUnfinishedStore(const std::string& directory);

// Whether a run that stopped while storing left its record in `directory`: until a next run
// finishes that store, the files there may be half stored.
[[nodiscard]] bool hasUnfinishedStore(const std::string& directory);
