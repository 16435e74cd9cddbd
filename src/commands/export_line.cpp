/*
 * Turns the arguments of `export` and `address` into a CommandLine, or into an error whose message
 * says what is wrong. Both parsers walk the arguments from index 2, counting options as they go
 * and refusing at the first one that cannot be taken. PasswordOptions gathers the password options
 * during that walk and judges them only after it, because --keystore may stand before or after
 * them. A separate scan refuses a command line that carries a private key.
 */
#include "export_line.h"

#include "address_command.h"
#include "text.h"

namespace {

// The result carries an empty CommandLine, so nothing parsed before the error reaches the caller.
CommandLineResult refused(std::string message) { return {{}, makeError(std::move(message))}; }

// Built on a fresh line, so options read before -h leave no trace.
CommandLineResult help() {
    CommandLine line;
    line.command = Command::Help;
    return {line, noError()};
}

// A lone "-" is no option: in export it can stand as the directory or as an option's value.
bool isOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

struct FormatOption {
    const char* name;
    ExportFormat format;
};
// One row per export format; parseExport tries them in turn and stores the value in exportFile,
// for --keystore a directory rather than a file.
constexpr FormatOption kFormats[] = {{"--json", ExportFormat::Json},
                                     {"--csv", ExportFormat::Csv},
                                     {"--paper", ExportFormat::Paper},
                                     {"--keystore", ExportFormat::Keystores}};

// The value of option `name` at arguments[i] ("--name VALUE" or "--name=VALUE"), moving i past
// it; false when arguments[i] is not that option. `missing` when it has no value.
bool valueOf(const std::vector<std::string>& arguments, std::size_t& i, const std::string& name,
             std::string& value, bool& missing) {
    const std::string& argument = arguments[i];
    missing = false;
    // The "=" belongs to the match, so "--password-file=x" is not taken for another name that
    // merely begins alike. With "--kdf=light" the value starts at 5 + 1 = 6, giving "light";
    // "--kdf=" is recognised but marked missing.
    if (argument.starts_with(name + "=")) {
        value = argument.substr(name.size() + 1);
        missing = value.empty();
        return true;
    }
    if (argument != name) return false;
    // A following option is not swallowed as the value: "--json --backups" reports a missing file.
    // "-" does pass, so that export can refuse it with its own message. A value that begins with a
    // dash needs the "=" form.
    if (i + 1 >= arguments.size() || arguments[i + 1] == "--" ||
        (isOption(arguments[i + 1]) && arguments[i + 1] != "-")) {
        missing = true;
        return true;
    }
    // Leaves i on the value, so the caller's own ++i steps to the next argument.
    value = arguments[++i];
    return true;
}

// --password-file F, --password and (for export) --kdf, as create --keystore takes them.
struct PasswordOptions {
    // Counts rather than flags, so that `read` can tell an option given twice from one given once.
    int files = 0, asks = 0, kdfs = 0;
    std::string file, kdf;
    // Takes arguments[i] when it is one of them; a usage error's message in `wrong`.
    bool take(const std::vector<std::string>& arguments, std::size_t& i, bool withKdf,
              std::string& wrong) {
        if (arguments[i] == "--password") {
            ++asks;
            return true;
        }
        std::string value;
        bool missing = false;
        if (valueOf(arguments, i, "--password-file", value, missing)) {
            if (missing) wrong = "--password-file needs a file";
            ++files;
            file = value;
            return true;
        }
        // Without `withKdf`, --kdf is left untaken and the caller reports it as an unknown option.
        if (withKdf && valueOf(arguments, i, "--kdf", value, missing)) {
            if (missing) wrong = "--kdf needs standard or light";
            ++kdfs;
            kdf = value;
            return true;
        }
        return false;
    }
    // Into `line`, for a command with (`keystore`) or without --keystore; a message, or empty.
    std::string read(CommandLine& line, bool keystore) const {
        if (files > 1) return "--password-file given more than once";
        if (kdfs > 1) return "--kdf given more than once";
        if (asks > 1) return "--password given more than once";
        // Without --keystore nothing here may be given, and `line` stays as it was.
        if (!keystore) {
            if (files + kdfs + asks > 0) {
                return "--password, --password-file and --kdf need --keystore";
            }
            return "";
        }
        // The checks above leave each count at 0 or 1, so testing for 1 is enough from here on.
        if (asks == 1 && files == 1) return "--password and --password-file: give one of them";
        if (files == 1) line.passwordFile = file;
        line.askPassword = asks == 1;
        if (!line.passwordFile && !line.askPassword) {
            return "--keystore needs the password: --password-file F, or --password to type it";
        }
        // "standard" sets nothing, as lightKdf already stands for it when left alone.
        if (kdfs == 1) {
            if (kdf == "light") {
                line.lightKdf = true;
            } else if (kdf != "standard") {
                return "--kdf must be standard or light, not " + quoteText(kdf);
            }
        }
        return "";
    }
};

CommandLineResult parseExport(const std::vector<std::string>& arguments) {
    CommandLine line;
    line.command = Command::Export;
    int formats = 0, backups = 0;
    bool ended = false;
    PasswordOptions password;
    // Index 0 is the program's name and 1 the command.
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Only the first "--" ends the options; after it, a directory whose name begins with a
        // dash can be given.
        if (!ended && argument == "--") {
            ended = true;
            continue;
        }
        if (!ended && isOption(argument)) {
            if (argument == "-h" || argument == "--help") return help();
            if (argument == "--backups") {
                if (++backups > 1) return refused("--backups given more than once");
                continue;
            }
            std::string wrong;
            if (password.take(arguments, i, true, wrong)) {
                if (!wrong.empty()) return refused(wrong);
                continue;
            }
            bool taken = false;
            for (const FormatOption& option : kFormats) {
                std::string value;
                bool missing = false;
                if (!valueOf(arguments, i, option.name, value, missing)) continue;
                taken = true;
                if (missing) {
                    return refused(std::string(option.name) +
                                   (option.format == ExportFormat::Keystores ? " needs a directory"
                                                                             : " needs a file"));
                }
                // One count for all the formats, so "--json a --json b" is refused just as "--json
                // a --csv b" is.
                if (++formats > 1) {
                    return refused("give one of --json, --csv, --paper and --keystore, once");
                }
                line.exportFormat = option.format;
                line.exportFile = value;
                break;
            }
            // The break above leaves only the loop over formats; this goes on to the next
            // argument.
            if (taken) continue;
            return refused("unknown option " + quoteText(argument));
        }
        if (line.directory)
            return refused("unexpected argument " + quoteText(argument) + " after export");
        if (argument.empty()) return refused("export needs a directory, not \"\"");
        line.directory = argument;
    }
    if (formats == 0) {
        return refused("export needs --json FILE, --csv FILE, --paper FILE or --keystore DIR");
    }
    // Never to standard output, where a terminal's scrollback or a log would keep the keys.
    if (line.exportFile == "-") {
        return refused(
            "export writes to a new file, never to standard output, since it holds private "
            "keys: name the file");
    }
    line.backups = backups == 1;
    // Safe to compare the format here, since exactly one was given by now.
    std::string wrong = password.read(line, line.exportFormat == ExportFormat::Keystores);
    if (!wrong.empty()) return refused(wrong);
    return {line, noError()};
}

