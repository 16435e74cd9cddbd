// What the POSIX files of the platform layer share with each other, and nothing outside them sees.
#pragma once

#include <cstddef>

#include "platform.h"

namespace platform::posix {

// The system's description of an errno value.
[[nodiscard]] Error systemError(int code);

// The longest path we keep in a fixed buffer.
inline constexpr std::size_t kMaxPath = 4096;

// Gives the terminal back its ordinary mode if the keyboard has it in key-by-key mode. Only
// async-signal-safe calls: the interrupt handler uses it.
void restoreTerminalFromSignal();

// Gives standard input's terminal its echo back if readHiddenLine has it off. Only
// async-signal-safe calls.
void restoreEchoFromSignal();

}  // namespace platform::posix
