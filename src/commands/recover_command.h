// Finishing or undoing, as a command, a store that a run left unfinished: `quillmere recover`.
#pragma once

#include <optional>
#include <string>

#include "recovery.h"

// Finishes or undoes the store that a stopped run left in `directory` (the pair and its backups
// there), or, without one, beside the executable (the backups in the working directory), as
// create and check find them, without making a batch. Says what it did in one line on standard
// output ("nothing to finish in DIR: the pair holds N wallets", "finished the batch a stopped run
// left in DIR: N wallets", "undid the batch a stopped run left in DIR") and gives 0; a refusal ends
// the program in the fatal form (status 1) with the way out. Waits while another copy stores there,
// saying so on standard error. With `setAside`, sets the stopped batch aside instead (see
// setAsideBatch) and says where each key now is ("set the batch ... aside ..."); without a stopped
// batch, nothing to set aside.
[[nodiscard]] int runRecover(const std::optional<std::string>& directory, bool setAside = false);

// The line that says what became of a batch a stopped run left in `directory`: "finished the batch
// a stopped run left in DIR: N wallets" or "undid the batch a stopped run left in DIR", and a line
// feed.
[[nodiscard]] std::string settledText(const std::string& directory, const Settled& settled);
