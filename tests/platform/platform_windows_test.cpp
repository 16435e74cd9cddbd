// The Windows operating-system layer, under Windows or wine.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "held_files.h"
#include "platform.h"
#include "testing.h"

namespace fs = std::filesystem;

namespace {

// Paths as the program holds them: UTF-8 in std::string.
fs::path utf8Path(const std::string& text) {
    // A path built from a plain std::string would be read in the system's code page on Windows.
    // The char8_t string makes the conversion start from UTF-8.
    return fs::path(std::u8string(text.begin(), text.end()));
}
// The way back from utf8Path. In C++20 u8string gives char8_t, which does not convert to
// std::string, so the bytes are copied one by one.
std::string utf8Text(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A fresh directory, removed with everything in it (read-only files included)
// at the end.
struct TempDir {
    fs::path path;
    // The process id keeps parallel test programs apart. Two directories made within one tick get
    // the same name, so an x is added until the name is free: quillmere-42-1000, then
    // quillmere-42-1000x.
    TempDir() {
        wchar_t name[32];
        swprintf(name, 32, L"quillmere-%lu-%lu", GetCurrentProcessId(), GetTickCount());
        path = fs::temp_directory_path() / name;
        for (int i = 0; fs::exists(path); ++i) path += L"x";
        fs::create_directories(path);
    }
    // The attributes are reset before the removal because DeleteFile refuses a read-only file.
    // Handles to files inside should be closed by now, and the working directory must be
    // elsewhere, or Windows keeps the directory.
    ~TempDir() {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(path, ignored)) {
            SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        fs::remove_all(path, ignored);
    }
    // Only builds the path and creates nothing. The name may hold a backslash, as in
    // "second\\tool.bat", but the folder before it must be made first.
    std::string file(const std::string& name) const { return utf8Text(path / utf8Path(name)); }
    std::string dir() const { return utf8Text(path); }
};

// Reads in binary mode, so a carriage return written by mistake shows up. A file that cannot be
// opened gives an empty string, so an empty result alone does not prove that the file is there.
std::string slurp(const std::string& path) {
    std::ifstream in(utf8Path(path), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Replaces old content, and the temporary stream is closed at the end of the statement, so the
// bytes are in the file before the caller's next line. A failure to open is not reported.
void put(const std::string& path, const std::string& content) {
    std::ofstream(utf8Path(path), std::ios::binary) << content;
}

// A missing file gives INVALID_FILE_ATTRIBUTES, which has each bit set. Without the first
// comparison it would pass for read-only.
bool readOnly(const std::string& path) {
    DWORD attributes = GetFileAttributesW(utf8Path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// A message as the layer gives the system's: one line, without the closing
// period.
void expectSystemMessage(const Error& error) {
    // A failed ASSERT ends just this helper, and the calling test goes on after it.
    ASSERT_TRUE(error);
    EXPECT_FALSE(error.message.empty());
    // FormatMessage ends its texts with a period and a line break. Both must be gone, so that the
    // message can stand inside a longer line.
    EXPECT_EQ(error.message.find_first_of("\r\n"), std::string::npos) << error.message;
    EXPECT_NE(error.message.back(), '.') << error.message;
}

// For comparing paths and extensions, whose case Windows ignores and may give back otherwise than
// it was typed. It folds byte by byte, which is enough for the ASCII parts.
std::string lower(std::string text) {
    // The unsigned char matters: tolower is undefined for the negative values that UTF-8 bytes
    // have as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Runs the body in `directory`, then goes back.
struct InDirectory {
    // The initializer runs before the constructor's body, so it still sees the old directory.
    // Declare an InDirectory after the TempDir it enters: it is then destroyed first, and Windows
    // can remove a directory that is no longer the current one.
    fs::path previous = fs::current_path();
    explicit InDirectory(const fs::path& directory) { fs::current_path(directory); }
    ~InDirectory() { fs::current_path(previous); }
};

// Sets an environment variable for the body's length.
struct Environment {
    std::wstring name;
    std::wstring previous;
    bool had;
    // Nested uses unwind in reverse order. With .EXE;.BAT set first and .BAT;.EXE second, the
    // inner destructor puts back the former and the outer one the value from before the test.
    Environment(const wchar_t* variable, const std::wstring& value) : name(variable) {
        // An environment variable holds at most 32,767 characters, so with its closing zero each
        // value fits.
        wchar_t buffer[32768];
        DWORD length = GetEnvironmentVariableW(variable, buffer, 32768);
        // A length of 0 means that the variable is missing or empty. In both cases the destructor
        // removes it, as a null value does in SetEnvironmentVariableW.
        had = length > 0;
        previous.assign(buffer, length);
        SetEnvironmentVariableW(variable, value.c_str());
    }
    ~Environment() { SetEnvironmentVariableW(name.c_str(), had ? previous.c_str() : nullptr); }
};

// Points a standard handle at one end of a fresh pipe for the body's length.
struct RedirectedStream {
    // A member keeps the stream's number because the destructor and drain both need it to put the
    // saved handle back.
    DWORD which;
    HANDLE saved;
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    explicit RedirectedStream(DWORD stream) : which(stream), saved(GetStdHandle(stream)) {
        // The tests write everything first and read afterwards in the same thread. The one
        // megabyte asked for leaves room for the 300,000 bytes of the largest write, which would
        // otherwise wait for a reader that never comes.
        CreatePipe(&read, &write, nullptr, 1 << 20);
        // Standard input gets the end that is read, so the test feeds it through `write`. The
        // output streams get the end that is written, and the test collects from `read`.
        SetStdHandle(stream, stream == STD_INPUT_HANDLE ? read : write);
    }
    // The saved handle goes back before the pipe is closed, so the standard stream never names a
    // closed handle. An end that was closed early is null and is skipped.
    ~RedirectedStream() {
        SetStdHandle(which, saved);
        if (read) CloseHandle(read);
        if (write) CloseHandle(write);
    }
    // Once the last write handle is gone, a reader gets what is still in the pipe and then its
    // end. Setting the member to null keeps the destructor from closing the handle twice.
    void closeWriteEnd() {
        CloseHandle(write);
        write = nullptr;
    }
    // Returns what was written since the redirection and ends the redirection. The write end has
    // to be closed first, or the last ReadFile would wait for more data. Call it once, when the
    // writing is done.
    std::string drain() {
        closeWriteEnd();
        SetStdHandle(which, saved);
        std::string text;
        char buffer[4096];
        DWORD got;
        // With the writer gone and the pipe empty, ReadFile fails with a broken pipe, which is the
        // ordinary way out of this loop.
        while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0)
            text.append(buffer, got);
        return text;
    }
};

// ---- Paths
// ----------------------------------------------------------------------------------------

TEST(WindowsPaths, DirectoryOfKeepsRootsWhole) {
    EXPECT_EQ(platform::directoryOf("C:\\Tools\\quillmere.exe"), "C:\\Tools");
    // Either kind of slash separates elements, and what remains keeps the slashes it had.
    EXPECT_EQ(platform::directoryOf("C:/Tools/quillmere.exe"), "C:/Tools");
    EXPECT_EQ(platform::directoryOf("C:\\Tools/sub\\quillmere.exe"), "C:\\Tools/sub");
    // "C:" alone is drive C's current directory, not its root.
    EXPECT_EQ(platform::directoryOf("C:\\quillmere.exe"), "C:\\");
    // The root keeps its separator: without it the result would be empty, which names no
    // directory.
    EXPECT_EQ(platform::directoryOf("\\quillmere.exe"), "\\");
    EXPECT_EQ(platform::directoryOf("\\\\server\\share\\quillmere.exe"), "\\\\server\\share");
    // A bare name lies in the current directory, hence the dot. "C:" needs no dot, because by
    // itself it already means the current directory of that drive.
    EXPECT_EQ(platform::directoryOf("quillmere.exe"), ".");
    EXPECT_EQ(platform::directoryOf("C:quillmere.exe"), "C:");
}

// A separator is added only where the directory needs one, and a slash at the end counts as much
// as a backslash.
TEST(WindowsPaths, JoinPathAddsOneSeparator) {
    EXPECT_EQ(platform::joinPath("C:\\Tools", "addresses.txt"), "C:\\Tools\\addresses.txt");
    EXPECT_EQ(platform::joinPath("C:\\Tools\\", "addresses.txt"), "C:\\Tools\\addresses.txt");
    EXPECT_EQ(platform::joinPath("C:/Tools/", "addresses.txt"), "C:/Tools/addresses.txt");
    EXPECT_EQ(platform::joinPath("C:\\", "addresses.txt"), "C:\\addresses.txt");
    // A separator after "C:" would turn the current directory of the drive into its root, a
    // different place.
    EXPECT_EQ(platform::joinPath("C:", "addresses.txt"), "C:addresses.txt");
    // An empty directory must not give a leading backslash, which would put the file at the root
    // of the current drive.
    EXPECT_EQ(platform::joinPath("", "addresses.txt"), "addresses.txt");
}

// The colon of a drive ends a directory part too: "C:addresses.txt" names addresses.txt in the
// current directory of drive C.
TEST(WindowsPaths, BaseNameTakesTheLastElementBySeparatorOrDrive) {
    EXPECT_EQ(platform::baseName("C:\\Tools\\addresses.txt"), "addresses.txt");
    EXPECT_EQ(platform::baseName("C:\\Tools/addresses.txt"), "addresses.txt");
    EXPECT_EQ(platform::baseName("sub\\addresses.txt"), "addresses.txt");
    EXPECT_EQ(platform::baseName("C:addresses.txt"), "addresses.txt");
    EXPECT_EQ(platform::baseName("addresses.txt"), "addresses.txt");
}

TEST(WindowsPaths, ExecutablePathIsThisProgramsFile) {
    platform::PathResult self = platform::executablePath();
    ASSERT_FALSE(self.error) << self.error.message;
    // The last four characters are compared in lower case, since the name may have been given as
    // .EXE. The substr call needs a path of at least four characters.
    EXPECT_EQ(lower(self.path.substr(self.path.size() - 4)), ".exe");
    EXPECT_TRUE(fs::path(utf8Path(self.path)).is_absolute()) << self.path;
    EXPECT_TRUE(fs::exists(utf8Path(self.path))) << self.path;
    // Splitting the path and joining it again must lead to a file that exists, which ties
    // directoryOf, baseName and joinPath together on a real path.
    EXPECT_TRUE(fs::exists(utf8Path(
        platform::joinPath(platform::directoryOf(self.path), platform::baseName(self.path)))));
}

// ---- Finding child programs
// -----------------------------------------------------------------------

TEST(WindowsFindProgram, FindsCmdOnTheSystemsSearchPath) {
    wchar_t path[32768];
    // A result of 0 would mean that there is no PATH, and the test would have nothing to search.
    DWORD length = GetEnvironmentVariableW(L"PATH", path, 32768);
    ASSERT_GT(length, 0u);
    // The length comes from the call above. The value then goes through a path object to become
    // UTF-8, the form in which findProgram gets its search path.
    std::string searchPath = utf8Text(fs::path(std::wstring(path, length)));
    platform::PathResult found = platform::findProgram("cmd", searchPath);
    ASSERT_FALSE(found.error) << found.error.message;
    EXPECT_EQ(lower(platform::baseName(found.path)), "cmd.exe");
    EXPECT_TRUE(fs::path(utf8Path(found.path)).is_absolute());
}

// Within one directory the order of PATHEXT picks the file, and between directories the order of
// the search path does.
TEST(WindowsFindProgram, TriesEntriesInOrderAndExtensionsByPathext) {
    TempDir root;
    fs::create_directories(root.path / "first");
    fs::create_directories(root.path / "second");
    put(root.file("second\\tool.bat"), "");
    put(root.file("second\\tool.exe"), "");
    fs::create_directories(root.path / "first" / "tool.exe");  // a directory is no program
    Environment pathext(L"PATHEXT", L".EXE;.BAT");
    // Moves away from whatever directory the tests were started in, so that a tool lying there
    // cannot influence the search.
    InDirectory elsewhere(fs::temp_directory_path());

    // The first entry does not exist, and the second offers only a directory called tool.exe, so
    // the hit must come from the third. That entry is in quotes, as PATH entries may be, and the
    // quotes must not end up in the result.
    std::string search =
        root.file("missing") + ";" + root.file("first") + ";\"" + root.file("second") + "\"";
    platform::PathResult found = platform::findProgram("tool", search);
    ASSERT_FALSE(found.error) << found.error.message;
    EXPECT_EQ(found.path, root.file("second") + "\\tool.exe");

    // The same search now gives tool.bat, which shows that PATHEXT is read again for each call.
    Environment batchFirst(L"PATHEXT", L".BAT;.EXE");
    found = platform::findProgram("tool", search);
    ASSERT_FALSE(found.error) << found.error.message;
    EXPECT_EQ(found.path, root.file("second") + "\\tool.bat");
}

// The working directory is also the one entry searched. With no tool in it the answer is the plain
// "not found", not the refusal that the working directory can bring.
TEST(WindowsFindProgram, ReportsAProgramThatIsNowhere) {
    TempDir root;
    InDirectory inside(root.path);
    platform::PathResult found = platform::findProgram("tool", root.dir());
    ASSERT_TRUE(found.error);
    EXPECT_EQ(found.error.message, "tool: executable file not found in PATH");
}

// A relative hit stops the search with an error. Falling through to the next entry would hide that
// the path depends on where the program was started.
TEST(WindowsFindProgram, RefusesAHitThroughARelativeEntry) {
    TempDir root;
    fs::create_directories(root.path / "bin");
    put(root.file("bin\\tool.exe"), "");
    InDirectory inside(root.path);
    // "\\dir" is relative too: to the current drive.
    for (std::string entry :
         {std::string("bin"), std::string(".\\bin"), root.dir().substr(2) + "\\bin"}) {
        // The entry after the relative one is absolute and holds the same tool. The call must
        // still fail, so a good later entry does not rescue a relative hit. substr(2) above cuts
        // the drive letter and colon from the directory to get a path relative to the drive.
        platform::PathResult found = platform::findProgram("tool", entry + ";" + root.file("bin"));
        ASSERT_TRUE(found.error) << "entry " << entry;
        EXPECT_EQ(found.error.message, "tool: found through the relative search path entry \"" +
                                           entry +
                                           "\", which depends on the working directory; not run");
    }
    // An empty entry is the working directory.
    InDirectory binDirectory(root.path / "bin");
    // The leading semicolon makes the first entry empty. The working directory is bin by now, so
    // that empty entry does find tool.exe.
    std::string search = ";";
    search += root.file("bin");
    platform::PathResult found = platform::findProgram("tool", search);
    ASSERT_TRUE(found.error);
    EXPECT_EQ(found.error.message,
              "tool: found through the relative search path "
              "entry \"\", which depends on the "
              "working directory; not run");
}

// The search path names only bin, and bin has the tool. A second tool.exe in the working directory
// is reason enough to refuse, because Windows itself may look in the current directory when it
// starts a program by name.
TEST(WindowsFindProgram, RefusesAnotherCopyInTheWorkingDirectory) {
    TempDir root;
    fs::create_directories(root.path / "bin");
    fs::create_directories(root.path / "work");
    put(root.file("bin\\tool.exe"), "");
    put(root.file("work\\tool.exe"), "");
    InDirectory inside(root.path / "work");
    platform::PathResult found = platform::findProgram("tool", root.file("bin"));
    ASSERT_TRUE(found.error);
    // Only the two telling parts of the message are checked here, unlike the exact texts for
    // relative entries.
    EXPECT_NE(found.error.message.find("working directory"), std::string::npos)
        << found.error.message;
    EXPECT_NE(found.error.message.find("not run"), std::string::npos) << found.error.message;
}

// The absolute entry and the working directory are the same folder, so the tool there is the very
// file that was found and not another copy. It must be accepted, or nobody could start the program
// from a folder that is on the path.
TEST(WindowsFindProgram, AcceptsTheWorkingDirectoryWhenItIsThePathsOwnEntry) {
    TempDir root;
    put(root.file("tool.exe"), "");
    InDirectory inside(root.path);
    platform::PathResult found = platform::findProgram("tool", root.dir());
    ASSERT_FALSE(found.error) << found.error.message;
    EXPECT_EQ(found.path, root.file("tool.exe"));
}

TEST(WindowsFindProgram, TheBrowserIsNotStartedFromAPlantedRundll32) {
    TempDir root;
    // The file is empty, since its name alone must bring the refusal, before anything is started.
    put(root.file("rundll32.exe"), "");
    InDirectory inside(root.path);
    Error error = platform::openInBrowser("https://example.invalid/");
    ASSERT_TRUE(error);
    // Position 0 for rfind makes this a test of how the message begins: the program that was
    // refused is named first.
    EXPECT_EQ(error.message.rfind("rundll32: ", 0), 0u) << error.message;
    EXPECT_NE(error.message.find("working directory"), std::string::npos) << error.message;
}

// ---- Files
// ----------------------------------------------------------------------------------------

TEST(WindowsFiles, WritesBytesAsGivenAndTruncates) {
    TempDir dir;
    std::string path = dir.file("addresses.txt");
    // The old content has 100 bytes and the new one 9. If the file were merely overwritten, 91
    // bytes of the old content would remain behind the new.
    put(path, std::string(100, 'x'));
    platform::File file;
    ASSERT_FALSE(platform::openFile(path, platform::OpenMode::CreateOrTruncate, 0644, file));
    ASSERT_FALSE(platform::writeAll(file, "0xab\n0xcd"));
    ASSERT_FALSE(platform::syncFile(file));
    ASSERT_FALSE(platform::closeFile(file));
    // The handle value -1 marks a closed file. The second close further down relies on it to find
    // nothing left to do.
    EXPECT_EQ(file.handle, -1);
    EXPECT_EQ(slurp(path),
              "0xab\n0xcd");                  // no carriage returns, nothing of the old content
    EXPECT_FALSE(platform::closeFile(file));  // closing twice is harmless
}

TEST(WindowsFiles, TruncatingKeepsTheFilesAttributes) {
    TempDir dir;
    std::string path = dir.file("addresses.txt");
    put(path, "old");
    // CreateFile with CREATE_ALWAYS refuses an existing hidden file unless it is asked for that
    // attribute again. Opening without an error, and with the attribute kept, shows that the
    // existing file was emptied in place.
    SetFileAttributesW(utf8Path(path).c_str(), FILE_ATTRIBUTE_HIDDEN);
    platform::File file;
    ASSERT_FALSE(platform::openFile(path, platform::OpenMode::CreateOrTruncate, 0644, file));
    ASSERT_FALSE(platform::closeFile(file));
    EXPECT_TRUE(GetFileAttributesW(utf8Path(path).c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(slurp(path), "");
}

TEST(WindowsFiles, AppendWritesAtTheEndEveryTime) {
    TempDir dir;
    std::string path = dir.file("addresses.txt-backup.txt");
    put(path, "first\n");
    platform::File file;
    ASSERT_FALSE(platform::openFile(path, platform::OpenMode::Append, 0644, file));
    // Grows the file from 6 to 13 bytes while the append handle is open, which also needs that
    // handle to share writes. A write at the remembered offset 6 would put "third" over "second".
    put(path, "first\nsecond\n");  // grown by someone else meanwhile
    ASSERT_FALSE(platform::writeAll(file, "third\n"));
    ASSERT_FALSE(platform::syncFile(file));
    ASSERT_FALSE(platform::closeFile(file));
    EXPECT_EQ(slurp(path), "first\nsecond\nthird\n");

    // Append also creates a file that is missing. The same File object serves again after it has
    // been closed.
    std::string fresh = dir.file("new-backup.txt");
    ASSERT_FALSE(platform::openFile(fresh, platform::OpenMode::Append, 0644, file));
    ASSERT_FALSE(platform::writeAll(file, "one\n"));
    ASSERT_FALSE(platform::closeFile(file));
    EXPECT_EQ(slurp(fresh), "one\n");
}

TEST(WindowsFiles, CreateNewRefusesAnExistingPath) {
    TempDir dir;
    std::string path = dir.file("addresses.txt.tmp-1-0");
    put(path, "kept");
    platform::File file;
    // A failed CreateNew must leave the file that is already there alone, which the content check
    // below confirms.
    Error error = platform::openFile(path, platform::OpenMode::CreateNew, 0644, file);
    expectSystemMessage(error);
    EXPECT_EQ(slurp(path), "kept");
    EXPECT_TRUE(platform::pathExists(path));
}

TEST(WindowsFiles, ReadsWholeFilesAndDescribesMissingOnes) {
    TempDir dir;
    std::string path = dir.file("privateKeys.txt");
    std::string content(200000, 'a');
    // The last bytes differ from the 200,000 before them, so a lost or repeated piece near the end
    // would show in the comparison.
    content += "\nend";
    put(path, content);
    platform::File file;
    ASSERT_FALSE(platform::openFile(path, platform::OpenMode::Read, 0, file));
    std::string read;
    ASSERT_FALSE(platform::readAll(file, read));
    ASSERT_FALSE(platform::closeFile(file));
    EXPECT_EQ(read, content);

    // The file object is free again after the close above, and a failed open gives nothing that
    // would need closing.
    expectSystemMessage(
        platform::openFile(dir.file("missing.txt"), platform::OpenMode::Read, 0, file));
}

TEST(WindowsFiles, NamesAreUtf8) {
    TempDir dir;
    std::string path = dir.file("w\xC3\xA4llet-\xE2\x82\xAC.txt");  // "wället-€.txt"
    platform::File file;
    ASSERT_FALSE(platform::openFile(path, platform::OpenMode::CreateNew, 0644, file));
    ASSERT_FALSE(platform::closeFile(file));
    // Looks the name up as UTF-16 written out here, not through utf8Path. An error in converting
    // the name would otherwise be made twice and go unnoticed.
    EXPECT_TRUE(fs::exists(dir.path / L"w\u00E4llet-\u20AC.txt"));
    EXPECT_TRUE(platform::pathExists(path));
}

TEST(WindowsFiles, PathExistsIsFalseOnlyForMissingPaths) {
    TempDir dir;
    EXPECT_FALSE(platform::pathExists(dir.file("missing.txt")));
    // Here the folder itself is missing, for which Windows has a different error code than for a
    // missing file. Both must count as not there.
    EXPECT_FALSE(platform::pathExists(dir.file("missing\\inner.txt")));
    EXPECT_TRUE(platform::pathExists(dir.dir()));
    put(dir.file("here.txt"), "");
    EXPECT_TRUE(platform::pathExists(dir.file("here.txt")));
}

// Windows has no permission bits; the owner's write bit maps to the read-only
// attribute.
TEST(WindowsFiles, TheOwnersWriteBitIsTheReadOnlyAttribute) {
    TempDir dir;
    platform::File file;
    std::string locked = dir.file("locked.txt");
    // The mode 0444 has no write bit for the owner, so the file is created read-only. Windows
    // checks that attribute when a file is opened, so the handle that created it can still write.
    ASSERT_FALSE(platform::openFile(locked, platform::OpenMode::CreateNew, 0444, file));
    ASSERT_FALSE(platform::writeAll(file, "still writable through this handle"));
    ASSERT_FALSE(platform::closeFile(file));
    EXPECT_TRUE(readOnly(locked));
    std::uint32_t mode = 0;
    ASSERT_TRUE(platform::permissionBits(locked, mode));
    // Only one bit is stored, and the answer is rebuilt from it: read-only reads as 0444 and
    // anything else as 0666.
    EXPECT_EQ(mode, 0444u);

    std::string open = dir.file("open.txt");
    ASSERT_FALSE(platform::openFile(open, platform::OpenMode::CreateNew, 0600, file));
    EXPECT_FALSE(readOnly(open));
    // Works through the open handle, and the attribute changes at once: 0400 lacks the owner's
    // write bit, and 0644 has it again.
    ASSERT_FALSE(platform::setPermissionBits(file, 0400));
    EXPECT_TRUE(readOnly(open));
    ASSERT_FALSE(platform::setPermissionBits(file, 0644));
    EXPECT_FALSE(readOnly(open));
    ASSERT_FALSE(platform::closeFile(file));
    ASSERT_TRUE(platform::permissionBits(open, mode));
    // The file was last set to 0644, but group and other bits are not kept, so 0666 comes back.
    EXPECT_EQ(mode, 0666u);

    // A missing file is told by the return value, unlike the calls around it that return an Error.
    EXPECT_FALSE(platform::permissionBits(dir.file("missing.txt"), mode));
}

TEST(WindowsFiles, ReplaceFilePutsTheNewFileInPlace) {
    TempDir dir;
    std::string target = dir.file("addresses.txt");
    std::string temporary = dir.file("addresses.txt.tmp-7-0");
    put(target, "old");
    put(temporary, "new");
    // The temporary name must be gone afterwards: the new file is moved to the target's name, not
    // copied.
    ASSERT_FALSE(platform::replaceFile(temporary, target));
    EXPECT_EQ(slurp(target), "new");
    EXPECT_FALSE(platform::pathExists(temporary));

    // With no target there is nothing to replace, and the call must work as a plain move.
    put(temporary, "newer");  // no target yet
    std::string fresh = dir.file("privateKeys.txt");
    ASSERT_FALSE(platform::replaceFile(temporary, fresh));
    EXPECT_EQ(slurp(fresh), "newer");
}

TEST(WindowsFiles, ReplaceFileReplacesAReadOnlyTargetAsPosixDoes) {
    TempDir dir;
    std::string target = dir.file("addresses.txt");
    std::string temporary = dir.file("addresses.txt.tmp-7-0");
    put(target, "old");
    // MoveFileEx will not replace a read-only file, while a POSIX rename looks only at the
    // directory's rights. The call has to get past the attribute by itself.
    SetFileAttributesW(utf8Path(target).c_str(), FILE_ATTRIBUTE_READONLY);
    put(temporary, "new");
    // The new file is read-only as well, so the result must be read-only. If the attribute is
    // cleared on the way, it has to be set again.
    SetFileAttributesW(utf8Path(temporary).c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_FALSE(platform::replaceFile(temporary, target));
    EXPECT_EQ(slurp(target), "new");
    EXPECT_TRUE(readOnly(target));
}

TEST(WindowsFiles, ReplaceFileFailsWithTheSystemsWordsAndLeavesTheTarget) {
    TempDir dir;
    std::string target = dir.file("addresses.txt");
    put(target, "old");
    // The replacement is missing, so the call fails. The old target must survive with its content,
    // since it is then the only copy.
    expectSystemMessage(platform::replaceFile(dir.file("missing.tmp"), target));
    EXPECT_EQ(slurp(target), "old");
}

TEST(WindowsFiles, RemoveFileRemovesReadOnlyFilesToo) {
    TempDir dir;
    std::string path = dir.file("left.tmp");
    put(path, "x");
    SetFileAttributesW(utf8Path(path).c_str(), FILE_ATTRIBUTE_READONLY);
    // DeleteFile refuses read-only files, so removeFile must deal with the attribute first.
    ASSERT_FALSE(platform::removeFile(path));
    EXPECT_FALSE(fs::exists(utf8Path(path)));
    // Cleaning up may happen twice, so a file that is already gone counts as removed.
    EXPECT_FALSE(platform::removeFile(path));  // gone already: no error
}

// Files are opened sharing deletion, as POSIX files are: a name can go while a
// handle to the file is still open.
TEST(WindowsFiles, AFileStillBeingWrittenCanBeDeleted) {
    TempDir dir;
    std::string path = dir.file("addresses.txt.tmp-1-0");
    platform::File file;
    ASSERT_FALSE(platform::openFile(path, platform::OpenMode::CreateNew, 0644, file));
    ASSERT_FALSE(platform::writeAll(file, "partial"));
    // The direct system call succeeds only if the open handle shares deletion. Any other sharing
    // mode would give a sharing violation here.
    EXPECT_TRUE(DeleteFileW(utf8Path(path).c_str())) << GetLastError();
    // The handle outlives the name, and closing it must still succeed. Only after the close is it
    // certain that the name is gone, which is why the last check comes after it.
    ASSERT_FALSE(platform::closeFile(file));
    EXPECT_FALSE(fs::exists(utf8Path(path)));
}

// The SIDs an access list grants anything to, as text.
std::vector<std::string> grantees(HANDLE file) {
    // GetSecurityInfo allocates the descriptor, and `list` points into it. The descriptor is
    // therefore freed after the loop, and `list` is never freed by itself.
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::vector<std::string> sids;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
        // A failure gives one text that is no SID, so the callers' comparisons fail visibly
        // instead of seeing an empty list.
        return {"<no security information>"};
    }
    for (DWORD i = 0; list && i < list->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(list, i, &entry)) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        // Entries of other types, such as denials, grant nothing and are left out. The cast above
        // is meaningful only for this type, and the header with the type comes first in each
        // entry.
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        wchar_t* text = nullptr;
        // SidStart is the first part of the SID, which lies inside the entry itself, so its
        // address serves as the SID pointer. The text is allocated by the system and freed with
        // LocalFree.
        if (ConvertSidToStringSidW(&allowed->SidStart, &text)) {
            sids.push_back(utf8Text(text));
            LocalFree(text);
        }
    }
    LocalFree(descriptor);
    std::sort(sids.begin(), sids.end());
    return sids;
}

// Gives the user's SID as text, in the same form as grantees does, so the two can be compared as
// strings. An empty string stands for failure.
std::string currentUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
    DWORD size = 0;
    // This first call is meant to fail: it has no buffer and only reports the size that the second
    // call needs.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    BOOL known = GetTokenInformation(token, TokenUser, user.data(), size, &size);
    // The token can go now, because the answer has been copied into `user`. The SID pointer in
    // that answer leads into the same buffer, so the buffer must live until the text is made.
    CloseHandle(token);
    wchar_t* text = nullptr;
    if (!known ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) {
        return "";
    }
    std::string sid = utf8Text(text);
    LocalFree(text);
    return sid;
}

// A file made for the owner alone (no permission bits for group or others) gets
// an access list that grants the current user alone; any other file keeps the
// folder's rights, which reach further. (Windows keeps the one entry given;
// wine rebuilds the list from the Unix mode it derives, adding SYSTEM.)
TEST(WindowsFiles, PrivateFilesGrantTheCurrentUserAlone) {
    const std::string me = currentUser();
    // Without a known user each comparison below would be meaningless, so the test stops here.
    ASSERT_FALSE(me.empty());
    const std::string system = "S-1-5-18";
    TempDir dir;
    // Each mode gets a path of its own, so all three create a file. The access list is set when a
    // file is created, and this shows that no mode skips it.
    for (platform::OpenMode how : {platform::OpenMode::CreateNew, platform::OpenMode::Append,
                                   platform::OpenMode::CreateOrTruncate}) {
        SCOPED_TRACE(static_cast<int>(how));
        std::string path = dir.file("privateKeys-" + std::to_string(static_cast<int>(how)));
        platform::File file;
        ASSERT_FALSE(platform::openFile(path, how, 0600, file));
        // The layer keeps the handle as an integer, hence the cast. The list is read through the
        // handle, so this must come before the close.
        std::vector<std::string> sids = grantees(reinterpret_cast<HANDLE>(file.handle));
        ASSERT_FALSE(platform::closeFile(file));
        // The user must be among the grantees: an empty list would pass the loop below and yet
        // lock the owner out.
        EXPECT_NE(std::find(sids.begin(), sids.end(), me), sids.end());
        for (const std::string& sid : sids) {
            EXPECT_TRUE(sid == me || sid == system) << "also granted to " << sid;
        }
    }
    platform::File open;
    ASSERT_FALSE(
        platform::openFile(dir.file("addresses.txt"), platform::OpenMode::CreateNew, 0644, open));
    std::vector<std::string> sids = grantees(reinterpret_cast<HANDLE>(open.handle));
    ASSERT_FALSE(platform::closeFile(open));
    // The folder's own rights must reach somebody other than the user and SYSTEM for this to hold,
    // as a profile's temporary folder does by granting Administrators access.
    EXPECT_TRUE(std::any_of(sids.begin(), sids.end(), [&](const std::string& sid) {
        return sid != me && sid != system;
    })) << "the folder's rights, granted further, were to stay for an ordinary file";
}

// The new file takes the target's name, and what the user set on the old one
// (here: hidden); the old one stays under the name set aside for it.
TEST(WindowsFiles, MoveIntoPlaceKeepsWhatTheUserSetAndTheOldFileAside) {
    TempDir dir;
    std::string target = dir.file("privateKeys.txt");
    std::string fresh = dir.file("privateKeys.txt.tmp-7-0");
    std::string aside = dir.file("privateKeys.txt.old-7-0");
    put(target, "old");
    // Hidden stands for what the user chose. Read-only makes the exchange harder as well, since
    // Windows protects such a file from being replaced.
    SetFileAttributesW(utf8Path(target).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    put(fresh, "new");
    platform::FileStatus before, created, after;
    // Both identities are taken before the move, while each file still has its first name.
    ASSERT_FALSE(platform::fileStatus(target, before));
    ASSERT_FALSE(platform::fileStatus(fresh, created));
    ASSERT_FALSE(platform::moveIntoPlace(fresh, target, aside));
    EXPECT_EQ(slurp(target), "new");
    EXPECT_TRUE(GetFileAttributesW(utf8Path(target).c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(readOnly(target));
    EXPECT_EQ(slurp(aside), "old");
    EXPECT_FALSE(platform::pathExists(fresh));
    // The recovery of a crashed store finds the files by identity.
    ASSERT_FALSE(platform::fileStatus(target, after));
    // The target now is the file that was created as `fresh`, and below, the one set aside is the
    // former target. Copied contents would pass the text checks above but fail here.
    EXPECT_EQ(after.identity, created.identity);
    ASSERT_FALSE(platform::fileStatus(aside, after));
    EXPECT_EQ(after.identity, before.identity);

    // The first move freed the name `fresh`, so it can be used again. There is no old file this
    // time, so nothing has to be set aside.
    put(fresh, "first");  // no target yet: a plain move
    std::string other = dir.file("addresses.txt");
    ASSERT_FALSE(platform::moveIntoPlace(fresh, other, aside + "2"));
    EXPECT_EQ(slurp(other), "first");
}

TEST(WindowsFiles, StatusSizeSeekAndTruncate) {
    TempDir dir;
    std::string path = dir.file("addresses.txt-backup.txt");
    put(path, "0123456789");
    platform::FileStatus status;
    ASSERT_FALSE(platform::fileStatus(path, status));
    EXPECT_TRUE(status.exists);
    EXPECT_FALSE(status.directory);
    EXPECT_EQ(status.size, 10u);
    // A missing file is an answer and not an error: the call succeeds and `exists` is false. The
    // same status object is used throughout, so each call must overwrite what the last one left.
    ASSERT_FALSE(platform::fileStatus(dir.file("missing"), status));
    EXPECT_FALSE(status.exists);
    ASSERT_FALSE(platform::fileStatus(dir.dir(), status));
    EXPECT_TRUE(status.directory);

    platform::File file;
    ASSERT_FALSE(platform::openFile(path, platform::OpenMode::Read, 0, file));
    // From offset 6 of 10 bytes, 4 remain. The buffer has room for 8, so the read comes back
    // short, and its count must be used instead of the buffer's size.
    ASSERT_FALSE(platform::seekFile(file, 6));
    char buffer[8];
    platform::ReadCount got = platform::readSome(file, buffer);
    ASSERT_FALSE(got.error);
    EXPECT_EQ(std::string(buffer, got.count), "6789");
    ASSERT_FALSE(platform::closeFile(file));

    // Keeps the first 4 of the 10 bytes. It works by path, so the handle above is closed first.
    ASSERT_FALSE(platform::truncateFile(path, 4));
    EXPECT_EQ(slurp(path), "0123");
}

// One store at a time per directory, and the lock leaves nothing behind.
TEST(WindowsDirectories, OneLockAtATimeAndNothingLeftBehind) {
    TempDir dir;
    platform::DirectoryLock first, second;
    // Starts as true so that the first call has to clear it. A call that never set it would fail
    // the check.
    bool busy = true;
    ASSERT_FALSE(platform::tryLockDirectory(dir.dir(), first, busy));
    EXPECT_FALSE(busy);
    // A lock held elsewhere is no error: the call succeeds and says so through `busy`. `second`
    // gets no lock here and is tried again after `first` has let go.
    ASSERT_FALSE(platform::tryLockDirectory(dir.dir(), second, busy));
    EXPECT_TRUE(busy);
    platform::unlockDirectory(first);
    // Whatever marks the lock inside the directory must be gone as soon as it is released, not
    // only when the program ends.
    EXPECT_TRUE(fs::is_empty(dir.path));
    ASSERT_FALSE(platform::tryLockDirectory(dir.dir(), second, busy));
    EXPECT_FALSE(busy);
    platform::unlockDirectory(second);
    EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(WindowsDirectories, ResolveGivesTheAbsolutePathOfFilesThereOrNot) {
    TempDir dir;
    put(dir.file("here.txt"), "x");
    for (const char* name : {"here.txt", "not-yet.txt"}) {
        SCOPED_TRACE(name);
        // Only the first of the two files exists. Resolving the other must work just as well,
        // because a path may be needed before its file is made.
        platform::PathResult resolved = platform::resolveFile(dir.file(name));
        ASSERT_FALSE(resolved.error) << resolved.error.message;
        // Compared without regard to case, since the system may give the stored spelling of a
        // folder.
        EXPECT_EQ(lower(resolved.path), lower(dir.file(name)));
    }
    platform::SpaceResult space = platform::freeSpace(dir.dir());
    ASSERT_FALSE(space.error);
    EXPECT_GT(space.available, 0u);
}

// ---- Files that another program holds
// -------------------------------------------------------------
// A virus scanner or an indexer that has a file open is played by a handle of the test's own, and
// the waits go by a clock of the test's own (held_files.h).

std::vector<std::string> notices;

// The view is copied into a string, so the kept notice does not depend on how long the caller's
// text lives. Collecting in a variable at namespace scope lets a plain function serve as the
// callback.
void keepNotice(std::string_view text) { notices.emplace_back(text); }

// The test's clock, and the notices of waits kept, for the body's length.
struct Waits {
    // Create a Waits before a file is held and before the call under test: from then on the pauses
    // are counted on the test's clock and the notices are caught.
    HeldFiles held;
    platform::WaitNotice previous;
    Waits() {
        // Each case starts with no notices, even if the one before it left some. They stay
        // readable until the next Waits is made.
        notices.clear();
        previous = platform::setWaitNotice(keepNotice);
    }
    // Puts back the callback that was there before, so later tests do not write into `notices`.
    ~Waits() { platform::setWaitNotice(previous); }
};

// Every file in a directory with its content.
std::map<std::string, std::string> contents(const fs::path& directory) {
    // A file that cannot be read still appears, with empty content, so comparing two snapshots
    // shows a name that came or went as well as changed bytes. Folders inside are not entered.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        files[utf8Text(entry.path().filename())] = slurp(utf8Text(entry.path()));
    }
    return files;
}

// The files of one call: a target with its old content, the new file that takes its place, and a
// backup.
struct CallFiles {
    // Must stay the first member: the paths below are built from it, and members are initialized
    // in the order in which they are declared.
    TempDir dir;
    std::string target = dir.file("addresses.txt");
    std::string fresh = dir.file("addresses.txt.tmp-7-0");
    std::string aside = dir.file("addresses.txt.old-7-0");
    std::string backup = dir.file("addresses.txt-backup.txt");
    // `aside` is not created, because the calls are to make it. A case that needs it there writes
    // it itself.
    CallFiles() {
        put(target, "old");
        put(fresh, "new");
        put(backup, "earlier\n");
    }
};

// One row of the table that three tests share. A test runs `hold`, then `call`, then `expectDone`
// if the call is to succeed, and compares the notice with the file from `named`. The rows must not
// rely on a certain holding time, since each test picks its own.
struct HeldCase {
    const char* name;
    // Holds what another program holds, with a letting-go `after` milliseconds (0: never).
    std::function<void(const CallFiles&, std::uint64_t after)> hold;
    std::function<Error(const CallFiles&)> call;
    std::function<void(const CallFiles&)> expectDone;
    std::function<std::string(const CallFiles&)> named;  // the file the notice names
};

// Others may still read, but writing, renaming and deleting fail with a sharing violation.
constexpr DWORD kShareRead = FILE_SHARE_READ;
// Others may read and write, so only what needs the right to delete has to wait: renaming,
// replacing and removing.
constexpr DWORD kShareNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

Error appendLine(const std::string& path) {
    platform::File file;
    Error error = platform::openFile(path, platform::OpenMode::Append, 0644, file);
    if (error) return error;
    error = platform::writeAll(file, "new\n");
    // The file is closed even when the write failed, so that no handle of the test itself keeps it
    // held. The write's error comes first, being the earlier cause.
    Error closed = platform::closeFile(file);
    return error ? error : closed;
}

const std::vector<HeldCase>& heldCases() {
    // Built on first use and kept until the program ends, so the returned reference stays valid.
    // The lambdas capture nothing and get their files as an argument, which lets a row run again
    // with fresh ones.
    static const std::vector<HeldCase> cases = {
        {"an append to a backup that another program reads without sharing writes",
         [](const CallFiles& f, std::uint64_t after) { holdFile(f.backup, kShareRead, after); },
         [](const CallFiles& f) { return appendLine(f.backup); },
         [](const CallFiles& f) { EXPECT_EQ(slurp(f.backup), "earlier\nnew\n"); },
         [](const CallFiles& f) { return f.backup; }},
        {"a file made afresh over one held without sharing writes",
         [](const CallFiles& f, std::uint64_t after) { holdFile(f.target, kShareRead, after); },
         [](const CallFiles& f) {
             platform::File file;
             Error error =
                 platform::openFile(f.target, platform::OpenMode::CreateOrTruncate, 0644, file);
             // Runs after a failed open as well, and the open's error still wins. In this way one
             // lambda covers both outcomes.
             Error closed = platform::closeFile(file);
             return error ? error : closed;
         },
         [](const CallFiles& f) { EXPECT_EQ(slurp(f.target), ""); },
         [](const CallFiles& f) { return f.target; }},
        {"a replacement of a target held without sharing its deletion",
         [](const CallFiles& f, std::uint64_t after) { holdFile(f.target, kShareNoDelete, after); },
         [](const CallFiles& f) { return platform::moveIntoPlace(f.fresh, f.target, f.aside); },
         [](const CallFiles& f) {
             EXPECT_EQ(slurp(f.target), "new");
             // The wait must not cost the old file: it has to be at the name set aside, as in an
             // exchange that nobody disturbed.
             EXPECT_EQ(slurp(f.aside), "old");
         },
         [](const CallFiles& f) { return f.target; }},
        {"a replacement whose new file is held",
         [](const CallFiles& f, std::uint64_t after) { holdFile(f.fresh, kShareNoDelete, after); },
         [](const CallFiles& f) { return platform::moveIntoPlace(f.fresh, f.target, f.aside); },
         [](const CallFiles& f) {
             EXPECT_EQ(slurp(f.target), "new");
             EXPECT_EQ(slurp(f.aside), "old");
         },
         [](const CallFiles& f) { return f.fresh; }},
        {"a rename over a file held open",
         [](const CallFiles& f, std::uint64_t after) { holdFile(f.target, kShareRead, after); },
         [](const CallFiles& f) { return platform::renameFile(f.fresh, f.target); },
         [](const CallFiles& f) {
             // A rename keeps no copy of the old target, so just the new content and the vanished
             // source name are checked.
             EXPECT_EQ(slurp(f.target), "new");
             EXPECT_FALSE(platform::pathExists(f.fresh));
         },
         [](const CallFiles& f) { return f.target; }},
        {"a rename over a file deleted while another program has it open",
         [](const CallFiles& f, std::uint64_t after) { holdDeletedFile(f.target, after); },
         [](const CallFiles& f) { return platform::renameFile(f.fresh, f.target); },
         [](const CallFiles& f) {
             // Windows keeps a deleted name taken until the last handle to the file is closed. The
             // rename can succeed only after that, although the file counts as deleted already.
             EXPECT_EQ(slurp(f.target), "new");
             EXPECT_FALSE(platform::pathExists(f.fresh));
         },
         [](const CallFiles& f) { return f.target; }},
        {"a rename back of a file set aside, held open",
         [](const CallFiles& f, std::uint64_t after) {
             // CallFiles leaves this name empty, so the file has to be written before it can be
             // held.
             put(f.aside, "old");
             holdFile(f.aside, kShareNoDelete, after);
         },
         [](const CallFiles& f) { return platform::renameFile(f.aside, f.target); },
         [](const CallFiles& f) {
             // The target held "old" from the start, so this line alone would pass without a
             // rename. The check that the name set aside is gone proves the move.
             EXPECT_EQ(slurp(f.target), "old");
             EXPECT_FALSE(platform::pathExists(f.aside));
         },
         [](const CallFiles& f) { return f.aside; }},
        {"a removal of a file held without sharing its deletion",
         [](const CallFiles& f, std::uint64_t after) { holdFile(f.fresh, kShareNoDelete, after); },
         [](const CallFiles& f) { return platform::removeFile(f.fresh); },
         [](const CallFiles& f) { EXPECT_FALSE(platform::pathExists(f.fresh)); },
         [](const CallFiles& f) { return f.fresh; }},
        {"a cut of a backup held without sharing writes",
         [](const CallFiles& f, std::uint64_t after) { holdFile(f.backup, kShareRead, after); },
         [](const CallFiles& f) { return platform::truncateFile(f.backup, 3); },
         [](const CallFiles& f) { EXPECT_EQ(slurp(f.backup), "ear"); },
         [](const CallFiles& f) { return f.backup; }},
    };
    return cases;
}

TEST(WindowsHeldFiles, EachCallWaitsUntilTheOtherProgramLetsGo) {
    for (const HeldCase& c : heldCases()) {
        SCOPED_TRACE(c.name);
        Waits waits;
        CallFiles files;
        c.hold(files, 300);
        // An ASSERT that fails inside `hold` ends just that function. Without this check the test
        // would go on with a file that nobody holds.
        if (HasFatalFailure()) return;
        Error error = c.call(files);
        ASSERT_FALSE(error) << error.message;
        c.expectDone(files);
        // The first try fails, and the call can succeed only once 300 ms have passed on the test's
        // clock. The upper bound shows that it noticed soon afterwards and stayed below the second
        // from which a notice is given.
        EXPECT_GE(timeWaited(), 300u);
        EXPECT_LT(timeWaited(), 1000u);
        // The streamed text is evaluated only when the check fails, so front() is never called on
        // an empty list.
        EXPECT_TRUE(notices.empty()) << notices.front();
    }
}

// Past its first second a wait is told, once, naming the file that is held; a shorter one is not.
TEST(WindowsHeldFiles, AWaitPastItsFirstSecondIsToldOnce) {
    // Each pair is the time until the file is let go and the number of notices expected. 900 ms
    // stays under the first second, 1500 ms passes it, and 4900 ms comes close to the limit of
    // 5000 without a second notice.
    const std::pair<std::uint64_t, std::size_t> waits[] = {{900, 0}, {1500, 1}, {4900, 1}};
    for (const HeldCase& c : heldCases()) {
        for (const auto& [after, told] : waits) {
            SCOPED_TRACE(std::string(c.name) + ", let go after " + std::to_string(after) + " ms");
            Waits waits;
            CallFiles files;
            c.hold(files, after);
            if (HasFatalFailure()) return;
            Error error = c.call(files);
            ASSERT_FALSE(error) << error.message;
            c.expectDone(files);
            // An ASSERT, because the next lines index the list: with a wrong count, notices[0]
            // might not exist.
            ASSERT_EQ(notices.size(), told);
            if (told) {
                EXPECT_EQ(notices[0], waitingFor(c.named(files)));
            }
        }
    }
}

// A file that stays held: after five seconds of waiting the call fails as it would have at once,
// with the system's words, and changes nothing. The pauses start short and grow, none long.
TEST(WindowsHeldFiles, AFileHeldPastTheLimitFailsAsAtOnce) {
    for (const HeldCase& c : heldCases()) {
        SCOPED_TRACE(c.name);
        Waits waits;
        CallFiles files;
        // The 0 stands for a file that is never let go.
        c.hold(files, 0);
        if (HasFatalFailure()) return;
        // Taken after `hold`, since holding may change the files itself: one case writes the file
        // set aside first.
        std::map<std::string, std::string> before = contents(files.dir.path);
        expectSystemMessage(c.call(files));
        // A call that gave up must not have done half of its work: no file moved, added or
        // emptied.
        EXPECT_EQ(contents(files.dir.path), before);
        EXPECT_EQ(notices, std::vector<std::string>{waitingFor(c.named(files))});
        const std::vector<std::uint64_t>& pauses = waitPauses();
        ASSERT_FALSE(pauses.empty());
        EXPECT_EQ(pauses.front(), 10u);
        // The last pause is left out of the order, because it may be cut short to end exactly at
        // the limit. The list is known not to be empty here, so end() - 1 is valid.
        EXPECT_TRUE(std::is_sorted(pauses.begin(), pauses.end() - 1));
        EXPECT_LE(*std::max_element(pauses.begin(), pauses.end()), 250u);
        // Exactly 5000 and not merely about that: the final pause must not run past the limit, nor
        // may the call give up before it.
        EXPECT_EQ(timeWaited(), 5000u);
    }
}

// Failures that waiting does not mend fail at once: a refusal of access where no file is on its
// way out, and errors that no other program's handle causes.
TEST(WindowsHeldFiles, WhatWaitingDoesNotMendFailsAtOnce) {
    // No file is held in these cases, so the table needs only a name and a call. Each call
    // prepares what is missing or in the way itself, in the fresh files of its round.
    struct Case {
        const char* name;
        std::function<Error(const CallFiles&)> call;
    };
    const Case cases[] = {
        {"an append to a directory",
         [](const CallFiles& f) {
             fs::create_directory(utf8Path(f.dir.file("folder")));
             // Windows refuses to open a folder for writing with the same "access denied" that a
             // file on its way out gives. The folder is there to stay, so the call must not wait
             // for it.
             return appendLine(f.dir.file("folder"));
         }},
        {"a rename over a directory",
         [](const CallFiles& f) {
             fs::create_directory(utf8Path(f.dir.file("folder")));
             return platform::renameFile(f.fresh, f.dir.file("folder"));
         }},
        {"a replacement by a file that is not there",
         [](const CallFiles& f) {
             return platform::moveIntoPlace(f.dir.file("missing"), f.target, f.aside);
         }},
        {"a file made new where one is",
         [](const CallFiles& f) {
             platform::File file;
             return platform::openFile(f.fresh, platform::OpenMode::CreateNew, 0644, file);
         }},
        {"a file read that is not there",
         [](const CallFiles& f) {
             platform::File file;
             return platform::openFile(f.dir.file("missing"), platform::OpenMode::Read, 0, file);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Waits waits;
        CallFiles files;
        expectSystemMessage(c.call(files));
        // Not one pause may have been made: a wait that ended in the right error would still hold
        // up the user for nothing.
        EXPECT_TRUE(waitPauses().empty());
        EXPECT_TRUE(notices.empty());
    }
}

// Codes wine never gives, made through the seam: the system's answer to a call and to the look at
// a file's attributes that decides a wait. Each code comes `times` times, then the system answers.
struct InjectedCode {
    // A row matches only if both the kind of call and the path are equal. The path is compared as
    // text, so it must be spelled exactly as the layer passes it on.
    platform::testing::FileCall call;
    std::string path;
    DWORD code;
    // Counts down to 0 as the code is handed out, after which the row is passed over.
    int times;
    // Empty unless a row gives a fifth value, and an empty function is skipped. It lets a row
    // change the files in the way that goes with the code.
    std::function<void()> alongside = nullptr;  // what the system did before it failed so
};
// At namespace scope because the hook is a plain function and cannot carry the rows with it.
std::vector<InjectedCode> injectedCodes;

// The first matching row with tries left gives its code, and 0 lets the real call go ahead. With
// {Open, backup, ERROR_LOCK_VIOLATION, 3} three opens fail and the fourth reaches the system.
std::uint32_t answerWithInjectedCode(platform::testing::FileCall call, const std::string& path) {
    for (InjectedCode& injected : injectedCodes) {
        if (injected.call != call || injected.path != path || injected.times == 0) continue;
        --injected.times;
        // Runs before the code is returned, so the layer already finds the changed files when it
        // handles the error.
        if (injected.alongside) injected.alongside();
        return injected.code;
    }
    return 0;
}

struct InjectedCodes {
    platform::testing::SystemErrorHook previous;
    explicit InjectedCodes(std::vector<InjectedCode> codes) {
        // The rows are in place before the hook is installed, and the destructor takes the hook
        // out before it clears them. The hook therefore never works on a list that is being
        // changed.
        injectedCodes = std::move(codes);
        previous = platform::testing::replaceSystemErrorHook(answerWithInjectedCode);
    }
    ~InjectedCodes() {
        platform::testing::replaceSystemErrorHook(previous);
        injectedCodes.clear();
    }
};

TEST(WindowsHeldFiles, WhatOnlyWindowsSaysIsJudgedAsWindowsMeansIt) {
    using platform::testing::FileCall;
    // `waits` tells the two outcomes apart: true for a call that pauses and then succeeds, false
    // for one that must fail at once with the system's words.
    struct Case {
        const char* name;
        std::function<std::vector<InjectedCode>(const CallFiles&)> codes;
        std::function<Error(const CallFiles&)> call;
        bool waits;
        std::function<void(const CallFiles&)> expect;
    };
    auto replace = [](const CallFiles& f) {
        return platform::moveIntoPlace(f.fresh, f.target, f.aside);
    };
    auto replaced = [](const CallFiles& f) {
        EXPECT_EQ(slurp(f.target), "new");
        EXPECT_EQ(slurp(f.aside), "old");
        EXPECT_FALSE(platform::pathExists(f.fresh));
    };
    auto appended = [](const CallFiles& f) { EXPECT_EQ(slurp(f.backup), "earlier\nnew\n"); };
    // For the calls that fail, both files must be as CallFiles wrote them.
    auto unchanged = [](const CallFiles& f) {
        EXPECT_EQ(slurp(f.target), "old");
        EXPECT_EQ(slurp(f.backup), "earlier\n");
    };
    const Case cases[] = {
        {"a range of the file locked",
         [](const CallFiles& f) {
             // Three refusals in a row, so one retry is not enough. The fourth open goes through,
             // and the line is appended once.
             return std::vector<InjectedCode>{{FileCall::Open, f.backup, ERROR_LOCK_VIOLATION, 3}};
         },
         [](const CallFiles& f) { return appendLine(f.backup); }, true, appended},
        {"a file deleted while another program has it open (Windows refuses its attributes)",
         [](const CallFiles& f) {
             // Access denied alone does not decide between a wait and a failure. The look at the
             // attributes is refused as well here, which marks a file on its way out. Both rows
             // last for three tries, so each refused open finds a refused look.
             return std::vector<InjectedCode>{{FileCall::Open, f.backup, ERROR_ACCESS_DENIED, 3},
                                              {FileCall::Status, f.backup, ERROR_ACCESS_DENIED, 3}};
         },
         [](const CallFiles& f) { return appendLine(f.backup); }, true, appended},
        {"a name still taken by a file on its way out",
         [](const CallFiles& f) {
             // A name that is already taken is normally final. The refused attributes show that
             // its owner is being deleted, so the move must be tried again.
             return std::vector<InjectedCode>{{FileCall::Move, f.target, ERROR_ALREADY_EXISTS, 2},
                                              {FileCall::Status, f.target, ERROR_ACCESS_DENIED, 2}};
         },
         replace, true, replaced},
        {"the replaced file could not be moved aside",
         [](const CallFiles& f) {
             // With this code the system has left both files under their own names, so the same
             // replacement can simply be repeated.
             return std::vector<InjectedCode>{
                 {FileCall::Move, f.target, ERROR_UNABLE_TO_REMOVE_REPLACED, 2}};
         },
         replace, true, replaced},
        {"the old file moved aside, the new one not yet in",
         [](const CallFiles& f) {
             // The code means that the old file already has the name set aside while the new one
             // still has its own. The move in the row brings about that state for real, so the
             // retry finds no target and must fill the gap without losing the old file. The
             // reference to `f` is valid as long as the files of the round are.
             return std::vector<InjectedCode>{
                 {FileCall::Move, f.target, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 1,
                  [&f] { MoveFileExW(utf8Path(f.target).c_str(), utf8Path(f.aside).c_str(), 0); }}};
         },
         replace, true, replaced},
        {"a refusal of access for a file that is not there",
         [](const CallFiles& f) {
             // No row covers the look at the attributes, so the system answers it truthfully: the
             // file is missing, and waiting would not help. The check below also shows that no
             // file was created.
             return std::vector<InjectedCode>{
                 {FileCall::Open, f.dir.file("missing"), ERROR_ACCESS_DENIED, 1}};
         },
         [](const CallFiles& f) { return appendLine(f.dir.file("missing")); }, false, unchanged},
        {"a refusal of access for a read-only file opened to write",
         [](const CallFiles& f) {
             // The attribute really is set, so the look at it finds an ordinary reason for the
             // refusal. Such a file is not on its way out, and the call must fail without a pause.
             SetFileAttributesW(utf8Path(f.backup).c_str(), FILE_ATTRIBUTE_READONLY);
             return std::vector<InjectedCode>{{FileCall::Open, f.backup, ERROR_ACCESS_DENIED, 1}};
         },
         [](const CallFiles& f) { return appendLine(f.backup); }, false, unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Waits waits;
        CallFiles files;
        Error error;
        {
            // The rows are made here, inside the block, and with them whatever they do to the
            // files. The block ends before the checks, so those meet the real system and not a
            // code that was left over.
            InjectedCodes codes(c.codes(files));
            error = c.call(files);
        }
        if (c.waits) {
            ASSERT_FALSE(error) << error.message;
            EXPECT_FALSE(waitPauses().empty());
        } else {
            expectSystemMessage(error);
            EXPECT_TRUE(waitPauses().empty());
            // Only one row uses this name, but the check holds for the others as well, since none
            // of them creates it.
            EXPECT_FALSE(platform::pathExists(files.dir.file("missing")));
        }
        c.expect(files);
        SetFileAttributesW(utf8Path(files.backup).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST(WindowsInterrupts, DeferredAndResumedWithoutOneTheProgramGoesOn) {
    platform::deferInterrupts();
    // Nothing was interrupted between the two calls, so nothing may be pending. Getting past the
    // resume is the rest of the test: it must not end the program when no interrupt came.
    EXPECT_FALSE(platform::interruptPending());
    platform::resumeInterrupts();
    SUCCEED();
}

// ---- Standard streams
// -----------------------------------------------------------------------------

TEST(WindowsStreams, StdoutGetsTheBytesUnchanged) {
    RedirectedStream out(STD_OUTPUT_HANDLE);
    // A pipe is no terminal, which shows that the question is put to the redirected handle.
    EXPECT_FALSE(platform::stdoutIsTerminal());
    // Larger than a usual pipe buffer, yet within the size that RedirectedStream asks for, since
    // no reader is at work until drain.
    std::string big(300000, 'y');
    // The line feeds must not gain carriage returns, and the three UTF-8 bytes must not pass
    // through a code page.
    platform::writeStdout("line\n\xE2\x96\x84\n");
    platform::writeStdout(big);
    EXPECT_EQ(out.drain(), "line\n\xE2\x96\x84\n" + big);
}

TEST(WindowsStreams, StderrGetsTheBytesUnchanged) {
    RedirectedStream err(STD_ERROR_HANDLE);
    EXPECT_FALSE(platform::stderrIsTerminal());
    platform::writeStderr("2024/01/02 03:04:05 Failed\n");
    // The text comes back exactly as given, without a prefix or a second line end.
    EXPECT_EQ(err.drain(), "2024/01/02 03:04:05 Failed\n");
}

TEST(WindowsStreams, WritesToAClosedPipeAreHarmless) {
    RedirectedStream out(STD_OUTPUT_HANDLE);
    // With the reading end gone, each write to the pipe fails. The test passes if writeStdout
    // returns in spite of that.
    CloseHandle(out.read);
    // Keeps the destructor from closing the same handle again.
    out.read = nullptr;
    platform::writeStdout("nobody reads this\n");
    platform::writeStderr("");
}

TEST(WindowsStreams, StdinReadsUntilTheWriterIsGone) {
    RedirectedStream in(STD_INPUT_HANDLE);
    DWORD written;
    WriteFile(in.write, "12\r\n", 4, &written, nullptr);
    // Closed after the data is written: the first read still gets the four bytes, and the second
    // finds the end instead of waiting.
    in.closeWriteEnd();
    char buffer[16];
    platform::ReadCount got = platform::readStdin(buffer);
    ASSERT_FALSE(got.error) << got.error.message;
    EXPECT_EQ(std::string(buffer, got.count), "12\r\n");
    // The end of the input is a count of 0 without an error, although ReadFile reports a broken
    // pipe for it.
    got = platform::readStdin(buffer);
    EXPECT_FALSE(got.error) << got.error.message;
    EXPECT_EQ(got.count, 0u);
}

TEST(WindowsStreams, StdinFailureNamesStandardInput) {
    HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
    // NUL opened for writing only gives a valid handle from which a read fails, and so an error
    // that is not the end of the input.
    HANDLE output = CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    SetStdHandle(STD_INPUT_HANDLE, output);  // not readable
    char buffer[16];
    platform::ReadCount got = platform::readStdin(buffer);
    // The real handle goes back before the first ASSERT, which would otherwise leave the test with
    // standard input still pointing at NUL.
    SetStdHandle(STD_INPUT_HANDLE, saved);
    CloseHandle(output);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error.message.rfind("read standard input: ", 0), 0u) << got.error.message;
}

TEST(WindowsStreams, ClearConsoleWaitsForClsAndOnlyTouchesStdout) {
    RedirectedStream out(STD_OUTPUT_HANDLE);
    platform::clearConsole();
    // cls, with no console to clear, writes a form feed; either way nothing else
    // comes out.
    std::string text = out.drain();
    EXPECT_TRUE(text.empty() || text == "\f") << text;
}

TEST(WindowsSystem, TimestampIsLocalTimeInOurFormat) {
    std::string stamp = platform::localTimestamp();
    // Checks the form with fixed widths, so a month or an hour without its leading zero would
    // fail.
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})")))
        << stamp;
    SYSTEMTIME now;
    GetLocalTime(&now);
    // Compared with GetLocalTime, not GetSystemTime, because the stamp is in local time.
    EXPECT_EQ(std::stoi(stamp.substr(0, 4)), now.wYear);
}

TEST(WindowsSystem, RandomBytesComeFromTheSystem) {
    std::uint8_t first[64] = {};
    std::uint8_t second[64] = {};
    ASSERT_FALSE(platform::secureRandom(first));
    ASSERT_FALSE(platform::secureRandom(second));
    // Two honest fills of 64 bytes are equal with a chance of 1 in 2 to the 512th, so equality
    // means that the buffers were not filled at random.
    EXPECT_NE(std::vector<std::uint8_t>(first, first + 64),
              std::vector<std::uint8_t>(second, second + 64));
    // Catches a call that reports success but leaves the first buffer at the zeros it started
    // with.
    EXPECT_NE(std::count(first, first + 64, 0), 64);
}

TEST(WindowsSystem, ProcessIdIsTheSystems) {
    EXPECT_EQ(platform::processId(), GetCurrentProcessId());
}

// ---- Keyboard
// ---------------------------------------------------------------------------------------
// Key presses are written into a console's input buffer as the console itself
// would record them.

INPUT_RECORD keyRecord(WORD virtualKey, wchar_t character, DWORD state = 0, bool down = true,
                       WORD repeat = 1) {
    // Zeroed first, so the fields that are not set below do not hold chance values.
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down;
    // One record can stand for several presses: a held key comes as a single record with a count.
    record.Event.KeyEvent.wRepeatCount = repeat;
    record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
    // Kept in step with the virtual key, as a real press has it; the 0 asks for that direction of
    // the mapping.
    record.Event.KeyEvent.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyW(virtualKey, 0));
    record.Event.KeyEvent.uChar.UnicodeChar = character;
    record.Event.KeyEvent.dwControlKeyState = state;
    return record;
}

// A real console whose input buffer the test fills with key records, as the console itself
// records key presses.
class InConsole : public ::testing::Test {
protected:
    // A handle of the test's own. keyboardOpen takes no handle, so the two meet only in the
    // console that the process is attached to.
    HANDLE input = INVALID_HANDLE_VALUE;

    void SetUp() override {
        input = openConsoleInput();
        // wine starts a program that has no terminal in a console that cannot be read (its
        // AllocConsole then fails as if there were one): a console of the test's own takes its
        // place. On Windows the test has its console already.
        if (input == INVALID_HANDLE_VALUE &&
            (AllocConsole() || (FreeConsole() && AllocConsole()))) {
            // Reached when a new console was made, at once or after leaving the unreadable one.
            // The handle must be opened again, since CONIN$ now names the new console.
            input = openConsoleInput();
        }
        ASSERT_NE(input, INVALID_HANDLE_VALUE) << "no console to test with: " << GetLastError();
        // Throws away records that an earlier test or the console itself left, which would come
        // out as the first keys.
        FlushConsoleInputBuffer(input);
    }

    static HANDLE openConsoleInput() {
        // CONIN$ reaches the console even when standard input is redirected. Write access is
        // needed to put records in and to set the mode, and sharing both ways lets the layer open
        // the same buffer.
        return CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    void TearDown() override {
        // First of all, so that a test that stopped halfway does not leave its mode and queue to
        // the next one. Closing a keyboard that is not open does nothing.
        platform::keyboardClose();
        if (input != INVALID_HANDLE_VALUE) {
            FlushConsoleInputBuffer(input);
            CloseHandle(input);
        }
    }

    // The tests type first and read afterwards, so the records are already waiting when a key is
    // asked for. A failed ASSERT here ends only this helper.
    void type(std::vector<INPUT_RECORD> records) {
        DWORD written = 0;
        ASSERT_TRUE(WriteConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()),
                                       &written));
        ASSERT_EQ(written, records.size());
    }

    // An error is recorded without stopping the test, and the key is returned all the same, so the
    // caller's comparison may fail as well.
    Key next() {
        platform::KeyResult result = platform::keyboardNextKey();
        EXPECT_FALSE(result.error) << result.error.message;
        return result.key;
    }

    // Counts records and not presses: a record that repeats 25 times counts once. If the question
    // fails, the answer is 0.
    DWORD waiting() {
        DWORD count = 0;
        GetNumberOfConsoleInputEvents(input, &count);
        return count;
    }
};

using WindowsKeyboard = InConsole;

TEST_F(WindowsKeyboard, NavigationAndFunctionKeysByVirtualKeyCode) {
    const std::pair<WORD, KeyCode> keys[] = {
        {VK_UP, KeyCode::Up},         {VK_DOWN, KeyCode::Down},     {VK_LEFT, KeyCode::Left},
        {VK_RIGHT, KeyCode::Right},   {VK_INSERT, KeyCode::Insert}, {VK_DELETE, KeyCode::Delete},
        {VK_HOME, KeyCode::Home},     {VK_END, KeyCode::End},       {VK_PRIOR, KeyCode::PageUp},
        {VK_NEXT, KeyCode::PageDown}, {VK_F1, KeyCode::F1},         {VK_F5, KeyCode::F5},
        {VK_F12, KeyCode::F12},
    };
    std::vector<INPUT_RECORD> records;
    for (const auto& [virtualKey, code] : keys) {
        // The character is 0 for these keys, so the virtual key code alone must decide.
        records.push_back(keyRecord(virtualKey, 0, ENHANCED_KEY));
        records.push_back(keyRecord(virtualKey, 0, ENHANCED_KEY, false));  // let go: no key
    }
    records.push_back(
        keyRecord(VK_UP, 0, LEFT_CTRL_PRESSED | LEFT_ALT_PRESSED));  // modifiers ignored
    // Typed before the keyboard is opened: keys pressed ahead must survive the opening. The 13
    // keys give 26 records, and the one with modifiers makes 27.
    type(records);
    ASSERT_FALSE(platform::keyboardOpen());
    // Reads one key for each pair. If the releases counted, the second answer would be Up again
    // instead of Down.
    for (const auto& [virtualKey, code] : keys) EXPECT_EQ(next().code, code) << virtualKey;
    EXPECT_EQ(next().code, KeyCode::Up);
}

TEST_F(WindowsKeyboard, KeysThatGiveCharacters) {
    type({
        keyRecord(VK_RETURN, L'\r'), keyRecord(VK_ESCAPE, 0x1B),
        keyRecord(VK_TAB, L'\t', SHIFT_PRESSED), keyRecord(VK_BACK, 0x08),
        keyRecord(VK_SPACE, L' '), keyRecord('M', 0x0D, LEFT_CTRL_PRESSED),  // Ctrl+M
        keyRecord(VK_OEM_4, 0x1B, RIGHT_CTRL_PRESSED),                       // Ctrl+[
        keyRecord('B', 0x02, LEFT_CTRL_PRESSED),  // Ctrl+B: a control character
        keyRecord('J', 0x0A, LEFT_CTRL_PRESSED),  // Ctrl+J: a line feed, no Enter
        keyRecord('Q', L'q'), keyRecord('E', L'\u00E9'),
        keyRecord('Q', L'@',
                  RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED),  // AltGr+Q on a German layout
        keyRecord('X', L'x', LEFT_ALT_PRESSED),            // Alt+X: nothing we name
    });
    ASSERT_FALSE(platform::keyboardOpen());
    EXPECT_EQ(next().code, KeyCode::Enter);
    EXPECT_EQ(next().code, KeyCode::Escape);
    EXPECT_EQ(next().code, KeyCode::Tab);
    EXPECT_EQ(next().code, KeyCode::Backspace);
    EXPECT_EQ(next().code, KeyCode::Space);
    // Ctrl+M gives the same character as Enter, and on the next line Ctrl+[ the same as Escape.
    // Both must act as those keys although their virtual key codes differ.
    EXPECT_EQ(next().code, KeyCode::Enter);
    EXPECT_EQ(next().code, KeyCode::Escape);
    // In typing order: Ctrl+B, Ctrl+J, q, the accented e and AltGr+Q. Windows reports AltGr as
    // right Alt with left Ctrl, so that pair must not be taken for a shortcut and has to give its
    // character.
    for (char32_t expected : {char32_t{2}, char32_t{0x0A}, U'q', U'\u00E9', U'@'}) {
        Key key = next();
        EXPECT_EQ(key.code, KeyCode::Character);
        EXPECT_EQ(key.character, expected);
    }
    // Alt+X is not passed over: the press counts as a key, only without a name.
    EXPECT_EQ(next().code, KeyCode::Unknown);
}

TEST_F(WindowsKeyboard, ModifiersAloneAndOtherEventsGiveNothing) {
    INPUT_RECORD focus{};
    focus.EventType = FOCUS_EVENT;
    focus.Event.FocusEvent.bSetFocus = TRUE;
    INPUT_RECORD mouse{};
    mouse.EventType = MOUSE_EVENT;
    type({
        keyRecord(VK_SHIFT, 0, SHIFT_PRESSED),
        keyRecord(VK_CONTROL, 0, LEFT_CTRL_PRESSED),
        keyRecord(VK_CAPITAL, 0),
        focus,
        mouse,
        keyRecord('A', L'a', 0, false),  // a key let go
        keyRecord(VK_DOWN, 0),
    });
    ASSERT_FALSE(platform::keyboardOpen());
    // Down is the seventh record. That it comes first shows that the six before it gave no key,
    // not even Unknown.
    EXPECT_EQ(next().code, KeyCode::Down);
}

TEST_F(WindowsKeyboard, CharactersBeyondTheBasicPlaneAndAltCodes) {
    type({
        keyRecord(0, 0xD83D),
        keyRecord(0, 0xDE00),
        // Alt and 0233 on the keypad: the character comes with Alt's release.
        keyRecord(VK_MENU, 0, LEFT_ALT_PRESSED),
        keyRecord(VK_NUMPAD0, 0, LEFT_ALT_PRESSED),
        keyRecord(VK_MENU, L'\u00E9', 0, false),
    });
    ASSERT_FALSE(platform::keyboardOpen());
    Key key = next();
    EXPECT_EQ(key.code, KeyCode::Character);
    // The two halves arrive as separate records and must become one key: 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    EXPECT_EQ(key.character, U'\U0001F600');
    key = next();
    EXPECT_EQ(key.code, KeyCode::Character);
    // Here the key comes from a release, which is otherwise passed over. The press of Alt and the
    // keypad digit before it must give nothing.
    EXPECT_EQ(key.character, U'\u00E9');
}

TEST_F(WindowsKeyboard, AHeldKeyCountsEachRepeat) {
    // The first record counts three times and the second once, so four keys come from two records.
    type({keyRecord(VK_DOWN, 0, 0, true, 3), keyRecord(VK_UP, 0)});
    ASSERT_FALSE(platform::keyboardOpen());
    EXPECT_EQ(next().code, KeyCode::Down);
    EXPECT_EQ(next().code, KeyCode::Down);
    EXPECT_EQ(next().code, KeyCode::Down);
    EXPECT_EQ(next().code, KeyCode::Up);
}

TEST_F(WindowsKeyboard, TakesNoMoreThanTheQueueHoldsAndLeavesTheRestInTheConsole) {
    std::vector<INPUT_RECORD> records(15, keyRecord(VK_DOWN, 0));
    type(records);
    ASSERT_FALSE(platform::keyboardOpen());
    EXPECT_EQ(next().code, KeyCode::Down);
    // The first request fills the queue and takes no more records than it has room for. The test
    // needs a queue smaller than 15, or nothing would be left to count.
    EXPECT_EQ(waiting(), 15 - platform::kKeyQueueSize);
    platform::keyboardClose();  // the queue is emptied, the console keeps its
                                // records
    EXPECT_EQ(waiting(), 15 - platform::kKeyQueueSize);
    ASSERT_FALSE(platform::keyboardOpen());
    // What comes now are the records the console kept. The presses that were still queued at the
    // close are lost, so the total is less than 15.
    for (std::size_t i = 0; i < 15 - platform::kKeyQueueSize; ++i)
        EXPECT_EQ(next().code, KeyCode::Down);
    EXPECT_EQ(waiting(), 0u);
}

// The console hands over a held key's record whole, with its repeat count: presses beyond the
// queue's room are kept and come out, in order, before the records that wait in the console.
TEST_F(WindowsKeyboard, RepeatsBeyondTheQueuesRoomAreKept) {
    type({keyRecord(VK_DOWN, 0, 0, true, 25), keyRecord(VK_UP, 0)});
    ASSERT_FALSE(platform::keyboardOpen());
    EXPECT_EQ(next().code, KeyCode::Down);
    // One record with 25 presses was taken whole, although the queue cannot hold them all. The Up
    // record must stay in the console until there is room.
    EXPECT_EQ(waiting(), 1u) << "a record was taken while the queue was full";
    // Starts at 1 because one press has been read already: 24 more follow, and only then Up.
    for (int i = 1; i < 25; ++i) EXPECT_EQ(next().code, KeyCode::Down) << i;
    EXPECT_EQ(next().code, KeyCode::Up);
    EXPECT_EQ(waiting(), 0u);
}

// Kept presses belong to the queue: thrown away at close with it, and the console keeps the rest.
TEST_F(WindowsKeyboard, KeptRepeatsGoWithTheQueueAtClose) {
    type({keyRecord('Q', L'q', 0, true, 14), keyRecord(VK_UP, 0)});
    ASSERT_FALSE(platform::keyboardOpen());
    EXPECT_EQ(next().character, U'q');
    // One of the 14 presses has been read, and the other 13 go with the close, whether they were
    // queued or kept beside the queue.
    platform::keyboardClose();
    EXPECT_EQ(waiting(), 1u);
    ASSERT_FALSE(platform::keyboardOpen());
    // A kept press that survived the close would appear here as another q before Up.
    EXPECT_EQ(next().code, KeyCode::Up);
}

TEST_F(WindowsKeyboard, OpenSetsKeyByKeyModeAndCloseRestoresIt) {
    DWORD ordinary = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
    // Sets a known mode, so the comparison at the end does not depend on how the console was set
    // up before.
    ASSERT_TRUE(SetConsoleMode(input, ordinary));
    ASSERT_FALSE(platform::keyboardOpen());
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(input, &mode));
    EXPECT_EQ(mode & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u);
    EXPECT_TRUE(mode & ENABLE_PROCESSED_INPUT);  // Ctrl+C still interrupts
    // The second opening must not save the changed mode as the one to go back to, or the close
    // below would restore the wrong one. A single close is enough after both.
    ASSERT_FALSE(platform::keyboardOpen());      // opening again is opening once
    platform::keyboardClose();
    ASSERT_TRUE(GetConsoleMode(input, &mode));
    EXPECT_EQ(mode, ordinary);
    platform::keyboardClose();  // closed already: nothing happens
    // After the close a request must fail instead of waiting for a key.
    platform::KeyResult result = platform::keyboardNextKey();
    EXPECT_TRUE(result.error);
}

// ---- Standard input on a console ---------------------------------------------------------------
// The count prompt reads a line from the console as UTF-8, whatever the console's code page, and
// a Ctrl+Z anywhere before Enter ends the input.

class WindowsConsoleLine : public InConsole {
protected:
    // Stays null until the handle has been replaced, which tells TearDown whether there is
    // something to put back.
    HANDLE savedInput = nullptr;

    void SetUp() override {
        InConsole::SetUp();
        // A fatal failure in the base ends only the base's SetUp. Without this check the code
        // below would work on an invalid handle.
        if (HasFatalFailure()) return;
        // Line input makes the console gather a whole line, as it does for a prompt. This is set
        // explicitly because the mode may be different after another test.
        ASSERT_TRUE(
            SetConsoleMode(input, ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
        savedInput = GetStdHandle(STD_INPUT_HANDLE);
        SetStdHandle(STD_INPUT_HANDLE, input);
    }

    void TearDown() override {
        // Standard input gets its own handle back before the base closes `input`, which it would
        // otherwise still name.
        if (savedInput) SetStdHandle(STD_INPUT_HANDLE, savedInput);
        InConsole::TearDown();
    }

    // Each UTF-16 unit of `text` as the key that gives it: '\r' is Enter, 0x1A is Ctrl+Z, and a
    // character no key gives comes as a packet, as an input method sends it.
    void typeLine(std::wstring_view text) {
        std::vector<INPUT_RECORD> records;
        for (wchar_t unit : text) {
            INPUT_RECORD press;
            if (unit == L'\r') {
                // Only the carriage return is typed. The console adds the line feed itself, which
                // is why the expected lines end in "\r\n".
                press = keyRecord(VK_RETURN, unit);
            } else if (unit == 0x1A) {
                press = keyRecord('Z', unit, LEFT_CTRL_PRESSED);
            } else {
                // Gives -1 if the keyboard layout has no key for the character. Otherwise the low
                // byte is the virtual key and the high byte the shift state, which is dropped
                // because the record carries the finished character.
                SHORT scanned = VkKeyScanW(unit);
                // Halves of a surrogate pair always go as packets, whatever the layout says, since
                // neither half is a character.
                WORD virtualKey = scanned == -1 || (unit >= 0xD800 && unit <= 0xDFFF)
                                      ? WORD{VK_PACKET}
                                      : static_cast<WORD>(scanned & 0xFF);
                press = keyRecord(virtualKey, unit);
            }
            // Each press gets its release, as from a real keyboard, with just the one flag
            // changed.
            INPUT_RECORD release = press;
            release.Event.KeyEvent.bKeyDown = FALSE;
            records.push_back(press);
            records.push_back(release);
        }
        type(records);
    }

    // Reads `size` bytes at a time up to the line feed, as the count prompt does; nothing at the
    // end of the input.
    static std::optional<std::string> readLine(std::size_t size) {
        std::vector<char> buffer(size);
        std::string line;
        for (;;) {
            platform::ReadCount got = platform::readStdin(buffer);
            EXPECT_FALSE(got.error) << got.error.message;
            // The end of the input also discards what was gathered before it: a line that is cut
            // off by Ctrl+Z counts as no line.
            if (got.error || got.count == 0) return std::nullopt;
            EXPECT_LE(got.count, size);
            line.append(buffer.data(), got.count);
            // back() is valid because a count of 0 has already left the loop, so the line has at
            // least one byte.
            if (line.back() == '\n') return line;
        }
    }
};

TEST_F(WindowsConsoleLine, IsReadAsUtf8AndEndsAtCtrlZ) {
    struct Case {
        const char* name;
        std::wstring typed;
        std::size_t bufferSize;
        std::optional<std::string> line;  // none: the end of the input
    };
    // The last row splits its literal after \x1A on purpose: a hexadecimal escape takes in each
    // hexadecimal digit that follows, so \x1A2 would be a single character.
    const Case cases[] = {
        {"digits", L"3\r", 4096, "3\r\n"},
        {"a letter outside ASCII", L"\u00E4\r", 4096, "\xC3\xA4\r\n"},
        {"a no-break space after a digit", L"7\u00A0\r", 4096, "7\xC2\xA0\r\n"},
        {"full-width digits", L"\uFF11\uFF12\r", 4096, "\xEF\xBC\x91\xEF\xBC\x92\r\n"},
        {"a character beyond the BMP", L"\xD83D\xDE00\r", 4096, "\xF0\x9F\x98\x80\r\n"},
        // Two UTF-16 units a read: the third read would end between the halves of the emoji.
        {"a long line in small reads", L"\u00E4\u00E4\u00E4\xD83D\xDE00\u00E4\r", 6,
         "\xC3\xA4\xC3\xA4\xC3\xA4\xF0\x9F\x98\x80\xC3\xA4\r\n"},
        {"Ctrl+Z alone", L"\x1A\r", 4096, std::nullopt},
        {"Ctrl+Z after digits", L"12\x1A\r", 4096, std::nullopt},
        {"Ctrl+Z between digits",
         L"1\x1A"
         L"2\r",
         4096, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one console, so a row that left part of its line unread would spoil the
        // next.
        typeLine(c.typed);
        EXPECT_EQ(readLine(c.bufferSize), c.line);
    }
}

// A line longer than a read: what was read before the Ctrl+Z has been handed out, and the end of
// the input still comes.
TEST_F(WindowsConsoleLine, CtrlZInALaterReadStillEndsTheInput) {
    typeLine(L"1234\x1A\r");
    // With 6 bytes there is room for two UTF-16 units of up to three bytes each. The reads take
    // 12, then 34, then Ctrl+Z with the carriage return, and the third ends the input although the
    // first two had data.
    EXPECT_EQ(readLine(6), std::nullopt);
    // The rest of the console's line stays with the console, for its next reader.
    wchar_t rest[8];
    DWORD got = 0;
    // Does not wait for a key, because the console still holds part of the line that was entered.
    ASSERT_TRUE(ReadConsoleW(input, rest, 8, &got, nullptr));
    // The carriage return went with the read that met the Ctrl+Z, so just the line feed is left.
    EXPECT_EQ(std::wstring(rest, got), L"\n");
}

}  // namespace
