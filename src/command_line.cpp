#include "command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <limits>

#include "check_command.h"
#include "commands.h"
#include "platform/platform.h"
#include "recover_command.h"
#include "text.h"

namespace {

constexpr std::string_view kUsage =
    R"(Usage: quillmere
       quillmere create COUNT [--dir DIR]
       quillmere check [DIR]
       quillmere recover [DIR]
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
  check [DIR]    Prove that every stored address belongs to the private key on
                 its line, as quillmere-check does: the files in DIR, or the
                 pair beside the program and the backups in the working
                 directory.
  recover [DIR]  Finish or undo a batch that a stopped run left half stored
                 (found as check finds the files), without making a new one.

Options:
  -h, --help     Show this text.
  -V, --version  Show the version.

Exit status: 0 done; 1 failed (a dated line on standard error) or, for check,
a fault found; 2 a usage error or, for check, files that cannot be read.
)";

CommandLineResult usageError(std::string message) { return {{}, makeError(std::move(message))}; }

bool isOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

// An argument that nothing took: `command` is the command it came after, if any.
CommandLineResult unexpected(const std::string& argument, const CLI::App* command) {
    if (isOption(argument)) return usageError("unknown option " + quoteText(argument));
    if (command == nullptr) return usageError("unknown command " + quoteText(argument));
    return usageError("unexpected argument " + quoteText(argument) + " after " +
                      command->get_name());
}

// COUNT is digits and nothing else, and must fit the batch size: no sign, no space, and nothing
// cut down to size.
bool readCount(const std::string& text, std::int32_t& count) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    IntegerResult parsed = parseInteger(text, 0, std::numeric_limits<std::int32_t>::max());
    if (parsed.error) return false;
    count = static_cast<std::int32_t>(parsed.value);
    return true;
}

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
    app.require_subcommand(0, 1);

    CLI::App* create = app.add_subcommand("create");
    create->allow_extras();
    std::string countText;
    CLI::Option* countOption = create->add_option("COUNT", countText);
    // Every --dir is counted, so that a second one is refused rather than taken.
    std::string directory;
    int directories = 0;
    create->add_option("--dir", directory)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->each([&](const std::string&) { ++directories; });

    CLI::App* check = app.add_subcommand("check");
    check->allow_extras();
    std::string checkDirectory;
    CLI::Option* checkDirectoryOption = check->add_option("DIR", checkDirectory);

    CLI::App* recover = app.add_subcommand("recover");
    recover->allow_extras();
    std::string recoverDirectory;
    CLI::Option* recoverDirectoryOption = recover->add_option("DIR", recoverDirectory);

    for (const std::string& argument : arguments) {
        if (argument == "--") break;
        // CLI11 would take the argument after an empty "--dir=" for the directory.
        if (argument == "--dir=") return usageError("--dir needs a directory");
    }

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(
        arguments.begin() + std::min<std::size_t>(arguments.size(), 1), arguments.end());
    std::reverse(reversed.begin(), reversed.end());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        CommandLine line;
        line.command = Command::Help;
        return {line, noError()};
    } catch (const CLI::CallForVersion&) {
        CommandLine line;
        line.command = Command::Version;
        return {line, noError()};
    } catch (const CLI::ArgumentMismatch&) {
        // The only option with a value is --dir.
        return usageError("--dir needs a directory");
    } catch (const CLI::ParseError& error) {
        // Not one of the faults named below; CLI11's words, with no terminal code let through.
        std::string words = quoteText(error.what());
        return {{}, makeError(words.substr(1, words.size() - 2))};
    }

    const CLI::App* command = create->parsed()    ? create
                              : check->parsed()   ? check
                              : recover->parsed() ? recover
                                                  : nullptr;
    std::vector<std::string> extras = app.remaining();
    if (command != nullptr) {
        std::vector<std::string> more = command->remaining();
        extras.insert(extras.end(), more.begin(), more.end());
    }
    // "--" only ends the options; CLI11 hands it on when nothing follows it.
    std::erase(extras, "--");
    if (!extras.empty()) return unexpected(extras.front(), command);
    if (command == nullptr) return usageError("no command given");

    CommandLine line;
    if (command == check) {
        line.command = Command::Check;
        if (checkDirectoryOption->count() > 0) line.directory = checkDirectory;
        return {line, noError()};
    }
    if (command == recover) {
        line.command = Command::Recover;
        if (recoverDirectoryOption->count() > 0) {
            if (recoverDirectory.empty()) return usageError("recover needs a directory, not \"\"");
            line.directory = recoverDirectory;
        }
        return {line, noError()};
    }
    line.command = Command::Create;
    if (countOption->count() == 0) {
        return usageError("create needs COUNT, how many wallets to make");
    }
    if (!readCount(countText, line.count)) {
        return usageError("COUNT must be a whole number from 0 to 2147483647 in digits only, not " +
                          quoteText(countText));
    }
    if (directories > 1) return usageError("--dir given more than once");
    if (directories == 1) {
        if (directory.empty()) return usageError("--dir needs a directory");
        line.directory = directory;
    }
    return {line, noError()};
}

std::string usageText() { return std::string(kUsage); }

std::string versionText() {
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
        case Command::Create:
            // Where the menu stores, unless told: the pair beside the program, the backups in the
            // working directory.
            if (line.directory) {
                createWalletsAt(line.count, *line.directory, *line.directory);
            } else {
                createWalletsAt(line.count, getExecutableDir(), "");
            }
            return 0;
        case Command::Check: return runCheck(line.directory);
        case Command::Recover: return runRecover(line.directory);
    }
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
    return statusAfterOutput(status, parsed.line.command == Command::Create
                                         ? "; the wallets are stored all the same"
                                         : "");
}
