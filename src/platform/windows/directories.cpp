// Names in directories: resolved, moved, removed; the lock of a directory and the space left on its
// volume.
#include <vector>

#include "faults.h"
#include "internal.h"

namespace platform {
namespace {

using namespace windows;
using testing::FileCall;

// The lock is a file that only one process may have open at a time, and that goes with the last
// handle to it: a process that ends, however it ends, leaves neither the lock nor the file.
constexpr const char* kLockName = ".quillmere.lock";

std::string absolutePath(const std::string& path) {
    std::wstring wide = widen(path);
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return path;
    full.resize(length);
    return narrow(full);
}

// "\\?\C:\dir" and "\\?\UNC\server\share" as the rest of the program writes them.
std::string withoutLongPrefix(std::wstring path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return narrow(L"\\\\" + path.substr(8));
    if (path.rfind(L"\\\\?\\", 0) == 0) return narrow(path.substr(4));
    return narrow(path);
}

// Lifts a read-only attribute for `step` and gives it back when the step fails: Windows refuses to
// replace or rename over a read-only file where POSIX would not. Gives 0 or the step's error code.
template <typename Step>
DWORD allowingReadOnly(const std::wstring& target, Step step) {
    if (step()) return 0;
    DWORD code = GetLastError();
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        SetFileAttributesW(target.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        if (step()) return 0;
        code = GetLastError();
        SetFileAttributesW(target.c_str(), attributes);
    }
    return code;
}

}  // namespace

PathResult resolveFile(const std::string& path) {
    HANDLE file = CreateFileW(widen(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND) return {"", systemError(code)};
        // Nothing there yet, or a link to nothing, which Windows does not tell apart here.
        DWORD attributes = GetFileAttributesW(widen(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            return {"", makeError("link to a file that does not exist")};
        }
        return {absolutePath(path), noError()};
    }
    std::vector<wchar_t> final(32768);
    DWORD length = GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    DWORD code = GetLastError();
    CloseHandle(file);
    if (length == 0 || length >= final.size()) return {"", systemError(code)};
    return {withoutLongPrefix({final.data(), length}), noError()};
}

Error moveIntoPlace(const std::string& newFile, const std::string& target,
                    const std::string& aside) {
    if (Error fault = injectedFault(FileCall::Move, target)) return fault;
    std::wstring from = widen(newFile), to = widen(target), old = widen(aside);
    // Each try starts from where the files are: a replacement that got only as far as moving the
    // old file aside leaves no target, and the next try moves the new file in.
    return errorOfCode(whileHeld(FileCall::Move, HeldCall::Move, {target, newFile, aside}, [&] {
        DWORD attributes = GetFileAttributesW(to.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return allowingReadOnly(to, [&] {
                return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
            });
        }
        // The new file takes on what the user set on the old one: its attributes here
        // (ReplaceFileW does not carry them everywhere), its access list and encryption through
        // ReplaceFileW. The old one steps aside under `aside`.
        constexpr DWORD kCarried = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                   FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                   FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        attributes &= kCarried;
        if (attributes != 0 && !SetFileAttributesW(from.c_str(), attributes)) {
            return GetLastError();
        }
        return allowingReadOnly(to, [&] {
            return ReplaceFileW(to.c_str(), from.c_str(), old.c_str(),
                                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
        });
    }));
}

Error renameFile(const std::string& from, const std::string& to) {
    if (Error fault = injectedFault(FileCall::Rename, to)) return fault;
    std::wstring source = widen(from), target = widen(to);
    // Write-through: the move is on the disk when this returns, as after a directory's fsync.
    return errorOfCode(whileHeld(FileCall::Rename, HeldCall::Move, {to, from}, [&] {
        return allowingReadOnly(target, [&] {
            return MoveFileExW(source.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        });
    }));
}

// A file without a name cannot be given one here: the callers make a named file.
Error openUnnamedFile(const std::string& target, std::uint32_t, File&, bool& made) {
    made = false;
    (void)injectedFault(FileCall::Unnamed, target);  // the seam sees the asking all the same
    return noError();
}

Error nameUnnamedFile(const File&, const std::string&, bool& taken, bool& named) {
    taken = false;
    named = false;
    return noError();
}

Error placeNewFile(const std::string& newFile, const std::string& target, bool& taken) {
    taken = false;
    if (Error fault = injectedFault(FileCall::Rename, target)) return fault;
    std::wstring source = widen(newFile), name = widen(target);
    // Without MOVEFILE_REPLACE_EXISTING the move fails where the name is taken.
    if (MoveFileExW(source.c_str(), name.c_str(), MOVEFILE_WRITE_THROUGH)) return noError();
    DWORD code = GetLastError();
    taken = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
    return errorOfCode(code);
}

Error replaceFile(const std::string& from, const std::string& to) { return renameFile(from, to); }

Error removeFile(const std::string& path) {
    if (Error fault = injectedFault(FileCall::Remove, path)) return fault;
    std::wstring wide = widen(path);
    return errorOfCode(
        whileHeld(FileCall::Remove, HeldCall::Open, {path}, [&] { return deleteFile(wide); }));
}

// Windows gives an ordinary user no flush of a directory; the moves above write through instead.
Error syncDirectory(const std::string& directory) {
    return injectedFault(FileCall::SyncDirectory, directory);
}

Error tryLockDirectory(const std::string& directory, DirectoryLock& out, bool& busy) {
    busy = false;
    HANDLE lock = CreateFileW(widen(joinPath(directory, kLockName)).c_str(),
                              GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (lock == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        // Another process has it open; so does one that is deleting it on its way out.
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED) {
            busy = true;
            return noError();
        }
        return systemError(code);
    }
    out.handle = reinterpret_cast<std::intptr_t>(lock);
    return noError();
}

void unlockDirectory(DirectoryLock& lock) {
    if (lock.handle == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(lock.handle));
    lock.handle = -1;
}

SpaceResult freeSpace(const std::string& directory) {
    std::wstring wide = widen(directory);
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) {
        return {0, 0, lastError()};
    }
    std::uint64_t volume = 0;
    wchar_t root[MAX_PATH + 1];
    DWORD serial = 0;
    if (GetVolumePathNameW(wide.c_str(), root, MAX_PATH + 1) &&
        GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) {
        volume = serial;
    }
    return {available.QuadPart, volume, noError()};
}

}  // namespace platform
