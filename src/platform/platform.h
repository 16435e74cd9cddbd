// Everything the program asks of the operating system, behind one header. posix/ serves Linux (and
// other POSIX systems), windows/ serves Windows, one file per facility in each (console, keyboard,
// interrupts, processes, paths, files, random). Nothing outside src/platform/ includes a system
// header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// Unbuffered: the text reaches the console before this returns. A failure changes nothing here,
// but is kept for outputFailure.
void writeStdout(std::string_view text);
// One write of the whole text to standard error. A failure is kept for outputFailure.
void writeStderr(std::string_view text);
// The first failure of a write to standard output or standard error since the start ("standard
// output: No space left on device"), or empty: a command that finds one has not said all it had to.
[[nodiscard]] std::string outputFailure();
// Whether the first failed write was to standard output and found it closed by its reader (a pipe
// whose reader is gone, as with `| head -1`).
[[nodiscard]] bool stdoutClosedByReader();
[[nodiscard]] bool stdoutIsTerminal();
[[nodiscard]] bool stderrIsTerminal();
// Clears the visible screen and its scrollback; complete before it returns.
void clearConsole();
// How the system ends a line of text in a file others read: "\n", or "\r\n" on Windows.
[[nodiscard]] std::string_view textLineEnd();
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
// Whether standard input is a terminal (a console on Windows), where a person types.
[[nodiscard]] bool stdinIsTerminal();
// Shows `prompt` on standard error and reads one line typed at the terminal on standard input
// without showing it (termios' echo off on POSIX, the console's echo input off on Windows) into
// `out`, as UTF-8 without its line end; its length in `length` (0 also at the end of input). The
// echo comes back before this returns, and when an interrupt ends the program meanwhile. A line
// longer than `out` is read to its end and refused. Nothing of the line is kept anywhere but `out`.
[[nodiscard]] Error readHiddenLine(std::string_view prompt, std::span<char> out,
                                   std::size_t& length);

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

// A path as the system's shell takes it in a command the user is told to type: as it is when it
// needs no quoting, otherwise quoted (POSIX: in single quotes; Windows: in double quotes).
[[nodiscard]] std::string quoteForShell(const std::string& path);

// Finds `program` on the search path `searchPath` (the PATH variable's value) as the program's
// rules for child programs say: a hit that the search reaches through a relative entry (the
// working directory) is refused, not skipped. Gives the absolute path or an error that names the
// program and the reason.
[[nodiscard]] PathResult findProgram(std::string_view program, std::string_view searchPath);

// Hands `address` to the desktop's opener, started without waiting, its standard streams on the
// null device. Finished openers are reaped in the background.
[[nodiscard]] Error openInBrowser(const std::string& address);

[[nodiscard]] std::uint64_t processId();

// The command line as main() received it, the program's own name first, each argument in UTF-8
// (on Windows taken from the system's wide-character command line, not the ANSI `argv`).
[[nodiscard]] std::vector<std::string> programArguments(int argc, char** argv);

// ---- Secure random bytes ------------------------------------------------------------------------

// Fills `out` from the operating system's cryptographically secure source. On failure the message
// is the system's description of the fault.
[[nodiscard]] Error secureRandom(std::span<std::uint8_t> out);
// Overwrites secrets in a way the compiler may not drop.
void secureWipe(void* data, std::size_t size);
// Copies secrets a byte at a time through ordinary registers: a copy through vector registers
// leaves the last bytes there, where nothing wipes them, and the system saves those registers to
// the stack on its own (when it delivers a signal, or binds a symbol late).
void secureCopy(void* to, const void* from, std::size_t size);
// Clears the processor's vector registers, which a library's hash leaves holding what it hashed,
// before later code stores them (a partly written register, a signal's frame) where nothing wipes
// them. What of them a call must keep (Windows' xmm6 to xmm15, aarch64's lower halves of v8 to v15)
// holds the caller's values, never the library's, and the compiler keeps it.
void wipeVectorRegisters();

