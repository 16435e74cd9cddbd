#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support.h"

namespace {

void makeProgram(const std::string& path, mode_t mode = 0755) {
    writeText(path, "#!/bin/sh\n");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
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

}  // namespace
