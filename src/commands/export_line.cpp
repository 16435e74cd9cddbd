#include "export_line.h"

#include "address_command.h"
#include "text.h"

namespace {

CommandLineResult refused(std::string message) { return {{}, makeError(std::move(message))}; }

CommandLineResult help() {
    CommandLine line;
    line.command = Command::Help;
    return {line, noError()};
}

bool isOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

struct FormatOption {
    const char* name;
    ExportFormat format;
};
constexpr FormatOption kFormats[] = {
    {"--json", ExportFormat::Json}, {"--csv", ExportFormat::Csv}, {"--paper", ExportFormat::Paper}};

// The value of option `name` at arguments[i] ("--name VALUE" or "--name=VALUE"), moving i past
// it; false when arguments[i] is not that option. `missing` when it has no value.
bool valueOf(const std::vector<std::string>& arguments, std::size_t& i, const std::string& name,
             std::string& value, bool& missing) {
    const std::string& argument = arguments[i];
    missing = false;
    if (argument.starts_with(name + "=")) {
        value = argument.substr(name.size() + 1);
        missing = value.empty();
        return true;
    }
    if (argument != name) return false;
    if (i + 1 >= arguments.size() || arguments[i + 1] == "--" ||
        (isOption(arguments[i + 1]) && arguments[i + 1] != "-")) {
        missing = true;
        return true;
    }
    value = arguments[++i];
    return true;
}

CommandLineResult parseExport(const std::vector<std::string>& arguments) {
    CommandLine line;
    line.command = Command::Export;
    int formats = 0, backups = 0;
    bool ended = false;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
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
            if (argument == "--keystore" || argument.starts_with("--keystore=")) {
                return refused(
                    "--keystore is not in this build; export to --json, --csv or "
                    "--paper");
            }
            bool taken = false;
            for (const FormatOption& option : kFormats) {
                std::string value;
                bool missing = false;
                if (!valueOf(arguments, i, option.name, value, missing)) continue;
                taken = true;
                if (missing) return refused(std::string(option.name) + " needs a file");
                if (++formats > 1) {
                    return refused("give one of --json, --csv and --paper, once");
                }
                line.exportFormat = option.format;
                line.exportFile = value;
                break;
            }
            if (taken) continue;
            return refused("unknown option " + quoteText(argument));
        }
        if (line.directory)
            return refused("unexpected argument " + quoteText(argument) + " after export");
        if (argument.empty()) return refused("export needs a directory, not \"\"");
        line.directory = argument;
    }
    if (formats == 0) return refused("export needs --json FILE, --csv FILE or --paper FILE");
    // Never to standard output, where a terminal's scrollback or a log would keep the keys.
    if (line.exportFile == "-") {
        return refused(
            "export writes to a new file, never to standard output, since it holds private "
            "keys: name the file");
    }
    line.backups = backups == 1;
    return {line, noError()};
}

CommandLineResult parseAddress(const std::vector<std::string>& arguments) {
    CommandLine line;
    line.command = Command::Address;
    int files = 0;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") continue;
        if (argument == "-h" || argument == "--help") return help();
        if (argument == "--keystore" || argument.starts_with("--keystore=")) {
            return refused("--keystore is not in this build; give --key-file FILE");
        }
        std::string value;
        bool missing = false;
        if (valueOf(arguments, i, "--key-file", value, missing)) {
            if (missing) return refused("--key-file needs a file");
            if (++files > 1) return refused("--key-file given more than once");
            line.keyFile = value;
            continue;
        }
        if (isOption(argument)) return refused("unknown option " + quoteText(argument));
        return refused("unexpected argument " + quoteText(argument) +
                       " after address: the key is read from --key-file FILE or standard "
                       "input");
    }
    return {line, noError()};
}

}  // namespace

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

CommandLineResult parseExportLine(const std::vector<std::string>& arguments) {
    return arguments[1] == "export" ? parseExport(arguments) : parseAddress(arguments);
}
