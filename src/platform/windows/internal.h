// What the Windows files of the platform layer share with each other, and nothing outside them
// sees. Paths and texts are UTF-8 everywhere else in the program; they become UTF-16 only here, at
// the calls that take them.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform.h"
#include "testing.h"

namespace platform::windows {

// ---- Text and errors (text.cpp) ----
[[nodiscard]] std::wstring widen(std::string_view text);
[[nodiscard]] std::string narrow(std::wstring_view text);
// The system's own description of an error code, as one line without the closing period, so that
// it reads like the rest of our messages ("open x: Access is denied").
[[nodiscard]] std::string describe(DWORD code, HMODULE source = nullptr);
[[nodiscard]] Error systemError(DWORD code);
[[nodiscard]] Error lastError();
// No error for 0, the system's error for any other code: what a call that gives a code came to.
[[nodiscard]] Error errorOfCode(DWORD code);
// An environment variable's value, or empty when it is not set.
[[nodiscard]] std::string environmentVariable(const wchar_t* name);

// ---- Paths (paths.cpp) ----
[[nodiscard]] bool isSeparator(char c);
[[nodiscard]] bool hasDrivePrefix(std::string_view path);
// "C:\dir" and "\\server\share" name the same place from any working directory; "dir", "\dir"
// and "C:dir" do not (the last two depend on the current drive and that drive's directory).
[[nodiscard]] bool isAbsolute(std::string_view path);

// ---- Interrupts (interrupts.cpp) ----
// Set as soon as an interrupt starts, for a reader that the same key press woke.
extern HANDLE interruptStarted;
// Ends the process with `status`; nothing of ours runs on the way.
[[noreturn]] void endProcess(int status);

// ---- Console (console.cpp) ----
// Switches the console's output to UTF-8 and terminal sequences, for as long as we run.
void setUpConsoleOutput();
// Puts the console's output code page and mode back as the shell had them; once.
void restoreConsoleOutput();

// ---- Keyboard (keyboard.cpp) ----
// For the interrupt handler: gives the console back its ordinary input mode if the keyboard has
// it, and keeps the keyboard from changing it again, as the process is ending.
void restoreKeyboardForInterrupt();

// ---- Child programs (processes.cpp) ----
// Starts `path` with `arguments`; standard input and error on the null device, standard output on
// `output` (the null device when there is none). Only those handles reach the child.
[[nodiscard]] Error startProgram(const std::string& path, std::wstring_view arguments,
                                 HANDLE output, bool wait);

// ---- Files (files.cpp) ----
// Other programs may read, write, rename and delete our files while we hold them open, as on POSIX.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Deletes a file, read-only ones too, as POSIX would. Gives 0 (also for a name that is gone
// already) or the system's error code.
[[nodiscard]] DWORD deleteFile(const std::wstring& path);

// ---- Files that another program holds (held.cpp) ----
// What a refusal of access means to a call: to an open (or a removal) it is final unless the file
// is on its way out; to a move or a replacement it passes too while a file in the way is open in
// another program.
enum class HeldCall { Open, Move };
// Makes `attempt` (giving 0, or the system's error code) until it succeeds, fails in a way that
// waiting does not mend, or has waited 5 seconds for another program to let go of one of `files`;
// a wait past its first second is told once. `files` as the program names them, first the one the
// file-call seam knows `call` by. Gives the last try's code.
[[nodiscard]] DWORD whileHeld(testing::FileCall call, HeldCall kind,
                              std::initializer_list<std::string_view> files,
                              const std::function<DWORD()>& attempt);

}  // namespace platform::windows
