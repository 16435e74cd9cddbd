// What several test programs share: temporary directories, whole-file helpers, and running a piece
// of the program in a child process (for paths that end the process).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lines.h"
#ifndef _WIN32
#include <sys/stat.h>
#endif

// A fresh directory under /tmp, removed with everything in it when the object goes; its name begins
// with `prefix` and a dash.
struct TempDir {
    std::string path;
    explicit TempDir(const std::string& prefix = "quillmere-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] std::string file(const std::string& name) const { return path + "/" + name; }
};

// Runs a test body in a working directory (and, where there is one, with the file-creation mask it
// needs), and puts both back afterwards.
struct WorkingDirectory {
    std::filesystem::path previous = std::filesystem::current_path();
#ifndef _WIN32
    mode_t previousMask;
    explicit WorkingDirectory(const std::string& path, mode_t mask = 022) {
        previousMask = umask(mask);
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() {
        std::filesystem::current_path(previous);
        umask(previousMask);
    }
#else
    explicit WorkingDirectory(const std::string& path) { std::filesystem::current_path(path); }
    ~WorkingDirectory() { std::filesystem::current_path(previous); }
#endif
};

[[nodiscard]] std::string readText(const std::string& path);
// Every file in a directory with its content, for comparing a directory before and after.
[[nodiscard]] std::map<std::string, std::string> snapshot(const std::string& directory);
void writeText(const std::string& path, const std::string& content);
// A file as the program leaves private keys: readable and writable by its owner alone.
void writePrivateText(const std::string& path, const std::string& content);
[[nodiscard]] bool exists(const std::string& path);
// The permission bits of a path.
[[nodiscard]] unsigned modeOf(const std::string& path);
// The names in a directory, sorted, without "." and "..".
[[nodiscard]] std::vector<std::string> listDir(const std::string& path);

#ifndef _WIN32
struct ChildResult {
    std::string out;
    std::string err;
    int status = -1;  // the raw wait status
    [[nodiscard]] bool exitedWith(int code) const;
    [[nodiscard]] bool killedBy(int signal) const;
};

// Runs `body` in a forked child whose standard input reads `input` (then end of input), in
// working directory `cwd` when given; the child exits 0 if `body` returns.
[[nodiscard]] ChildResult runInChild(const std::function<void()>& body, const std::string& input,
                                     const std::string& cwd = "");

// Replaces this (child) process with `program`, as execve does: `argv` from argv[0] on, ending in
// a null pointer, and the environment `envp` (this process's own when null). A cross-built test
// runs under an emulator that cannot start the target's programs by itself, so there they start
// through it too. Returns only when the program could not be started.
void execProgram(const std::string& program, char* const argv[], char* const envp[] = nullptr);
// The same with the arguments as strings, argv[0] first.
void execProgram(const std::string& program, std::vector<std::string> argv);

// Runs `program` as a script starts it: no shell, no terminal (a session of its own, which has
// none), standard input on /dev/null and both outputs on pipes, in working directory `cwd`.
[[nodiscard]] ChildResult runProgram(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const std::string& cwd = "");
#endif

// Hands out `text` at most `piece` bytes at a time, as a file read in pieces, so that lines
// straddle reads.
[[nodiscard]] ReadSource memorySource(const std::string& text, std::size_t piece = 1 << 20);

// What the check of stored wallets says of a pair of files (backups, or targets); a file that is
// not there counts as empty.
struct Verdict {
    std::uint64_t faults = 0;
    std::uint64_t wallets = 0;
    std::uint64_t batches = 0;
    std::string firstFault;  // in the check's words
};
[[nodiscard]] Verdict checkFiles(bool backups, const std::string& addresses,
                                 const std::string& keys);

// Real wallets, so that fixtures hold what the program writes (lines of the forms its checks ask
// for, addresses that belong to their keys) and the check's own code can judge the files they end
// up in.
struct Batch {
    std::vector<std::string> addresses, keys;
};
// `count` fresh wallets from the secure source.
[[nodiscard]] Batch makeBatch(std::size_t count);
// `count` wallets of fixed keys: the private keys first, first + 1, ... (small numbers, so that
// runs and failures read the same every time).
[[nodiscard]] Batch knownBatch(std::size_t count, std::uint64_t first);
// Lines joined by line feeds, none after the last: a target as the program writes it.
[[nodiscard]] std::string joinedLines(const std::vector<std::string>& lines);

// Splits a file's content on line feeds (an empty text gives no lines).
[[nodiscard]] std::vector<std::string> lines(const std::string& text);

// Both wallet files in `directory` hold `count` well-formed lines with no line feed after the
// last, no private key repeats, and line i of each belongs to the same wallet (checked on every
// `step`-th line).
void expectWalletFiles(const std::string& directory, std::size_t count, std::size_t step = 1);
