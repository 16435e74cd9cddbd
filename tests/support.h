// What several test programs share: temporary directories, whole-file helpers, and running a piece
// of the program in a child process (for paths that end the process).
#pragma once

#include <functional>
#include <string>
#include <vector>

// A fresh directory under /tmp, removed with everything in it when the object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] std::string file(const std::string& name) const { return path + "/" + name; }
};

[[nodiscard]] std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& content);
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
#endif

// Splits a file's content on line feeds (an empty text gives no lines).
[[nodiscard]] std::vector<std::string> lines(const std::string& text);

// Both wallet files in `directory` hold `count` well-formed lines with no line feed after the
// last, no private key repeats, and line i of each belongs to the same wallet (checked on every
// `step`-th line).
void expectWalletFiles(const std::string& directory, std::size_t count, std::size_t step = 1);
