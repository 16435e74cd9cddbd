// The console menu: its screen and its loop.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One menu entry: the label drawn on the screen and the action Enter runs.
struct menuOption {
    std::string name;
    std::function<void()> function;
};

// `text` between the colour's ANSI sequence and the reset sequence. A colour name the table lacks
// (matched exactly, case and all) counts as "reset".
[[nodiscard]] std::string ColorText(std::string_view text, std::string_view color);

// Clears the console; complete before it returns.
void clearScreen();

// The bytes of the menu screen that follow the clear: the green banner, the separator and one line
// per entry, the entry at `selectedIndex` marked "> " and green.
[[nodiscard]] std::string menuScreen(const std::vector<menuOption>& options, int selectedIndex);

// Clears the console and draws the menu screen.
void printMenu(const std::vector<menuOption>& options, int selectedIndex);

// Runs the menu until the user leaves it with Escape or an entry named "Exit". Back from a stop
// (Ctrl+Z, then the shell's fg) it draws again what was showing. A keyboard that fails ends the
// program with a "panic: " line and status 2.
void handleMenu(const std::vector<menuOption>& options);

// The Exit entry's action.
void exitMenu();
