// quillmere-check [DIR]: checks that every stored address belongs to the private key on its line,
// in addresses.txt / privateKeys.txt (in DIR, or beside the executable as the program stores them)
// and in their backups (in DIR, or in the working directory). Exit status 0 when everything
// matches, 1 when a fault was found (or the report could not be written), 2 when the files cannot
// be read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bip39.h"
#include "check_command.h"
#include "command_line.h"
#include "commands.h"
#include "platform.h"

int main(int argc, char** argv) {
    platform::initProcess();
    std::vector<std::string> arguments = platform::programArguments(argc, argv);
    constexpr std::string_view kUsage =
        "Usage: quillmere-check [DIR]\n"
        "Checks that every stored address belongs to the private key on its line, in\n"
        "addresses.txt / privateKeys.txt (in DIR, or beside the program) and their backups\n"
        "(in DIR, or in the working directory). To check them against a recovery phrase\n"
        "too, run: quillmere check [DIR] --mnemonic FILE\n";
    // Options are never folder names here: a folder named so is given as ./--help.
    if (arguments.size() == 2 && (arguments[1] == "-h" || arguments[1] == "--help")) {
        platform::writeStdout(kUsage);
        return statusAfterOutput(0);
    }
    if (arguments.size() == 2 && (arguments[1] == "-V" || arguments[1] == "--version")) {
        platform::writeStdout(versionText());
        return statusAfterOutput(0);
    }
    // A phrase where the folder is expected is never shown back, nor opened as a path.
    if (arguments.size() == 2 && looksLikePhrase(arguments[1])) {
        platform::writeStderr(std::string(kUsage.substr(0, kUsage.find('\n') + 1)) +
                              "quillmere-check: the argument reads as a recovery phrase, which is "
                              "not shown here; to check against a phrase, put it in a file that "
                              "only you can read and run: quillmere check [DIR] --mnemonic FILE\n");
        return kCannotCheck;
    }
    bool anyOption = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        anyOption = anyOption || (arguments[i].size() > 1 && arguments[i][0] == '-');
    }
    if (arguments.size() > 2 || anyOption) {
        platform::writeStderr(std::string(kUsage.substr(0, kUsage.find('\n') + 1)) +
                              "quillmere-check takes no options; to check against a recovery "
                              "phrase, run: quillmere check [DIR] --mnemonic FILE\n");
        return kCannotCheck;
    }
    return statusAfterOutput(
        runCheck(arguments.size() == 2 ? std::optional(arguments[1]) : std::nullopt));
}