CommandLineResult parseAddress(const std::vector<std::string>& arguments) {
    CommandLine line;
    line.command = Command::Address;
    int files = 0, keystores = 0;
    PasswordOptions password;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") continue;
        if (argument == "-h" || argument == "--help") return help();
        std::string value;
        bool missing = false;
        // Here --keystore names a file to read the key from, not a folder to write to as in
        // export.
        if (valueOf(arguments, i, "--keystore", value, missing)) {
            if (missing) return refused("--keystore needs a file");
            if (++keystores > 1) return refused("--keystore given more than once");
            line.keystore = value;
            continue;
        }
        std::string wrong;
        if (password.take(arguments, i, false, wrong)) {
            if (!wrong.empty()) return refused(wrong);
            continue;
        }
        if (valueOf(arguments, i, "--key-file", value, missing)) {
            if (missing) return refused("--key-file needs a file");
            if (++files > 1) return refused("--key-file given more than once");
            line.keyFile = value;
            continue;
        }
        if (isOption(argument)) return refused("unknown option " + quoteText(argument));
        return refused("unexpected argument " + quoteText(argument) +
                       " after address: the key is read from --key-file FILE, --keystore FILE or "
                       "standard input");
    }
    // Neither is also accepted: the key then comes from standard input.
    if (line.keyFile && line.keystore)
        return refused("--key-file and --keystore: give one of them");
    std::string wrong = password.read(line, line.keystore.has_value());
    if (!wrong.empty()) return refused(wrong);
    return {line, noError()};
}

}  // namespace

// Names the argument by its position only, so the key is not repeated in the message. The scan
// skips the program's name, so in "program export KEY" the key is argument 2.
std::string keyArgumentRefusal(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (readsAsPrivateKey(arguments[i])) {
            return "argument " + std::to_string(i) +
                   " reads as a private key, which is not shown here and never taken as an "
                   "argument (other users can see a command's arguments): put the key in a file "
                   "that only you can read and give --key-file FILE, or give it on standard input";
        }
    }
    return "";
}

bool isExportLine(const std::vector<std::string>& arguments) {
    return arguments.size() > 1 && (arguments[1] == "export" || arguments[1] == "address");
}

// Call only when isExportLine holds: arguments[1] is read unchecked, and whatever is not "export"
// is parsed as address.
CommandLineResult parseExportLine(const std::vector<std::string>& arguments) {
    return arguments[1] == "export" ? parseExport(arguments) : parseAddress(arguments);
}