// ---- Memory for secrets -------------------------------------------------------------------------

// Zeroed pages of their own for key material: locked in memory where the system allows it (so never
// written to swap; best effort, as the lock limit may refuse), left out of core dumps, and wiped
// before they go back. Gives nullptr when the system has no memory to give.
[[nodiscard]] void* allocateSecret(std::size_t size);
// Wipes and returns what allocateSecret gave, `size` as asked for then.
void freeSecret(void* data, std::size_t size);

// ---- Files --------------------------------------------------------------------------------------
// Errors here carry only the system's description of the fault; the files unit adds the operation
// and the path.

struct File {
    std::intptr_t handle = -1;
    std::string path;  // as opened; for the test seam, which picks calls by path
};
enum class OpenMode {
    CreateOrTruncate,  // write from the start, creating with the given permission bits
    Append,            // every write goes to the end, creating with the given permission bits
    CreateNew,         // fails if the path exists (never follows a link there)
    Read,
    // Read, for the many small files a folder's listing names as plain files: no status is asked
    // (what opens is read as it is; a pipe reads as empty), and where the system allows, the access
    // time is left alone, since the first read of a fresh batch would otherwise write every file's
    // inode. A caller that must know it read a plain file asks for its status.
    ReadListed,
};
// Permission bits without any for group and others make a file of the owner's alone; on Windows
// such a file gets an access list that names the current user only. Only a regular file opens
// (but see ReadListed): the open never waits (for a pipe's other end, say), and a directory fails
// with the system's own description, anything else that is no plain file with kNotARegularFile.
inline constexpr std::string_view kNotARegularFile = "not a regular file";
[[nodiscard]] Error openFile(const std::string& path, OpenMode how, std::uint32_t mode, File& out);
// The whole rest of the file, read through a stack buffer that is not wiped: not for key material.
[[nodiscard]] Error readAll(const File& file, std::string& out);
// Reads up to out.size() bytes at the file's position (a count of 0 at its end).
[[nodiscard]] ReadCount readSome(const File& file, std::span<char> out);
// The start of the file at `path`, opened as `how` (Read or ReadListed) says, read into `out`: up
// to out.size() bytes, fewer only at its end. `opened` says whether an error came from the
// reading rather than the opening.
struct FileStartRead {
    std::size_t count = 0;
    Error error;
    bool opened = false;
};
[[nodiscard]] FileStartRead readFileStart(const std::string& path, std::span<char> out,
                                          OpenMode how);
// Moves the file's position to `offset` bytes from its start.
[[nodiscard]] Error seekFile(const File& file, std::uint64_t offset);
// Writes all of `data`, continuing after short writes.
[[nodiscard]] Error writeAll(const File& file, std::string_view data);
// Flushes the file's data to the disk.
[[nodiscard]] Error syncFile(const File& file);
[[nodiscard]] Error closeFile(File& file);
// Cuts the file at `path` back to `size` bytes and flushes it to the disk.
[[nodiscard]] Error truncateFile(const std::string& path, std::uint64_t size);

// What tells two files apart: the same identity is the same file, whatever names it has.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};
struct FileStatus {
    bool exists = false;
    bool directory = false;
    bool regular = false;  // a plain file: no directory, pipe, socket or device
    std::uint64_t size = 0;
    FileIdentity identity;
    // When its content last changed, in the system's finest unit. With the identity it tells a file
    // from a later one that was given the number of a deleted one.
    std::uint64_t modified = 0;
};
// The status of what `path` names, links followed. A path that does not exist is no error: its
// status says so.
[[nodiscard]] Error fileStatus(const std::string& path, FileStatus& out);
[[nodiscard]] Error fileStatus(const File& file, FileStatus& out);
// False only when asking for the path's status fails because the path does not exist.
[[nodiscard]] bool pathExists(const std::string& path);
// Whether `path` is a symbolic link (on Windows, any reparse point), not following it.
[[nodiscard]] bool isLink(const std::string& path);
// Whether the running user may write to the file `path`, links followed, or create it there when it
// is missing, as far as the system tells without trying (a read-only or immutable file, a read-only
// volume, a directory that takes no new name). The error is the system's description, as an open
// would give it. Changes nothing.
[[nodiscard]] Error checkWritable(const std::string& path);
// The permission bits of an existing path, or false when they cannot be learnt.
[[nodiscard]] bool permissionBits(const std::string& path, std::uint32_t& mode);
[[nodiscard]] Error setPermissionBits(const File& file, std::uint32_t mode);

