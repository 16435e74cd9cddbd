/*
 * Turns the program's arguments into one checked CommandLine value, then carries out the command
 * it names. CLI11 splits the arguments into raw text and counts; number limits, repeated options
 * and leftover arguments are judged afterwards by the code here, in its own words.
 * parseCommandLine prints nothing and hands any usage error back as a value. runCommandLine writes
 * that error and returns kUsageStatus, or passes the line to runCommand and the resulting status
 * on through statusAfterOutput. runCommand relies on the parse having come first, since it uses
 * fields such as phraseFile for new-mnemonic without testing them again.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <limits>

#include "check_command.h"
#include "commands.h"
#include "phrase_commands.h"
#include "platform/platform.h"
#include "recover_command.h"
#include "text.h"

namespace {

// Printed as it stands by usageText, so the limits quoted here have to be kept in step by hand
// with the tests below: readCount's 2147483647, the 2147483648 that I+COUNT may reach, and the 12
// or 24 words.
constexpr std::string_view kUsage =
    R"(Usage: quillmere
       quillmere create COUNT [--dir DIR] [--mnemonic FILE [--first-index I]]
       quillmere check [DIR] [--mnemonic FILE [--first-index I]]
       quillmere recover [DIR] [--set-aside]
       quillmere new-mnemonic FILE [--words 12|24]
       quillmere --help | --version

Makes fresh Ethereum accounts on this machine, offline. Without arguments,
Quillmere opens its menu.

Commands:
  create COUNT   Make COUNT wallets (0 to 2147483647, digits only) and store
                 them: addresses.txt and privateKeys.txt are replaced whole and
                 their earlier contents appended to addresses.txt-backup.txt
                 and privateKeys.txt-backup.txt. When done, one line on
                 standard output; meanwhile a progress line on standard error
                 if that is a terminal. Ctrl+C undoes a batch not yet in place.
    --dir DIR    Store the pair and its backups in DIR, which must exist.
                 Without it the pair goes beside the program and the backups
                 into the working directory, as from the menu.
    --mnemonic FILE
                 Instead of independent random keys, make accounts I to
                 I+COUNT-1 of the recovery phrase in FILE (BIP-39 English, no
                 passphrase) on the path m/44'/60'/0'/0/i. FILE must be
                 readable by you alone.
    --first-index I
                 The first account to make: 0 unless given. I+COUNT may be at
                 most 2147483648.
  check [DIR]    Prove that every stored address belongs to the private key on
                 its line, as quillmere-check does: the files in DIR, or the
                 pair beside the program and the backups in the working
                 directory.
    --mnemonic FILE, --first-index I
                 Prove too that line 1 of privateKeys.txt holds account I of
                 the recovery phrase in FILE, line 2 account I+1, and so on.
  recover [DIR]  Finish or undo a batch that a stopped run left half stored
                 (found as check finds the files), without making a new one.
    --set-aside  Where what that needs is gone for good: rename the batch's
                 files that are proven its own, and its record, to names
                 beginning "quillmere-stopped-batch", put the pair before it
                 back when both of its files are found, and say where each
                 key now is.
  new-mnemonic FILE
                 Write a fresh recovery phrase to FILE, a new file readable by
                 you alone. Not a word of it is printed.
    --words N    12 or 24 words, from 128 or 256 random bits: 24 unless given.

Options:
  -h, --help     Show this text.
  -V, --version  Show the version.

Exit status: 0 done; 1 failed (a dated line on standard error) or, for check,
a fault found; 2 a usage error or, for check, files (or a recovery phrase)
that cannot be read.
)";

// The line beside the error is left at its defaults and means nothing; runCommandLine looks at the
// error first and never runs such a line.
CommandLineResult usageError(std::string message) { return {{}, makeError(std::move(message))}; }

// A lone "-" is one character long and so counts as an ordinary argument, not an option.
bool isOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

// An argument that nothing took: `command` is the command it came after, if any.
CommandLineResult unexpected(const std::string& argument, const CLI::App* command) {
    // The dash is tested before the command, so "--bogus" is called an unknown option whether or
    // not a command was given. "foo" alone is an unknown command, and the 7 in "create 5 7" is an
    // unexpected argument after create.
    if (isOption(argument)) return usageError("unknown option " + quoteText(argument));
    if (command == nullptr) return usageError("unknown command " + quoteText(argument));
    return usageError("unexpected argument " + quoteText(argument) + " after " +
                      command->get_name());
}

// COUNT is digits and nothing else, and must fit the batch size: no sign, no space, and nothing
// cut down to size.
bool readCount(const std::string& text, std::int32_t& count) {
    // all_of is true for an empty range, so empty text needs its own test. "+5", " 5" and "1e3"
    // all stop here, before any number is parsed.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    // Digits alone may still be too large: 2147483648 passes the test above and is refused by this
    // range, which is also what makes the narrowing cast below lossless. `count` is written only
    // on success.
    IntegerResult parsed = parseInteger(text, 0, std::numeric_limits<std::int32_t>::max());
    if (parsed.error) return false;
    count = static_cast<std::int32_t>(parsed.value);
    return true;
}

// What an option that lacks its value needs, in the usage error.
std::string neededBy(const std::string& option) {
    if (option == "--mnemonic") return "--mnemonic needs a file";
    if (option == "--first-index") return "--first-index needs a number";
    if (option == "--words") return "--words needs 12 or 24";
    // Any name not matched above gets the --dir wording, so a new option that takes a value needs
    // its own line here as well as a place in the list of "--name=" forms that parseCommandLine
    // looks for.
    return "--dir needs a directory";
}

// An option that may be given once, with a value: how often it was given, and the last value.
struct OnceOption {
    std::string value;
    int given = 0;
    CLI::Option* add(CLI::App* command, const std::string& name) {
        // TakeLast keeps CLI11 from raising its own error on a repeat, and the callback counts
        // every value, so the caller can refuse the repeat itself. CLI11 holds references to
        // `value` and to this object, which must therefore stay where it is, neither moved nor
        // destroyed, until parsing is over.
        return command->add_option(name, value)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
            ->each([this](const std::string&) { ++given; });
    }
};

// --mnemonic FILE and --first-index I, as create and check take them.
struct PhraseOptions {
    OnceOption file;
    OnceOption first;
    void addTo(CLI::App* command) {
        file.add(command, "--mnemonic");
        first.add(command, "--first-index");
    }
    // Into `line`; a usage error's message, or empty.
    std::string read(CommandLine& line) const {
        // Repeats are refused even when both values are the same, because only the last one was
        // kept and the count is all that tells of the other.
        if (file.given > 1) return "--mnemonic given more than once";
        if (first.given > 1) return "--first-index given more than once";
        if (file.given == 1) {
            if (file.value.empty()) return "--mnemonic needs a file";
            line.phraseFile = file.value;
        }
        if (first.given == 1) {
            // Depends on the --mnemonic step above having filled line.phraseFile already; the two
            // steps cannot change places. The order of the options on the command line does not
            // matter.
            if (!line.phraseFile) return "--first-index needs --mnemonic FILE";
            std::int32_t index = 0;
            // An index has the same range as COUNT, so the same reader serves. The value is never
            // negative, which makes the cast to unsigned below exact.
            if (!readCount(first.value, index)) {
                return "--first-index must be a whole number from 0 to 2147483647 in digits "
                       "only, not " +
                       quoteText(first.value);
            }
            line.firstIndex = static_cast<std::uint32_t>(index);
        }
        return "";
    }
};

}  // namespace

// CLI11 reports through exceptions; they end here, and a usage error leaves as a value.
CommandLineResult parseCommandLine(const std::vector<std::string>& arguments) {
    CLI::App app("", "quillmere");
    // Where Windows would take "/x" for an option, a directory "/x" is meant.
    app.allow_windows_style_options(false);
    // The extras are named by this program, in its own words.
    app.allow_extras();
    app.set_help_flag("-h,--help");
    app.set_version_flag("-V,--version", std::string());
    // Zero commands are let through so that a missing one is reported further down as "no command
    // given". At most one can be parsed, so the choice of `command` after the parse is never
    // ambiguous.
    app.require_subcommand(0, 1);

    CLI::App* create = app.add_subcommand("create");
    create->allow_extras();
    // Kept as text rather than bound to an integer, so that readCount decides what a number may
    // look like and the error can quote exactly what was typed.
    std::string countText;
    CLI::Option* countOption = create->add_option("COUNT", countText);
    // Every --dir is counted, so that a second one is refused rather than taken.
    std::string directory;
    int directories = 0;
    create->add_option("--dir", directory)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->each([&](const std::string&) { ++directories; });

    PhraseOptions createPhrase;
    createPhrase.addTo(create);

    CLI::App* check = app.add_subcommand("check");
    check->allow_extras();
    std::string checkDirectory;
    // The option pointer is kept because its count tells a DIR that was left out from one that was
    // given, which the string alone cannot.
    CLI::Option* checkDirectoryOption = check->add_option("DIR", checkDirectory);
    PhraseOptions checkPhrase;
    checkPhrase.addTo(check);

    CLI::App* newMnemonic = app.add_subcommand("new-mnemonic");
    newMnemonic->allow_extras();
    std::string phraseFile;
    CLI::Option* phraseFileOption = newMnemonic->add_option("FILE", phraseFile);
    OnceOption words;
    words.add(newMnemonic, "--words");

    CLI::App* recover = app.add_subcommand("recover");
    recover->allow_extras();
    std::string recoverDirectory;
    CLI::Option* recoverDirectoryOption = recover->add_option("DIR", recoverDirectory);
    CLI::Option* setAsideOption = recover->add_flag("--set-aside");

    for (const std::string& argument : arguments) {
        // What follows "--" is not an option, so a later "--dir=" there is left alone.
        if (argument == "--") break;
        // CLI11 would take the argument after an empty "--dir=" for the directory.
        for (const char* option : {"--dir", "--mnemonic", "--first-index", "--words"}) {
            // With "create 5 --dir= x", x would otherwise become the directory without a word;
            // this ends the parse with "--dir needs a directory" instead.
            if (argument == std::string(option) + "=") return usageError(neededBy(option));
        }
    }

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(
        arguments.begin() + std::min<std::size_t>(arguments.size(), 1), arguments.end());
    // The first argument, the program's name, has been left out, and the min keeps the range valid
    // when there are no arguments at all. {quillmere, create, 5} reaches CLI11 as {5, create}.
    std::reverse(reversed.begin(), reversed.end());
    try {
        // Help and version requests also arrive as exceptions. All the types caught here derive
        // from ParseError, so its handler has to stay last or it would swallow the others and turn
        // --help into a usage error.
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        CommandLine line;
        line.command = Command::Help;
        return {line, noError()};
    } catch (const CLI::CallForVersion&) {
        CommandLine line;
        line.command = Command::Version;
        return {line, noError()};
    } catch (const CLI::ArgumentMismatch& error) {
        // An option without its value; CLI11's words begin with the option's name.
        std::string said = error.what();
        // For a message that begins "--words: " this cuts out "--words" for neededBy to match.
        return usageError(neededBy(said.substr(0, said.find(':'))));
    } catch (const CLI::ParseError& error) {
        // Not one of the faults named below; CLI11's words, with no terminal code let through.
        std::string words = quoteText(error.what());
        // quoteText makes the words fit for a terminal; the substr then drops its first and last
        // characters, so that the message does not stand in quotes.
        return {{}, makeError(words.substr(1, words.size() - 2))};
    }

    const CLI::App* command = create->parsed()        ? create
                              : check->parsed()       ? check
                              : recover->parsed()     ? recover
                              : newMnemonic->parsed() ? newMnemonic
                                                      : nullptr;
    // Each CLI11 app keeps its own leftovers, so the command's are added after the top level's.
    // Only the first of them all is reported.
    std::vector<std::string> extras = app.remaining();
    if (command != nullptr) {
        std::vector<std::string> more = command->remaining();
        extras.insert(extras.end(), more.begin(), more.end());
    }
    // "--" only ends the options; CLI11 hands it on when nothing follows it.
    std::erase(extras, "--");
    // Leftovers are refused before any value is judged, so "create x y" complains of y, not of x
    // as a COUNT.
    if (!extras.empty()) return unexpected(extras.front(), command);
    if (command == nullptr) return usageError("no command given");

    CommandLine line;
    if (command == check) {
        line.command = Command::Check;
        // Left unset, the directory makes runCheck look beside the executable for the pair and in
        // the working directory for the backups.
        if (checkDirectoryOption->count() > 0) line.directory = checkDirectory;
        std::string wrong = checkPhrase.read(line);
        if (!wrong.empty()) return usageError(wrong);
        return {line, noError()};
    }
    if (command == newMnemonic) {
        line.command = Command::NewMnemonic;
        if (phraseFileOption->count() == 0 || phraseFile.empty()) {
            return usageError("new-mnemonic needs FILE, the file to write the recovery phrase to");
        }
        line.phraseFile = phraseFile;
        if (words.given > 1) return usageError("--words given more than once");
        if (words.given == 1) {
            if (words.value != "12" && words.value != "24") {
                return usageError("--words must be 12 or 24, not " + quoteText(words.value));
            }
            // The value is known to be one of the two by now. Without --words, line.words keeps
            // the value that CommandLine starts with.
            line.words = words.value == "12" ? 12 : 24;
        }
        return {line, noError()};
    }
    if (command == recover) {
        line.command = Command::Recover;
        if (recoverDirectoryOption->count() > 0) {
            if (recoverDirectory.empty()) return usageError("recover needs a directory, not \"\"");
            line.directory = recoverDirectory;
        }
        if (setAsideOption->count() > 1) return usageError("--set-aside given more than once");
        // More than one was refused just above, so the count is 0 or 1 here.
        line.setAside = setAsideOption->count() == 1;
        return {line, noError()};
    }
    line.command = Command::Create;
    if (countOption->count() == 0) {
        return usageError("create needs COUNT, how many wallets to make");
    }
    // Writes line.count directly; 0 is a valid COUNT.
    if (!readCount(countText, line.count)) {
        return usageError("COUNT must be a whole number from 0 to 2147483647 in digits only, not " +
                          quoteText(countText));
    }
    if (directories > 1) return usageError("--dir given more than once");
    if (directories == 1) {
        if (directory.empty()) return usageError("--dir needs a directory");
        line.directory = directory;
    }
    std::string wrong = createPhrase.read(line);
    if (!wrong.empty()) return usageError(wrong);
    // Accounts are the normal child indices, 0 to 2147483647.
    if (line.phraseFile && std::uint64_t{line.firstIndex} + line.count > 2147483648u) {
        // From index 2147483640, a COUNT of 8 gives exactly 2147483648 and passes, its last
        // account being 2147483647; a COUNT of 9 ends up here.
        return usageError("--first-index " + std::to_string(line.firstIndex) + " and COUNT " +
                          std::to_string(line.count) + " pass the last account, 2147483647");
    }
    return {line, noError()};
}

std::string usageText() { return std::string(kUsage); }

std::string versionText() {
    // The pieces are joined at compile time, so both macros must expand to string literals.
    return "quillmere " QUILLMERE_VERSION " (libsecp256k1 " QUILLMERE_SECP256K1_VERSION ")\n";
}

std::string usageErrorText(std::string_view message) {
    std::string text = "quillmere: ";
    text += message;
    text += "\nRun \"quillmere --help\" for usage.\n";
    return text;
}

namespace {

int runCommand(const CommandLine& line) {
    switch (line.command) {
        case Command::Help: platform::writeStdout(usageText()); return 0;
        case Command::Version: platform::writeStdout(versionText()); return 0;
        case Command::Create: {
            // Fresh random keys, unless the accounts of a phrase are asked for.
            WalletBatch batch;
            // The batch is made before createWalletsAt is called, so the phrase has been dealt
            // with before any storing begins.
            if (line.phraseFile)
                batch = phraseBatchOrEnd(*line.phraseFile, line.firstIndex, line.count);
            // Where the menu stores, unless told: the pair beside the program, the backups in the
            // working directory.
            if (line.directory) {
                createWalletsAt(line.count, *line.directory, *line.directory, batch);
            } else {
                createWalletsAt(line.count, getExecutableDir(), "", batch);
            }
            return 0;
        }
        case Command::Check:
            if (line.phraseFile) {
                // With accounts given, runCheck compares the pair with them but not the backups,
                // and returns a fault status when the pair held no wallet to compare.
                return runCheck(line.directory,
                                phraseAccountsOrEnd(*line.phraseFile, line.firstIndex));
            }
            return runCheck(line.directory);
        case Command::Recover: return runRecover(line.directory, line.setAside);
        // phraseFile can be dereferenced because parseCommandLine refuses new-mnemonic without a
        // FILE.
        case Command::NewMnemonic: return runNewMnemonic(*line.phraseFile, line.words);
    }
    // Every case above returns, so this is reached only by a command value that has no case.
    return 0;
}

}  // namespace

int runCommandLine(const std::vector<std::string>& arguments) {
    CommandLineResult parsed = parseCommandLine(arguments);
    if (parsed.error) {
        platform::writeStderr(usageErrorText(parsed.error.message));
        return kUsageStatus;
    }
    int status = runCommand(parsed.line);
    // What was done stands whatever became of the words that say it.
    std::string stillTrue;
    // These endings go to statusAfterOutput along with the status; help, version and check leave
    // the text unset.
    if (parsed.line.command == Command::Create) stillTrue = "; the wallets are stored all the same";
    if (parsed.line.command == Command::Recover) {
        stillTrue = "; what it did to the store stands all the same";
    }
    if (parsed.line.command == Command::NewMnemonic) {
        stillTrue = "; the recovery phrase is written to " +
                    platform::quoteForShell(*parsed.line.phraseFile) + " all the same";
    }
    return statusAfterOutput(status, stillTrue);
}
