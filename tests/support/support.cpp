/*
 * Builds fixture files and wallets, runs code in child processes, and judges the wallet files that
 * come out. runProgram is runInChild with a body that ends in execProgram: the fork, the
 * redirections and the reaping live in runInChild, and execProgram starts the program directly or
 * through an emulator. Stored wallets are judged in two ways: expectWalletFiles splits the files
 * with lines() and derives addresses afresh, while checkFiles feeds their content through
 * memorySource to checkPair. The process helpers are compiled only outside Windows.
 */
#include "support.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "check.h"
#include "ethereum.h"

TempDir::TempDir(const std::string& prefix) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate =
            std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(random()));
        // create_directory returns false when the directory is already there, so a name taken by
        // another test leads to a new random number and its content is left alone.
        if (std::filesystem::create_directory(candidate)) {
            path = candidate.generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
    // The overload with an error code keeps a failed removal from throwing, which would end the
    // process in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::map<std::string, std::string> snapshot(const std::string& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        std::error_code error;
        bool file = entry.is_regular_file(error);
        // A directory or other special entry still gets a key, so its coming or going shows when
        // two snapshots are compared.
        files[name] = file ? readText(entry.path().string()) : "<not a file>";
    }
    return files;
}

void writeText(const std::string& path, const std::string& content) {
    // The unnamed stream closes at the end of this statement, so the content has left its buffer
    // before the function returns.
    std::ofstream(path, std::ios::binary) << content;
}

void writePrivateText(const std::string& path, const std::string& content) {
    writeText(path, content);
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

bool exists(const std::string& path) {
    std::error_code ignored;
    // symlink_status looks at the link itself, so a symbolic link whose target is gone still
    // counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

unsigned modeOf(const std::string& path) {
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error) return 0;
    // The mask keeps the set-id and sticky bits beside the nine permission bits. A result of 0 can
    // also mean that the status could not be read.
    return static_cast<unsigned>(status.permissions()) & 07777;
}

std::vector<std::string> listDir(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

bool isHex(const std::string& text, bool lowercaseOnly) {
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
               (!lowercaseOnly && c >= 'A' && c <= 'F');
    });
}

bool isAddressLine(const std::string& line) {
    // "0x" and 40 hex digits in either case make 42 characters; private keys below are held to
    // lowercase and have no prefix.
    return line.size() == 42 && line.starts_with("0x") && isHex(line.substr(2), false);
}

bool isPrivateKeyLine(const std::string& line) { return line.size() == 64 && isHex(line, true); }

}  // namespace

#ifndef _WIN32
bool ChildResult::exitedWith(int code) const {
    // The exit code has a meaning only after WIFEXITED; on Linux an exit with 3 arrives as the raw
    // status 768 (3 * 256).
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool ChildResult::killedBy(int signal) const {
    return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

namespace {

// Reads until every copy of the pipe's write end is closed, not just until the child has written
// something. A process the child leaves behind with the pipe open therefore keeps this waiting.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
    return text;
}

}  // namespace

ChildResult runInChild(const std::function<void()>& body, const std::string& input,
                       const std::string& cwd) {
    // The input goes through a file so that the child sees a definite end of input.
    TempDir scratch;
    std::string inputPath = scratch.file("stdin");
    writeText(inputPath, input);
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child == 0) {
        int in = open(inputPath.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        // _exit skips the destructors copied by the fork, so the child cannot delete the parent's
        // scratch directory. It does not flush stdio buffers either: a body that prints must flush
        // before it returns.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(120);
        body();
        _exit(0);
    }
    // The parent must drop its own write ends first, or drain would wait for an end of file that
    // cannot come.
    close(outPipe[1]);
    close(errPipe[1]);
    ChildResult result;
    // Read both pipes at once so a child that fills one cannot stall.
    std::thread errReader([&] { result.err = drain(errPipe[0]); });
    result.out = drain(outPipe[0]);
    errReader.join();
    close(outPipe[0]);
    close(errPipe[0]);
    // Reaping comes after the draining: a child blocked on a full pipe could not end, and waiting
    // for it first would hang both.
    waitpid(child, &result.status, 0);
    return result;
}

void execProgram(const std::string& program, char* const argv[], char* const envp[]) {
    if (envp == nullptr) envp = environ;
#ifdef QUILLMERE_TEST_EMULATOR
    // qemu-user's own options first: the program's argv[0] as the caller gave it, then the program.
    std::vector<char*> through{const_cast<char*>(QUILLMERE_TEST_EMULATOR), const_cast<char*>("-0"),
                               argv[0], const_cast<char*>(program.c_str())};
    // Starts at argv[1] because argv[0] has already been passed after "-0"; the caller's array
    // must therefore hold at least argv[0] before its null.
    for (char* const* argument = argv + 1; *argument != nullptr; ++argument) {
        through.push_back(*argument);
    }
    through.push_back(nullptr);
    execve(QUILLMERE_TEST_EMULATOR, through.data(), envp);
#else
    execve(program.c_str(), argv, envp);
#endif
}

// Takes the strings by value because execve wants writable char pointers. They point into this
// copy, which must not change once they are collected.
void execProgram(const std::string& program, std::vector<std::string> argv) {
    std::vector<char*> pointers;
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    execProgram(program, pointers.data());
}

ChildResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& cwd) {
    return runInChild(
        [&] {
            setsid();
            int none = open("/dev/null", O_RDONLY);
            dup2(none, STDIN_FILENO);
            std::vector<std::string> argv{program};
            argv.insert(argv.end(), arguments.begin(), arguments.end());
            execProgram(program, argv);
            // Reached only when the program could not be started; 127 is what a shell reports for
            // a command it cannot find.
            _exit(127);
        },
        "", cwd);
}