// Who besides the running user may get at an existing file (links followed), by the rule OpenSSH
// applies to private key files: it must belong to the user (or the administrator) and give group
// and others no access. Windows, where our private files carry an owner-only access list, always
// answers Private.
enum class Exposure { Private, OwnedByAnother, ReadableByOthers, ChangeableByOthers };
[[nodiscard]] Exposure exposureOf(const std::string& path);
// Whether the running user owns the file `path` (links followed), and so may change its
// permissions; true when it cannot be learnt, and always on Windows.
[[nodiscard]] bool ownedByUser(const std::string& path);

// ---- Files that another program holds ----------------------------------------------------------

// Windows: an open, cut, move, replacement or removal of a file that another program (a virus
// scanner, a search indexer) holds for a moment is tried again, backing off, for up to 5 seconds,
// and then fails as it would have at once. After the first second of a wait `notice` gets "Waiting
// for FILE, which another program has open...\n" once, FILE as the program named it. Other systems
// never wait. Until a notice is set (nullptr) nothing is said. Gives the notice that was in place.
using WaitNotice = void (*)(std::string_view text);
WaitNotice setWaitNotice(WaitNotice notice);

// ---- Names in directories -----------------------------------------------------------------------

// The absolute path of the file that `path` names, links followed to the end, so that a file made
// beside it lands beside the real file. A path that does not exist resolves too (its directory
// resolved); a link that leads nowhere, or a loop of links, is an error.
[[nodiscard]] PathResult resolveFile(const std::string& path);

// Puts `newFile` at `target` in one step: a reader sees the old file or the new one, never neither,
// also after a crash. The file that was at `target`, if any, stays reachable until the caller
// removes it: under `newFile`'s name (the two swapped) or under `aside`; which one, the caller
// tells by identity. Where the file system can neither swap nor link, the old file moves to
// `aside` first, and for a moment `target` is missing. Not yet durable: see syncDirectory.
[[nodiscard]] Error moveIntoPlace(const std::string& newFile, const std::string& target,
                                  const std::string& aside);
// Gives `from` the name `to`, replacing what `to` named. Not yet durable: see syncDirectory.
[[nodiscard]] Error renameFile(const std::string& from, const std::string& to);
// Puts `from` in the place of `to` in one step (either the old or the new file is there at every
// moment, also after a crash) and makes the change durable.
[[nodiscard]] Error replaceFile(const std::string& from, const std::string& to);
// Gives the file `newFile` the name `target` only where nothing has that name (not even a link
// that leads nowhere), in one step, so that `target` is absent or whole; `newFile` is gone
// afterwards unless this fails. `taken` says that something had the name (and nothing changed).
// Not yet durable: see syncDirectory.
[[nodiscard]] Error placeNewFile(const std::string& newFile, const std::string& target,
                                 bool& taken);
// A new file without a name, beside `target` (in its directory), open for writing with permission
// bits `mode`: a process that ends before nameUnnamedFile leaves nothing of it behind. `made` is
// false, with no error, where the system or the file system has no such files (the caller makes a
// named one instead). The file seam sees it as `target` + ".new".
[[nodiscard]] Error openUnnamedFile(const std::string& target, std::uint32_t mode, File& out,
                                    bool& made);
