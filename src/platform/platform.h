// Everything the program asks of the operating system, behind one header. posix/ serves Linux (and
// other POSIX systems), windows/ serves Windows, one file per facility in each (console, keyboard,
// interrupts, processes, paths, files, random). Nothing outside src/platform/ includes a system
// header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "keyboard.h"

namespace platform {

// ---- Start-up and ending ------------------------------------------------------------------------

// Once, first thing in main: makes a failed write to standard output harmless, and arranges that
// an interrupt (Ctrl+C and the other terminating signals) gives the terminal back its ordinary
// mode and removes registered temporary files before the process ends by that same signal.
void initProcess();

// Ends the process at once with `status`, running no clean-up of the program's own.
[[noreturn]] void exitNow(int status);

// ---- Console output -----------------------------------------------------------------------------

// Unbuffered: the text reaches the console before this returns. Failures are ignored.
void writeStdout(std::string_view text);
// One write of the whole text to standard error. Failures are ignored.
void writeStderr(std::string_view text);
[[nodiscard]] bool stdoutIsTerminal();
// Clears the visible screen and its scrollback; complete before it returns.
void clearConsole();
// The local date and time as "YYYY/MM/DD HH:MM:SS".
[[nodiscard]] std::string localTimestamp();

// ---- Standard input -----------------------------------------------------------------------------

// Reads up to out.size() bytes from standard input. Gives the count (0 at end of input) or an error
// whose message is the system's full description ("read /dev/stdin: ..."). A Windows console is
// read as UTF-8 whatever its code page, and a Ctrl+Z anywhere in a line ends the input.
struct ReadCount {
    std::size_t count = 0;
    Error error;
};
[[nodiscard]] ReadCount readStdin(std::span<char> out);

// ---- Keyboard -----------------------------------------------------------------------------------

// Single key presses from the console itself (never standard input), without echo or line
// editing; the interrupt key keeps its ordinary effect, and so does a terminal's stop key (Ctrl+Z),
// which gives the terminal back in its ordinary mode while the program is stopped. Holds at most
// kKeyQueueSize keys that were read but not yet handed out; the queue is emptied at open and at
// close.
inline constexpr std::size_t kKeyQueueSize = 10;
[[nodiscard]] Error keyboardOpen();
struct KeyResult {
    Key key;
    Error error;
    // No key: the program was stopped (Ctrl+Z) and has been continued. The keyboard is in its
    // key-by-key mode again, but the shell may have written over the screen meanwhile.
    bool resumed = false;
};
// Waits for the next key press, or for the program to be continued after a stop. Fails at once
// when the keyboard is not open.
[[nodiscard]] KeyResult keyboardNextKey();
// Gives the console back its ordinary line mode with echo, keeping typed-ahead input that was not
// yet read. Closing a keyboard that is not open does nothing.
void keyboardClose();

// ---- Processes ----------------------------------------------------------------------------------

// The full path of the running executable, as the system reports it.
struct PathResult {
    std::string path;
    Error error;
};
[[nodiscard]] PathResult executablePath();
// Splits a path the system gave us into its directory part.
[[nodiscard]] std::string directoryOf(const std::string& path);
// Joins a directory and a file name with the system's separator.
[[nodiscard]] std::string joinPath(const std::string& directory, std::string_view name);
// The last element of a path.
[[nodiscard]] std::string baseName(const std::string& path);

// Finds `program` on the search path `searchPath` (the PATH variable's value) as the program's
// rules for child programs say: a hit that the search reaches through a relative entry (the
// working directory) is refused, not skipped. Gives the absolute path or an error that names the
// program and the reason.
[[nodiscard]] PathResult findProgram(std::string_view program, std::string_view searchPath);

// Hands `address` to the desktop's opener, started without waiting, its standard streams on the
// null device. Finished openers are reaped in the background.
[[nodiscard]] Error openInBrowser(const std::string& address);

[[nodiscard]] std::uint64_t processId();

// ---- Secure random bytes ------------------------------------------------------------------------

// Fills `out` from the operating system's cryptographically secure source. On failure the message
// is the system's description of the fault.
[[nodiscard]] Error secureRandom(std::span<std::uint8_t> out);
// Overwrites secrets in a way the compiler may not drop.
void secureWipe(void* data, std::size_t size);

// ---- Files --------------------------------------------------------------------------------------
// Errors here carry only the system's description of the fault; the files unit adds the operation
// and the path.

struct File {
    std::intptr_t handle = -1;
};
enum class OpenMode {
    CreateOrTruncate,  // write from the start, creating with the given permission bits
    Append,            // every write goes to the end, creating with the given permission bits
    CreateNew,         // fails if the path exists (never follows a link there)
    Read,
};
[[nodiscard]] Error openFile(const std::string& path, OpenMode how, std::uint32_t mode, File& out);
[[nodiscard]] Error readAll(File file, std::string& out);
// Writes all of `data`, continuing after short writes.
[[nodiscard]] Error writeAll(File file, std::string_view data);
// Flushes the file's data to the disk.
[[nodiscard]] Error syncFile(File file);
[[nodiscard]] Error closeFile(File& file);
// False only when asking for the path's status fails because the path does not exist.
[[nodiscard]] bool pathExists(const std::string& path);
// The permission bits of an existing path, or false when they cannot be learnt.
[[nodiscard]] bool permissionBits(const std::string& path, std::uint32_t& mode);
[[nodiscard]] Error setPermissionBits(File file, std::uint32_t mode);
// Puts `from` in the place of `to` in one step (either the old or the new file is there at every
// moment, also after a crash) and makes the change durable.
[[nodiscard]] Error replaceFile(const std::string& from, const std::string& to);
void removeFile(const std::string& path);

// An interrupt removes every registered path before the process ends. Registration copies the
// path; at most kMaxTemporaryFiles at once.
inline constexpr std::size_t kMaxTemporaryFiles = 8;
[[nodiscard]] int registerTemporaryFile(const std::string& path);
void unregisterTemporaryFile(int slot);

// While held, interrupts wait: used where two steps must land together.
void holdInterrupts();
void releaseInterrupts();

}  // namespace platform
