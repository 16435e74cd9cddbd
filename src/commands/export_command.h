// The export of stored wallets into the forms other tools read: `quillmere export`.
#pragma once

#include <optional>
#include <string>

#include "export_formats.h"
#include "keystore_commands.h"

struct ExportRequest {
    std::optional<std::string> directory;  // DIR, or the store beside the program
    ExportFormat format = ExportFormat::Json;
    std::string output;       // the new file; for Keystores, the folder that exists
    bool backups = false;     // the backups' wallets too, after the pair's
    PasswordSource password;  // Keystores: the password, as create --keystore takes it
    KeystoreKdf kdf = KeystoreKdf::Standard;
};

// Reads addresses.txt / privateKeys.txt (in the directory, or beside the executable) and, with
// `backups`, their backups (in the directory, or the working directory), as the check finds them,
// proves every line as the check does while the output is written under no name, and only when
// every line proved gives the output its name: "exported N wallets to FILE (json)" on standard
// output. A line that does not prove is told in the check's words on standard error and ends the
// export with nothing written (status 1, the fatal form), as do an output path that exists, a disk
// that fills, and any other error; an interrupt ends the program by it, with nothing written. Holds
// off stores while it reads, and changes no file of the store.
// Keystores: the folder must exist and the password (typed twice, or the first line of a file of
// the user's alone) must not be empty (a usage error, status 2); the proven wallets become one
// keystore batch there, all of it or none of it ("exported N wallets to DIR (keystores)").
[[nodiscard]] int runExport(const ExportRequest& request);