// Gives the unnamed `file` (still open) the name `target` only where nothing has that name, in one
// step; `taken` as placeNewFile. `named` is false, with no error and nothing changed, where the
// system cannot give such a file a name (no /proc, no right to link by descriptor). Not yet
// durable: see syncDirectory.
[[nodiscard]] Error nameUnnamedFile(const File& file, const std::string& target, bool& taken,
                                    bool& named);
// Removes the name; a name that is already gone is no error.
[[nodiscard]] Error removeFile(const std::string& path);
// Makes the names made, moved and removed in `directory` durable.
[[nodiscard]] Error syncDirectory(const std::string& directory);
// A walk through a directory's names that the caller paces: one name at a time, holding no list.
struct NameWalk {
    std::shared_ptr<void> state;
};
[[nodiscard]] Error openNameWalk(const std::string& directory, NameWalk& out);
// The next name (UTF-8, no directory part; never "." or "..") into `name`; false at the end, or
// when reading the directory fails (then `error` says why).
[[nodiscard]] bool nextName(NameWalk& walk, std::string& name, Error& error);
// The same, and whether the folder's own listing says the name is a plain file (or a link to
// one), which a caller may take instead of asking the file's status; false when the listing does
// not tell (then ask, as before).
[[nodiscard]] bool nextName(NameWalk& walk, std::string& name, bool& plainFile, Error& error);
// Hands the name (UTF-8, no directory part) of every entry of `directory` but "." and ".." to
// `each`, one at a time and in no order, holding no list of them: a folder of a million names costs
// no more memory than one of ten. Names made or removed meanwhile may or may not be seen. The
// first error of `each` stops the walk and comes back; a failure to read the directory reads as
// the system's description.
[[nodiscard]] Error forEachName(const std::string& directory,
                                const std::function<Error(const std::string& name)>& each);

// One process at a time stores into a directory: an exclusive lock that the system lets go when
// the process ends, however it ends, and that leaves nothing behind in the directory.
struct DirectoryLock {
    std::intptr_t handle = -1;
};
// Takes the lock without waiting; `busy` says another process holds it.
[[nodiscard]] Error tryLockDirectory(const std::string& directory, DirectoryLock& out, bool& busy);
void unlockDirectory(DirectoryLock& lock);

// The space the running user may still fill on the volume that holds `directory`, and which volume
// that is (directories on one volume share the space).
struct SpaceResult {
    std::uint64_t available = 0;
    std::uint64_t volume = 0;
    Error error;
};
[[nodiscard]] SpaceResult freeSpace(const std::string& directory);

// ---- Interrupts ---------------------------------------------------------------------------------

// From here on an interrupt (Ctrl+C, and the other terminating signals) does not end the process
// at once: it is kept, so that the program can undo what it was doing and then end by it.
void deferInterrupts();
// Whether an interrupt came since deferInterrupts.
[[nodiscard]] bool interruptPending();
// Ends the process by the interrupt that was kept, as it would have ended at once: the terminal
// given back, and the status the system gives a process that interrupt ends.
[[noreturn]] void endByInterrupt();
// Interrupts end the process at once again; one that was kept ends it now.
void resumeInterrupts();
// Takes the interrupt that was kept, if any, so that what follows runs as though none had come (a
// search that an interrupt ended still stores what it found): a token for endByTakenInterrupt,
// 0 when none was kept. Interrupts stay deferred.
[[nodiscard]] int takeInterrupt();
// From here until takeInterrupt, an interrupt is kept apart where interruptPending does not see
// it, so that the work under way finishes whole (the store of wallets a long search found); then
// takeInterrupt gives it.
void holdInterrupts();
// Ends the process by the interrupt that takeInterrupt gave, as endByInterrupt would have.
[[noreturn]] void endByTakenInterrupt(int taken);

}  // namespace platform
