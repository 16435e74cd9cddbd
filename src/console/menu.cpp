#include "menu.h"

#include <array>
#include <utility>

#include "consts.h"
#include "platform.h"

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kColors = {{
    {"black", "\x1b[30m"},
    {"red", "\x1b[31m"},
    {"green", "\x1b[32m"},
    {"yellow", "\x1b[33m"},
    {"blue", "\x1b[34m"},
    {"magenta", "\x1b[35m"},
    {"cyan", "\x1b[36m"},
    {"white", "\x1b[37m"},
    {"reset", "\x1b[0m"},
}};

constexpr std::string_view kReset = "\x1b[0m";

[[noreturn]] void keyboardPanic(const Error& error) {
    platform::keyboardClose();
    platform::writeStderr("panic: " + error.message + "\n");
    platform::exitNow(2);
}

}  // namespace

std::string ColorText(std::string_view text, std::string_view color) {
    std::string_view sequence = kReset;
    for (const auto& [name, code] : kColors) {
        if (name == color) sequence = code;
    }
    std::string out(sequence);
    out += text;
    out += kReset;
    return out;
}

void clearScreen() { platform::clearConsole(); }

std::string menuScreen(const std::vector<menuOption>& options, int selectedIndex) {
    std::string screen = ColorText(kBanner, "green");
    screen += '\n';
    screen += kSeparator;
    screen += '\n';
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (static_cast<int>(i) == selectedIndex) {
            screen += "> " + ColorText(options[i].name, "green");
        } else {
            screen += "  " + options[i].name;
        }
        screen += '\n';
    }
    return screen;
}

void printMenu(const std::vector<menuOption>& options, int selectedIndex) {
    clearScreen();
    platform::writeStdout(menuScreen(options, selectedIndex));
}

void handleMenu(const std::vector<menuOption>& options) {
    Error error = platform::keyboardOpen();
    if (error) keyboardPanic(error);
    int selectedIndex = 0;
    int last = static_cast<int>(options.size()) - 1;
    printMenu(options, selectedIndex);
    for (;;) {
        platform::KeyResult pressed = platform::keyboardNextKey();
        if (pressed.error) keyboardPanic(pressed.error);
        if (pressed.resumed) {
            printMenu(options, selectedIndex);
            continue;
        }
        switch (pressed.key.code) {
            case KeyCode::Up:
                if (selectedIndex > 0) printMenu(options, --selectedIndex);
                break;
            case KeyCode::Down:
                if (selectedIndex < last) printMenu(options, ++selectedIndex);
                break;
            case KeyCode::Enter: {
                platform::keyboardClose();
                const menuOption& chosen = options[static_cast<std::size_t>(selectedIndex)];
                chosen.function();
                if (chosen.name == "Exit") {
                    platform::keyboardClose();
                    return;
                }
                platform::writeStdout(kReturnPrompt);
                // Any key returns, whatever it is; a failure here shows at the next wait. Back
                // from a stop, the prompt shows again below what the shell wrote, and the wait
                // goes on.
                Error ignored = platform::keyboardOpen();
                (void)ignored;
                platform::KeyResult any = platform::keyboardNextKey();
                while (any.resumed) {
                    platform::writeStdout(kReturnPrompt);
                    any = platform::keyboardNextKey();
                }
                printMenu(options, selectedIndex);
                break;
            }
            case KeyCode::Escape: platform::keyboardClose(); return;
            default: break;
        }
    }
}

void exitMenu() { platform::writeStdout(kExitingMessage); }
