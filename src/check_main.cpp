// quillmere-check [DIR]: checks that every stored address belongs to the private key on its line,
// in addresses.txt / privateKeys.txt (in DIR, or beside the executable as the program stores them)
// and in their backups (in DIR, or in the working directory). Exit status 0 when everything
// matches, 1 when a fault was found (or the report could not be written), 2 when the files cannot
// be read.
#include <optional>
#include <string>
#include <vector>

#include "check_command.h"
#include "commands.h"
#include "platform.h"

int main(int argc, char** argv) {
    platform::initProcess();
    std::vector<std::string> arguments = platform::programArguments(argc, argv);
    if (arguments.size() > 2) {
        platform::writeStderr("Usage: quillmere-check [DIR]\n");
        return kCannotCheck;
    }
    return statusAfterOutput(
        runCheck(arguments.size() == 2 ? std::optional(arguments[1]) : std::nullopt));
}
