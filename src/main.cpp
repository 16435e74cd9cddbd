/*
 * Sets up the process, then hands any arguments to the command line, whose result becomes the exit
 * status, or without them runs the menu and exits with 0.
 */
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "menu.h"
#include "platform.h"

namespace {

// Started without arguments, as a double-click starts it: the full-screen menu.
void runMenu() {
    finishStoppedStore();
    const std::vector<menuOption> options = {
        {"Create Wallets", createWallets},
        {"Contact Us", contact},
        {"Exit", exitMenu},
    };
    handleMenu(options);
}

}  // namespace

int main(int argc, char** argv) {
    platform::initProcess();
    std::vector<std::string> arguments = platform::programArguments(argc, argv);
    // The program's own name is the first element, so a size of 1 means no arguments.
    if (arguments.size() > 1) return runCommandLine(arguments);
    runMenu();
    return 0;
}
