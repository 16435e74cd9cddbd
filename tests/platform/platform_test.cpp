#include "platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

// AddressSanitizer makes mlock do nothing, so locking can only be seen without it.
bool memoryLockAllows(std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    (void)size;
    return false;
#endif
    rlimit limit{};
    return getrlimit(RLIMIT_MEMLOCK, &limit) == 0 &&
           (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= size + 65536);
}

void makeProgram(const std::string& path, mode_t mode = 0755) {
    writeText(path, "#!/bin/sh\n");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// A listed file's start is read to its end however its size meets the buffer, never past the
// buffer; a pipe reads as empty at once, with no writer waited for; a missing name fails at the
// open, a folder at the read. And the read leaves the access time alone where a plain read would
// move it, so that a folder of fresh keystores is read without a write to each file.
TEST(ReadFileStart, ReadsToTheEndWithoutWaitingOrMovingTheAccessTime) {
    constexpr platform::OpenMode kListed = platform::OpenMode::ReadListed;
    TempDir dir{"quillmere-file-start"};
    std::string path = dir.file("file");
    std::vector<char> buffer(100);
    for (std::size_t size : {0, 1, 99, 100, 101, 70000}) {
        SCOPED_TRACE(size);
        writeText(path, std::string(size, 'k'));
        platform::FileStartRead read = platform::readFileStart(path, buffer, kListed);
        ASSERT_FALSE(read.error) << read.error.message;
        EXPECT_EQ(read.count, std::min<std::size_t>(size, buffer.size()));
    }
    std::string pipe = dir.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    platform::FileStartRead read = platform::readFileStart(pipe, buffer, kListed);
    EXPECT_FALSE(read.error) << read.error.message;
    EXPECT_EQ(read.count, 0u);
    read = platform::readFileStart(dir.file("nowhere"), buffer, kListed);
    EXPECT_TRUE(read.error);
    EXPECT_FALSE(read.opened);
    read = platform::readFileStart(dir.path, buffer, kListed);
    EXPECT_TRUE(read.error);
    EXPECT_TRUE(read.opened);

    // An access time before the change time: relatime moves it at the next plain read.
    writeText(path, "{}");
    auto accessedBefore = [&] {
        struct stat status {};
        EXPECT_EQ(stat(path.c_str(), &status), 0);
        timespec times[2] = {{status.st_mtim.tv_sec - 3600, 0}, {UTIME_OMIT, UTIME_OMIT}};
        EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return status.st_mtim.tv_sec - 3600;
    };
    auto accessed = [&] {
        struct stat status {};
        EXPECT_EQ(stat(path.c_str(), &status), 0);
        return status.st_atim.tv_sec;
    };
    std::time_t before = accessedBefore();
    (void)readText(path);
    if (accessed() == before) GTEST_SKIP() << "this file system keeps no access times";
    before = accessedBefore();
    read = platform::readFileStart(path, buffer, kListed);
    ASSERT_FALSE(read.error) << read.error.message;
    EXPECT_EQ(read.count, 2u);
    EXPECT_EQ(accessed(), before);
}

// The search follows PATH in order, and a hit that only the working directory could supply is
// refused rather than run or passed over.
TEST(FindProgram, FollowsThePathAndRefusesTheWorkingDirectory) {
    TempDir root;
    for (const char* dir : {"abs1", "abs2", "rel", "empty"}) {
        ASSERT_EQ(mkdir(root.file(dir).c_str(), 0755), 0);
    }
    makeProgram(root.file("abs2/opener"));
    makeProgram(root.file("rel/opener"));
    makeProgram(root.file("abs1/plainfile"), 0644);               // not executable
    ASSERT_EQ(mkdir(root.file("abs1/opener").c_str(), 0755), 0);  // a directory, not a program
    char previous[4096];
    ASSERT_TRUE(getcwd(previous, sizeof previous));
    ASSERT_EQ(chdir(root.path.c_str()), 0);

    struct Case {
        std::string program, searchPath, path, error;
    };
    const std::string abs1 = root.file("abs1"), abs2 = root.file("abs2");
    const Case cases[] = {
        {"opener", abs2, abs2 + "/opener", ""},
        {"opener", abs1 + ":" + abs2, abs2 + "/opener", ""},
        {"opener", "empty:" + abs2, abs2 + "/opener", ""},  // a relative miss is passed over
        {"opener", "rel:" + abs2, "",
         "opener: found through the relative search path entry \"rel\", which depends on the "
         "working directory; not run"},
        {"opener", "./rel", "",
         "opener: found through the relative search path entry \"./rel\", which depends on the "
         "working directory; not run"},
        {"plainfile", abs1, "", "plainfile: executable file not found in PATH"},
        {"missing", abs1 + ":" + abs2, "", "missing: executable file not found in PATH"},
        {"opener", "", "", "opener: executable file not found in PATH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.searchPath);
        platform::PathResult found = platform::findProgram(c.program, c.searchPath);
        EXPECT_EQ(found.path, c.path);
        EXPECT_EQ(found.error.message, c.error);
    }
    // An empty entry is the working directory too.
    makeProgram(root.file("opener"));
    platform::PathResult found = platform::findProgram("opener", ":" + abs2);
    EXPECT_EQ(found.error.message,
              "opener: found through the relative search path entry \"\", which depends on the "
              "working directory; not run");
    ASSERT_EQ(chdir(previous), 0);
}

TEST(Paths, SplitAndJoinAsTheSystemDoes) {
    EXPECT_EQ(platform::directoryOf("/opt/quillmere/quillmere"), "/opt/quillmere");
    EXPECT_EQ(platform::directoryOf("/quillmere"), "/");
    EXPECT_EQ(platform::joinPath("/opt/q", "addresses.txt"), "/opt/q/addresses.txt");
    EXPECT_EQ(platform::joinPath("/", "addresses.txt"), "/addresses.txt");
    EXPECT_EQ(platform::baseName("/opt/q/privateKeys.txt"), "privateKeys.txt");
}

// A quoted path is the same path to bash, and the same to a person who reads a command up to the
// next ". " or "; " or the line's end: no form ends in a dot or holds either pair.
TEST(Paths, QuotedForTheShellReadTheSameToAPersonAsToBash) {
    const std::string paths[] = {".",       "..",    "wallets.",   "./d.",      "my wallets",
                                 "a. b",    "x; y",  "it's. here", "-d",        "-d.",
                                 "a\nb. c", "$HOME", "plain/d",    "../up/d.2", "../wallets. ."};
    for (const std::string& path : paths) {
        std::string quoted = platform::quoteForShell(path);
        EXPECT_NE(quoted.back(), '.') << quoted;
        EXPECT_EQ(quoted.find(". "), std::string::npos) << quoted;
        EXPECT_EQ(quoted.find("; "), std::string::npos) << quoted;
        ChildResult echoed = runProgram("/bin/bash", {"-c", "printf %s " + quoted});
        ASSERT_TRUE(echoed.exitedWith(0)) << quoted << echoed.err;
        std::string meant = path.starts_with("-") ? "./" + path : path;
        EXPECT_EQ(echoed.out, meant) << quoted;
    }
    EXPECT_EQ(platform::quoteForShell("plain/d"), "plain/d");
}

TEST(ExecutablePath, IsTheRunningTestProgram) {
    platform::PathResult self = platform::executablePath();
    ASSERT_FALSE(self.error) << self.error.message;
    EXPECT_EQ(platform::baseName(self.path), "platform_test");
    EXPECT_EQ(self.path.front(), '/');
}

TEST(Keyboard, NextKeyFailsAtOnceWhenNotOpen) {
    platform::keyboardClose();  // closing what is not open does nothing
    platform::KeyResult result = platform::keyboardNextKey();
    EXPECT_EQ(result.error.message, "keyboard is not open");
}

TEST(SecureRandom, FillsLargeBuffersWithoutRepeats) {
    std::vector<std::uint8_t> a(1 << 20), b(1 << 20);
    ASSERT_FALSE(platform::secureRandom(a));
    ASSERT_FALSE(platform::secureRandom(b));
    EXPECT_NE(a, b);
    std::size_t zeros = std::count(a.begin(), a.end(), 0);
    EXPECT_LT(zeros, a.size() / 128);  // about 1 in 256 expected
}

// The VmFlags line of the mapping that holds `address`, from /proc/self/smaps.
std::string mappingFlags(const void* address) {
    std::istringstream smaps(readText("/proc/self/smaps"));
    auto wanted = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> start >> dash >> end && dash == '-') {
            inside = start <= wanted && wanted < end;
        } else if (inside && line.starts_with("VmFlags:")) {
            return line;
        }
    }
    return "";
}

// Secrets get pages no core dump includes, zeroed, and locked when the lock limit allows it.
TEST(SecretMemory, IsZeroedLeftOutOfDumpsAndLockedWherePossible) {
    constexpr std::size_t kSize = 100000;
    auto* memory = static_cast<std::uint8_t*>(platform::allocateSecret(kSize));
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(std::count(memory, memory + kSize, 0), static_cast<long>(kSize));
    std::string flags = mappingFlags(memory);
    EXPECT_NE(flags.find(" dd"), std::string::npos) << flags;
    if (memoryLockAllows(kSize)) {
        EXPECT_NE(flags.find(" lo"), std::string::npos) << flags;
    }
    memory[kSize - 1] = 7;
    platform::freeSecret(memory, kSize);
    // Asked before anything else can map the range again: mincore fails on unmapped pages.
    unsigned char resident;
    EXPECT_EQ(mincore(memory, 1, &resident), -1) << "the pages are to go back to the system";
}

}  // namespace
