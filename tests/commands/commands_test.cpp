#include "commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unordered_set>

#include "ethereum.h"
#include "fault_plan.h"
#include "pace.h"
#include "phrase_commands.h"
#include "platform.h"
#include "support.h"
#include "testing.h"
#include "wallets.h"
#include "workers.h"

namespace {

// One wallet of a fixed key, as the program writes a pair of one.
const Batch kOldPair = knownBatch(1, 7);
const std::string kOldAddress = kOldPair.addresses[0];
const std::string kOldKey = kOldPair.keys[0];

const std::string kPrompt = "Enter the number of wallets to create: ";
const std::string kSuccess = "Wallets created successfully\n";
// The fatal form: local date and time, the message, one line feed.
const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

// Runs the command in a child, storing into `storeDir` from working directory `workDir`.
ChildResult runCommand(const std::string& input, const std::string& storeDir,
                       const std::string& workDir) {
    return runInChild([&] { createWalletsIn([&] { return storeDir; }); }, input, workDir);
}

void expectFatal(const ChildResult& result, const std::string& message) {
    EXPECT_TRUE(result.exitedWith(1)) << result.status;
    EXPECT_TRUE(std::regex_match(result.err, std::regex(kStamp + "(.*)\n")))
        << testing::PrintToString(result.err);
    // The message itself is compared literally, not as a pattern.
    ASSERT_GE(result.err.size(), 20u);
    EXPECT_EQ(result.err.substr(20), message + "\n");
    EXPECT_EQ(result.out.find("Wallets created successfully"), std::string::npos);
}

TEST(FatalLine, AddsTheTimeAndOneLineFeed) {
    EXPECT_EQ(fatalLine("2026/01/02 03:04:05", "Invalid number: x"),
              "2026/01/02 03:04:05 Invalid number: x\n");
    EXPECT_EQ(fatalLine("2026/01/02 03:04:05", "ends with one\n"),
              "2026/01/02 03:04:05 ends with one\n");
}

TEST(CreateWallets, MakesTheCountTyped) {
    struct Case {
        const char* input;
        std::size_t wallets;
    };
    const Case cases[] = {
        {"3\n", 3},
        {"  7  \n", 7},
        {"+2\n", 2},
        {"007\n", 7},
        {"5\r\n", 5},
        {"\xc2\xa0"
         "4\xe3\x80\x80\n",
         4},
        {"0\n", 0},
        {"-4\n", 0},
        {"1\nthe rest is never read\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        TempDir exeDir, workDir;
        ChildResult result = runCommand(c.input, exeDir.path, workDir.path);
        EXPECT_TRUE(result.exitedWith(0)) << result.err;
        EXPECT_EQ(result.out, kPrompt + kSuccess);
        EXPECT_EQ(result.err, "");
        expectWalletFiles(exeDir.path, c.wallets);
        EXPECT_EQ(modeOf(exeDir.file("privateKeys.txt")), 0600u);
        EXPECT_EQ(listDir(exeDir.path),
                  (std::vector<std::string>{"addresses.txt", "privateKeys.txt"}));
    }
}

TEST(CreateWallets, RefusesWhatIsNotACountAndTouchesNoFile) {
    struct Case {
        std::string input;
        std::string message;
    };
    const Case cases[] = {
        {"\n", "Invalid number: parseInteger: parsing \"\": invalid syntax"},
        {"abc\n", "Invalid number: parseInteger: parsing \"abc\": invalid syntax"},
        {"12abc\n", "Invalid number: parseInteger: parsing \"12abc\": invalid syntax"},
        {"1_000\n", "Invalid number: parseInteger: parsing \"1_000\": invalid syntax"},
        {"1.5\n", "Invalid number: parseInteger: parsing \"1.5\": invalid syntax"},
        {"1\xc2\xa0"
         "2\n",
         "Invalid number: parseInteger: parsing \"1\\u00a02\": invalid syntax"},
        {"\t3 4\t\n", "Invalid number: parseInteger: parsing \"3 4\": invalid syntax"},
        {"99999999999999999999\n",
         "Invalid number: parseInteger: parsing \"99999999999999999999\": value out of range"},
        // Counts beyond the batch size are refused, never cut down to 32 bits.
        {"4294967297\n",
         "Invalid number: parseInteger: parsing \"4294967297\": value out of range"},
        {"4294967296\n",
         "Invalid number: parseInteger: parsing \"4294967296\": value out of range"},
        {"2147483648\n",
         "Invalid number: parseInteger: parsing \"2147483648\": value out of range"},
        {"", "Failed to read input: EOF"},
        {"12", "Failed to read input: EOF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        TempDir exeDir, workDir;
        writeText(exeDir.file("addresses.txt"), kOldAddress);
        writePrivateText(exeDir.file("privateKeys.txt"), kOldKey);
        ChildResult result = runCommand(c.input, exeDir.path, workDir.path);
        expectFatal(result, c.message);
        EXPECT_EQ(result.out, kPrompt);
        EXPECT_EQ(readText(exeDir.file("addresses.txt")), kOldAddress);
        EXPECT_EQ(readText(exeDir.file("privateKeys.txt")), kOldKey);
        EXPECT_TRUE(listDir(workDir.path).empty());
    }
}

// The targets go beside the executable, the backups into the working directory.
TEST(CreateWallets, BacksUpEarlierBatchesInTheWorkingDirectory) {
    TempDir exeDir, workDir;
    ASSERT_TRUE(runCommand("2\n", exeDir.path, workDir.path).exitedWith(0));
    EXPECT_TRUE(listDir(workDir.path).empty());
    std::string firstAddresses = readText(exeDir.file("addresses.txt"));
    std::string firstKeys = readText(exeDir.file("privateKeys.txt"));

    ASSERT_TRUE(runCommand("0\n", exeDir.path, workDir.path).exitedWith(0));
    ASSERT_TRUE(runCommand("1\n", exeDir.path, workDir.path).exitedWith(0));
    expectWalletFiles(exeDir.path, 1);
    EXPECT_EQ(readText(workDir.file("addresses.txt-backup.txt")), firstAddresses + "\n\n");
    EXPECT_EQ(readText(workDir.file("privateKeys.txt-backup.txt")), firstKeys + "\n\n");
    EXPECT_EQ(modeOf(workDir.file("privateKeys.txt-backup.txt")), 0600u);
    EXPECT_EQ(listDir(exeDir.path), (std::vector<std::string>{"addresses.txt", "privateKeys.txt"}));
}

// The file pair never disagrees: after a failure both targets are as they were, no success is
// reported and no temporary file remains.
TEST(CreateWallets, AStoringFaultLeavesBothFilesAsTheyWere) {
    struct Case {
        const char* name;
        std::function<std::string(const TempDir& exeDir, const TempDir& workDir)> arrange;
    };
    const Case cases[] = {
        {"addresses.txt is a directory",
         [](const TempDir& exeDir, const TempDir&) {
             std::string target = exeDir.file("addresses.txt");
             unlink(target.c_str());
             mkdir(target.c_str(), 0755);
             return "Failed to backup addresses: failed to read file " + target + ": open " +
                    target + ": Is a directory";
         }},
        {"the private keys' backup cannot be opened",
         [](const TempDir&, const TempDir& workDir) {
             mkdir(workDir.file("privateKeys.txt-backup.txt").c_str(), 0755);
             return std::string(
                 "Failed to backup private keys: failed to write to backup file "
                 "privateKeys.txt-backup.txt: open privateKeys.txt-backup.txt: Is a directory");
         }},
        {"the addresses' backup cannot be opened",
         [](const TempDir&, const TempDir& workDir) {
             mkdir(workDir.file("addresses.txt-backup.txt").c_str(), 0755);
             return std::string(
                 "Failed to backup addresses: failed to write to backup file "
                 "addresses.txt-backup.txt: open addresses.txt-backup.txt: Is a directory");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir exeDir, workDir;
        writeText(exeDir.file("addresses.txt"), kOldAddress);
        writePrivateText(exeDir.file("privateKeys.txt"), kOldKey);
        std::string message = c.arrange(exeDir, workDir);
        std::vector<std::string> before = listDir(exeDir.path);
        ChildResult result = runCommand("4\n", exeDir.path, workDir.path);
        expectFatal(result, message);
        EXPECT_EQ(result.out, kPrompt);
        if (!std::filesystem::is_directory(exeDir.file("addresses.txt"))) {
            EXPECT_EQ(readText(exeDir.file("addresses.txt")), kOldAddress);
        }
        EXPECT_EQ(readText(exeDir.file("privateKeys.txt")), kOldKey);
        EXPECT_EQ(listDir(exeDir.path), before);
    }
}

TEST(CreateWallets, ADirectoryThatTakesNoNewFileIsAFatalError) {
    TempDir exeDir, workDir;
    writeText(exeDir.file("addresses.txt"), kOldAddress);
    writePrivateText(exeDir.file("privateKeys.txt"), kOldKey);
    if (std::system(("chattr +i " + exeDir.path + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "chattr +i is not available here";
    }
    ChildResult result = runCommand("4\n", exeDir.path, workDir.path);
    std::system(("chattr -i " + exeDir.path).c_str());
    // The first new file of a batch there is its commit record.
    expectFatal(result, "Failed to backup addresses: open " + exeDir.file(".quillmere-commit.tmp") +
                            ": Operation not permitted");
    EXPECT_EQ(readText(exeDir.file("addresses.txt")), kOldAddress);
    EXPECT_EQ(readText(exeDir.file("privateKeys.txt")), kOldKey);
    EXPECT_TRUE(listDir(workDir.path).empty());
}

Error deadSource(std::span<std::uint8_t>) {
    return makeError("getrandom: Function not implemented");
}

TEST(CreateWallets, ADeadRandomSourceIsAFatalErrorThatStoresNothing) {
    TempDir exeDir, workDir;
    writeText(exeDir.file("addresses.txt"), kOldAddress);
    writePrivateText(exeDir.file("privateKeys.txt"), kOldKey);
    ChildResult result = runInChild(
        [&] {
            platform::testing::replaceRandomSource(deadSource);
            createWalletsIn([&] { return exeDir.path; });
        },
        "5000\n", workDir.path);
    expectFatal(result,
                "Failed to create subwallets: failed to generate private key: getrandom: Function "
                "not implemented");
    EXPECT_EQ(readText(exeDir.file("addresses.txt")), kOldAddress);
    EXPECT_EQ(readText(exeDir.file("privateKeys.txt")), kOldKey);
    EXPECT_EQ(listDir(exeDir.path), (std::vector<std::string>{"addresses.txt", "privateKeys.txt"}));
    EXPECT_TRUE(listDir(workDir.path).empty());
}

// Progress is for people at a terminal; a pipe gets exactly the report and nothing more, even for
// a batch long enough to show it.
TEST(CreateWallets, WritesNoProgressWhenOutputIsNotATerminal) {
    constexpr std::size_t kWallets = 60000 / kSlowBuildShortening;
    TempDir exeDir, workDir;
    ChildResult result = runCommand(std::to_string(kWallets) + "\n", exeDir.path, workDir.path);
    EXPECT_TRUE(result.exitedWith(0));
    EXPECT_EQ(result.out, kPrompt + kSuccess);
    expectWalletFiles(exeDir.path, kWallets, 1000);
}

// ---- Interrupts, exceptions and threads during a batch
// -------------------------------------------

using platform::testing::FileCall;

struct OldFiles {
    TempDir exeDir, workDir;
    OldFiles() {
        writeText(exeDir.file("addresses.txt"), kOldAddress);
        writePrivateText(exeDir.file("privateKeys.txt"), kOldKey);
    }
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> all = snapshot(exeDir.path);
        for (const auto& [name, content] : snapshot(workDir.path)) all["work/" + name] = content;
        return all;
    }
};

ChildResult runWithPlan(const OldFiles& old, const std::string& input,
                        std::vector<PlannedFault> faults) {
    return runInChild(
        [&] {
            platform::initProcess();  // the program's own interrupt handling
            PlanScope scope(std::move(faults));
            createWalletsIn([&] { return old.exeDir.path; });
        },
        input, old.workDir.path);
}

PlannedFault signalAt(FileCall call, const char* where, int signal) {
    return {call, where, 1, Action::Signal, signal};
}

// An interrupt before the new files take their places undoes the batch, and the program ends by
// it, saying nothing more; one after waits for them, and for the report, before it strikes.
TEST(CreateWallets, AnInterruptUndoesTheBatchOrWaitsForItsEnd) {
    struct Case {
        const char* name;
        PlannedFault fault;
        bool stored;
    };
    const Case cases[] = {
        {"Ctrl+C while the wallets are written",
         signalAt(FileCall::Write, "privateKeys\\.txt\\.tmp-", SIGINT), false},
        {"SIGTERM between the backups",
         signalAt(FileCall::Open, "privateKeys\\.txt-backup", SIGTERM), false},
        {"Ctrl+\\ before the renames", signalAt(FileCall::Rename, "quillmere-commit$", SIGQUIT),
         false},
        {"SIGHUP between the renames", signalAt(FileCall::Move, "addresses\\.txt$", SIGHUP), true},
        {"Ctrl+C at the first rename", signalAt(FileCall::Move, "privateKeys\\.txt$", SIGINT),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OldFiles old;
        auto before = old.files();
        ChildResult result = runWithPlan(old, "2500\n", {c.fault});
        EXPECT_TRUE(result.killedBy(c.fault.signal)) << result.status << " " << result.err;
        EXPECT_EQ(result.err, "");
        if (c.stored) {
            EXPECT_EQ(result.out, kPrompt + kSuccess);
            expectWalletFiles(old.exeDir.path, 2500, 50);
            EXPECT_EQ(readText(old.workDir.file("privateKeys.txt-backup.txt")), kOldKey + "\n");
        } else {
            EXPECT_EQ(result.out, kPrompt);
            EXPECT_EQ(old.files(), before);
        }
        EXPECT_EQ(listDir(old.exeDir.path),
                  (std::vector<std::string>{"addresses.txt", "privateKeys.txt"}));
    }
}

// Out of memory is no reason to leave files behind or to end without a word.
TEST(CreateWallets, OutOfMemoryEndsInTheFatalFormWithTheBatchUndone) {
    OldFiles old;
    auto before = old.files();
    ChildResult result = runWithPlan(
        old, "5000\n", {{FileCall::Write, "addresses\\.txt\\.tmp-", 2, Action::Throw, 0}});
    expectFatal(result, "Failed to create subwallets: out of memory");
    EXPECT_EQ(old.files(), before);
}

// A system out of threads still gets its batch, made by the calling thread.
TEST(CreateWallets, ABatchWithoutAnyWorkerThread) {
    TempDir exeDir, workDir;
    ChildResult result = runInChild(
        [&] {
            workers::testing::limitThreadStarts(0);
            createWalletsIn([&] { return exeDir.path; });
        },
        "3000\n", workDir.path);
    EXPECT_TRUE(result.exitedWith(0)) << result.err;
    EXPECT_EQ(result.out, kPrompt + kSuccess);
    expectWalletFiles(exeDir.path, 3000, 30);
}

// ---- No key left behind in memory ---------------------------------------------------------------

// Every 8-byte piece of each key, as text and as bytes, each xor-ed with a mask, so that the list
// of what to look for holds no key material itself. Pieces, not just the start: an allocator
// writes its own pointers over the start of a block it takes back.
constexpr std::uint64_t kMask = 0x5a5a'c3c3'0f0f'9696u;

std::unordered_set<std::uint64_t> maskedPieces(const std::string& privateKeys) {
    std::unordered_set<std::uint64_t> needles;
    int file = open(privateKeys.c_str(), O_RDONLY);
    char line[65];
    unsigned char bytes[32];
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    while (read(file, line, sizeof line) >= 64) {
        for (int i = 0; i < 32; ++i) {
            bytes[i] =
                static_cast<unsigned char>(nibble(line[2 * i]) << 4 | nibble(line[2 * i + 1]));
        }
        for (int at = 0; at < 64; at += 8) {
            std::uint64_t piece;
            std::memcpy(&piece, line + at, 8);
            needles.insert(piece ^ kMask);
            if (at < 32) {
                std::memcpy(&piece, bytes + at, 8);
                needles.insert(piece ^ kMask);
            }
        }
        platform::secureWipe(line, sizeof line);
        platform::secureWipe(bytes, sizeof bytes);
    }
    close(file);
    return needles;
}

// A first look for the scan, which asks about every byte offset of the memory: one bit for each of
// 2^22 hashes of a masked piece. It passes over all but about one word in a hundred, so the set,
// whose look-up costs far more, sees only those. (Under AddressSanitizer the memory runs to
// hundreds of megabytes, its allocator holding freed blocks back.)
struct PieceSieve {
    static constexpr int kBits = 22;
    std::vector<std::uint64_t> words = std::vector<std::uint64_t>(std::size_t{1} << (kBits - 6));
    static std::size_t slot(std::uint64_t masked) {
        return static_cast<std::size_t>((masked * 0x9e37'79b9'7f4a'7c15u) >> (64 - kBits));
    }
    explicit PieceSieve(const std::unordered_set<std::uint64_t>& needles) {
        for (std::uint64_t needle : needles)
            words[slot(needle) >> 6] |= std::uint64_t{1} << (slot(needle) & 63);
    }
    bool mayHold(std::uint64_t masked) const {
        return (words[slot(masked) >> 6] >> (slot(masked) & 63)) & 1;
    }
};

// How many of the 8-byte words that start at data[0] to data[starts - 1] are pieces of a key. The
// scan reads only its own buffer: the sanitizers' checks of each load add nothing but time here.
__attribute__((no_sanitize("address", "undefined"))) std::size_t piecesIn(
    const unsigned char* data, std::size_t starts, const PieceSieve& sieve,
    const std::unordered_set<std::uint64_t>& needles) {
    std::size_t found = 0;
    for (std::size_t i = 0; i < starts; ++i) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        if (sieve.mayHold(word ^ kMask) && needles.count(word ^ kMask)) ++found;
    }
    return found;
}

// How many places in the process's writable memory (heap, stacks, data, anonymous maps) hold a
// piece of one of the keys. Read through /proc/self/mem, so that a sanitizer's poisoned memory can
// be read too.
std::size_t keysInMemory(const std::unordered_set<std::uint64_t>& needles) {
    std::ifstream maps("/proc/self/maps");
    int memory = open("/proc/self/mem", O_RDONLY);
    constexpr std::size_t kPiece = 1 << 20;
    // The scan's own buffer is mapped, so it is none of the heap it looks at.
    static auto* buffer = static_cast<unsigned char*>(platform::allocateSecret(kPiece + 8));
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> regions;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, permissions;
        fields >> range >> permissions;
        std::uintptr_t start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        std::uintptr_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        bool named =
            line.find("[vvar") != std::string::npos || line.find("[vsyscall]") != std::string::npos;
        // Huge reservations are a sanitizer's shadow, never our data.
        if (permissions.substr(0, 2) != "rw" || named || end - start > (std::uintptr_t{1} << 30)) {
            continue;
        }
        if (reinterpret_cast<std::uintptr_t>(buffer) >= start &&
            reinterpret_cast<std::uintptr_t>(buffer) < end) {
            continue;
        }
        regions.emplace_back(start, end);
    }
    PieceSieve sieve(needles);
    std::size_t found = 0;
    for (auto [start, end] : regions) {
        for (std::uintptr_t at = start; at < end; at += kPiece) {
            std::size_t want = std::min<std::uintptr_t>(kPiece + 7, end - at);
            ssize_t got = pread(memory, buffer, want, static_cast<off_t>(at));
            if (got < 8) continue;
            found +=
                piecesIn(buffer, std::min<std::size_t>(static_cast<std::size_t>(got) - 7, kPiece),
                         sieve, needles);
        }
    }
    close(memory);
    return found;
}

// Reads exactly `size` bytes from a pipe; false at its end.
bool readExactly(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        ssize_t got = read(fd, bytes, size);
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// After a batch, none of its keys can be found anywhere in the memory of the process that made it:
// not in buffers it gave back, not on a stack, not in a copy of the old file taken for the backup.
// The keys to look for are read by this process, and only their masked pieces reach the one that
// is searched, so that the search itself puts no key into the memory it searches.
TEST(CreateWallets, NoKeyOfABatchStaysInMemoryAfterIt) {
    struct Case {
        const char* name;
        std::vector<std::string> inputs;  // batches in one process; the first one's keys are sought
        bool phrase = false;  // the accounts of a recovery phrase, made by the command line
    };
    const Case cases[] = {
        {"a batch of 3000", {"3000\n"}},
        {"a batch of 1000, then one of 0 that copies it to the backup", {"1000\n", "0\n"}},
        {"3000 accounts of a recovery phrase", {"3000"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir exeDir, workDir;
        int toParent[2], toChild[2];
        ASSERT_EQ(pipe(toParent), 0);
        ASSERT_EQ(pipe(toChild), 0);
        pid_t child = fork();
        if (child == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            if (chdir(workDir.path.c_str()) != 0) _exit(120);
            for (const std::string& count : c.inputs) {
                if (c.phrase) {
                    std::string phrase = workDir.file("phrase");
                    writePrivateText(phrase,
                                     "test test test test test test test test test test "
                                     "test junk\n");
                    PhraseSource source;
                    source.file = phrase;
                    createWalletsAt(std::stoi(count), exeDir.path, exeDir.path,
                                    phraseBatchOrEnd(source, 0, std::stoi(count)));
                    continue;
                }
                std::string input = workDir.file("input");
                writeText(input, count);
                int in = open(input.c_str(), O_RDONLY);
                dup2(in, 0);
                close(in);
                createWalletsIn([&] { return exeDir.path; });
            }
            char done = 'd';
            std::size_t count = 0;
            if (write(toParent[1], &done, 1) != 1 ||
                !readExactly(toChild[0], &count, sizeof count)) {
                _exit(121);
            }
            std::unordered_set<std::uint64_t> needles;
            for (std::size_t i = 0; i < count; ++i) {
                std::uint64_t needle;
                if (!readExactly(toChild[0], &needle, sizeof needle)) _exit(122);
                needles.insert(needle);
            }
            std::size_t found = keysInMemory(needles);
            _exit(write(toParent[1], &found, sizeof found) == sizeof found ? 0 : 123);
        }
        close(toParent[1]);
        close(toChild[0]);
        char done;
        ASSERT_TRUE(readExactly(toParent[0], &done, 1)) << "the batches did not end";
        std::string keys = c.inputs.size() == 1 ? exeDir.file("privateKeys.txt")
                                                : workDir.file("privateKeys.txt-backup.txt");
        std::unordered_set<std::uint64_t> needles = maskedPieces(keys);
        std::size_t count = needles.size();
        ASSERT_EQ(write(toChild[1], &count, sizeof count), static_cast<ssize_t>(sizeof count));
        for (std::uint64_t needle : needles) {
            ASSERT_EQ(write(toChild[1], &needle, sizeof needle),
                      static_cast<ssize_t>(sizeof needle));
        }
        std::size_t found = 0;
        ASSERT_TRUE(readExactly(toParent[0], &found, sizeof found));
        int status;
        waitpid(child, &status, 0);
        close(toParent[0]);
        close(toChild[1]);
        EXPECT_GE(count, 1000u * 12 - 50);  // 12 pieces a key, a few alike by chance at most
        EXPECT_EQ(found, 0u) << "pieces of the batch's keys are still in its process's memory";
    }
}

}  // namespace
