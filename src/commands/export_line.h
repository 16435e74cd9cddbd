// The command line of `export` and `address`, and the refusal of a private key given as an
// argument to any command.
#pragma once

#include <string>
#include <vector>

#include "command_line.h"

// Why the arguments cannot be taken because one of them reads as a private key (never shown), or
// empty: other users can see a command's arguments.
[[nodiscard]] std::string keyArgumentRefusal(const std::vector<std::string>& arguments);

// Whether the command the arguments name (the program's name first) is `export` or `address`.
[[nodiscard]] bool isExportLine(const std::vector<std::string>& arguments);

// Reads `export [DIR] (--json FILE | --csv FILE | --paper FILE | --keystore DIR [PASSWORD]
// [--kdf standard|light]) [--backups]` or `address [--key-file FILE | --keystore FILE [PASSWORD]]`
// (PASSWORD: --password-file F or --password), the program's name first.
[[nodiscard]] CommandLineResult parseExportLine(const std::vector<std::string>& arguments);