#endif

// A line feed at the very end yields one more, empty line: "a\nb" gives two lines and "a\n" gives
// "a" and "". The line counts in expectWalletFiles thus also notice a stray final line feed.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    std::size_t start = 0;
    for (;;) {
        std::size_t newline = text.find('\n', start);
        out.push_back(
            text.substr(start, newline == std::string::npos ? std::string::npos : newline - start));
        if (newline == std::string::npos) break;
        start = newline + 1;
    }
    return out;
}

void expectWalletFiles(const std::string& directory, std::size_t count, std::size_t step) {
    std::string addresses = readText(directory + "/addresses.txt");
    std::string keys = readText(directory + "/privateKeys.txt");
    std::vector<std::string> addressLines = lines(addresses);
    std::vector<std::string> keyLines = lines(keys);
    ASSERT_EQ(addressLines.size(), count);
    ASSERT_EQ(keyLines.size(), count);
    if (count > 0) {
        EXPECT_NE(addresses.back(), '\n');
        EXPECT_NE(keys.back(), '\n');
    }
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_TRUE(isAddressLine(addressLines[i])) << "line " << i + 1 << ": " << addressLines[i];
        ASSERT_TRUE(isPrivateKeyLine(keyLines[i])) << "line " << i + 1 << ": " << keyLines[i];
    }
    for (std::size_t i = 0; i < count; i += step) {
        WalletResult derived = walletFromPrivateKeyText(keyLines[i]);
        ASSERT_FALSE(derived.error) << keyLines[i];
        EXPECT_EQ(derived.wallet.address, addressLines[i]) << "line " << i + 1;
    }
    // Sorting a copy brings equal keys side by side, so one pass over neighbours finds a repeat.
    std::vector<std::string> sorted = keyLines;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
        << "a private key repeats";
}

ReadSource memorySource(const std::string& text, std::size_t piece) {
    // The offset is shared so that copies of the returned function go on from one position. For 10
    // bytes in pieces of 4 the calls give 4, 4, 2 and then 0.
    auto offset = std::make_shared<std::size_t>(0);
    return [text, piece, offset](std::span<char> out) {
        std::size_t count = std::min({piece, out.size(), text.size() - *offset});
        std::memcpy(out.data(), text.data() + *offset, count);
        *offset += count;
        return platform::ReadCount{count, noError()};
    };
}

Verdict checkFiles(bool backups, const std::string& addresses, const std::string& keys) {
    auto contentOf = [](const std::string& path) { return exists(path) ? readText(path) : ""; };
    PairKind kind = backups ? PairKind::Backups : PairKind::Targets;
    CheckReport report;
    CheckOptions options;
    options.workers = 1;
    Error error = checkPair(kind, memorySource(contentOf(addresses)), memorySource(contentOf(keys)),
                            options, report);
    // Faults found in the files are a result and go into the verdict; an error from checkPair
    // itself fails the test.
    EXPECT_FALSE(error) << error.message;
    Verdict verdict{report.faultCount, report.wallets, report.batches, ""};
    if (!report.faults.empty()) {
        verdict.firstFault = faultText(report.faults[0], {addresses, keys, "pair"});
    }
    return verdict;
}

Batch makeBatch(std::size_t count) {
    Batch batch;
    for (std::size_t i = 0; i < count; ++i) {
        WalletResult wallet = generateRandomWallet();
        batch.addresses.push_back(wallet.wallet.address);
        batch.keys.push_back(wallet.wallet.privateKey);
    }
    return batch;
}

Batch knownBatch(std::size_t count, std::uint64_t first) {
    Batch batch;
    for (std::size_t i = 0; i < count; ++i) {
        char key[65];
        // Pads to 64 lowercase digits, the form isPrivateKeyLine accepts, plus the closing null in
        // the 65th place. From first = 255, two keys end in ff and 100.
        std::snprintf(key, sizeof key, "%064llx", static_cast<unsigned long long>(first + i));
        WalletResult wallet = walletFromPrivateKeyText(key);
        batch.addresses.push_back(wallet.wallet.address);
        batch.keys.push_back(wallet.wallet.privateKey);
    }
    return batch;
}

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    // lines() undoes this, except that a list of one empty string joins to an empty text, which
    // splits into no lines.
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
}
