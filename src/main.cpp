#include <vector>

#include "commands.h"
#include "menu.h"
#include "platform/platform.h"

int main() {
    platform::initProcess();
    finishStoppedStore();
    const std::vector<menuOption> options = {
        {"Create Wallets", createWallets},
        {"Contact Us", contact},
        {"Exit", exitMenu},
    };
    handleMenu(options);
    return 0;
}
