// The command line, for scripts and other programs: started with arguments, the program runs one
// command and ends, needing no terminal. Started without any, it is the menu (main.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "export_formats.h"
#include "phrase_wallets.h"
#include "vanity_pattern.h"

enum class Command {
    Help,
    Version,
    Create,
    Check,
    Recover,
    NewMnemonic,
    Addresses,
    Export,
    Address
};

struct CommandLine {
    Command command = Command::Help;
    std::int32_t count = 0;                // create COUNT
    std::optional<std::string> directory;  // create --dir DIR, check DIR, recover DIR
    std::optional<std::string>
        phraseFile;                // --mnemonic FILE ("-": standard input), new-mnemonic FILE
    std::uint32_t firstIndex = 0;  // --first-index I
    std::size_t words = 24;        // new-mnemonic --words N
    std::optional<std::string> passphraseFile;       // --passphrase-file FILE
    bool askPassphrase = false;                      // --passphrase
    AccountPath path = AccountPath::Standard;        // --path P
    bool backups = false;                            // check --backups
    std::optional<VanityPatterns> vanity;            // create --prefix/--suffix [--case-sensitive]
    bool setAside = false;                           // recover --set-aside
    ExportFormat exportFormat = ExportFormat::Json;  // export --json/--csv/--paper FILE
    std::string exportFile;
    std::optional<std::string> keyFile;       // address --key-file F
    std::optional<std::string> keystore;      // create --keystore DIR, check --keystore PATH
    std::optional<std::string> passwordFile;  // --password-file F
    bool askPassword = false;                 // --password
    bool lightKdf = false;                    // --kdf light
};

struct CommandLineResult {
    CommandLine line;
    Error error;  // a usage error: what was wrong, one line without a line feed
};

// Reads `arguments`, the program's name first (it is not looked at). Nothing is checked beyond the
// arguments themselves: a directory is not looked for here.
[[nodiscard]] CommandLineResult parseCommandLine(const std::vector<std::string>& arguments);

// What --help prints: plain text, lines of at most 80 columns, ending in a line feed.
[[nodiscard]] std::string usageText();

// What --version prints: "quillmere 1.0.0 (libsecp256k1 0.5.0)" and a line feed.
[[nodiscard]] std::string versionText();

// A usage error as standard error shows it: "quillmere: " and the message, then a line that
// points at --help.
[[nodiscard]] std::string usageErrorText(std::string_view message);

// Exit status of a usage error, whatever the command.
inline constexpr int kUsageStatus = 2;

// Runs the command that `arguments` name (the program's name first) and gives the exit status. A
// usage error writes nothing but its lines on standard error, and touches no file. A command whose
// output could not all be written (a full disk, a closed pipe) ends with status 1, saying so on
// standard error where it can; wallets it stored stay stored.
[[nodiscard]] int runCommandLine(const std::vector<std::string>& arguments);
