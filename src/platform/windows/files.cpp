// Files: opened, written, flushed and replaced.
#include <algorithm>

#include "platform/windows/internal.h"

namespace platform {

void windows::deleteFile(const std::wstring& path) {
    if (DeleteFileW(path.c_str())) return;
    // A read-only file cannot be deleted; POSIX would delete it, and so do we.
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
        if (!DeleteFileW(path.c_str())) SetFileAttributesW(path.c_str(), attributes);
    }
}

namespace {

using namespace windows;

HANDLE handleOf(File file) { return reinterpret_cast<HANDLE>(file.handle); }

// Other programs may read, write, rename and delete our files while we hold them open, as on POSIX;
// an interrupt must be able to delete a temporary file that is still being written.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool setReadOnly(HANDLE file, bool readOnly) {
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info)) return false;
    DWORD attributes = info.FileAttributes & ~DWORD{FILE_ATTRIBUTE_NORMAL};
    if (readOnly) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    } else {
        attributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
    }
    if (attributes == info.FileAttributes) return true;
    FILE_BASIC_INFO change{};  // times of zero stay as they are
    change.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    return SetFileInformationByHandle(file, FileBasicInfo, &change, sizeof change) != 0;
}

}  // namespace

// ---- Files --------------------------------------------------------------------------------------

Error openFile(const std::string& path, OpenMode how, std::uint32_t mode, File& out) {
    DWORD access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    DWORD disposition = OPEN_ALWAYS;
    DWORD flags = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    switch (how) {
        case OpenMode::CreateOrTruncate: break;
        case OpenMode::Append:
            // Without FILE_WRITE_DATA every write goes to the end, as O_APPEND does.
            access = FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES |
                     FILE_WRITE_EA | STANDARD_RIGHTS_WRITE | SYNCHRONIZE;
            break;
        case OpenMode::CreateNew:
            disposition = CREATE_NEW;
            flags |= FILE_FLAG_OPEN_REPARSE_POINT;
            break;
        case OpenMode::Read:
            access = GENERIC_READ;
            disposition = OPEN_EXISTING;
            flags = FILE_ATTRIBUTE_NORMAL;
            break;
    }
    HANDLE file =
        CreateFileW(widen(path).c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastError();
    // CREATE_ALWAYS would truncate too, but it also replaces the attributes of a file that exists;
    // its permission bits are to stay as they are.
    if (how == OpenMode::CreateOrTruncate && GetLastError() == ERROR_ALREADY_EXISTS &&
        !SetEndOfFile(file)) {
        Error error = lastError();
        CloseHandle(file);
        return error;
    }
    out.handle = reinterpret_cast<std::intptr_t>(file);
    return noError();
}

Error readAll(File file, std::string& out) {
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handleOf(file), buffer, sizeof buffer, &got, nullptr)) {
            DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return noError();
            return systemError(code);
        }
        if (got == 0) return noError();
        out.append(buffer, got);
    }
}

Error writeAll(File file, std::string_view data) {
    while (!data.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handleOf(file), data.data(), chunk, &written, nullptr)) return lastError();
        if (written == 0) return systemError(ERROR_WRITE_FAULT);
        data.remove_prefix(written);
    }
    return noError();
}

Error syncFile(File file) { return FlushFileBuffers(handleOf(file)) ? noError() : lastError(); }

Error closeFile(File& file) {
    if (file.handle == -1 || file.handle == 0) return noError();
    BOOL closed = CloseHandle(handleOf(file));
    file.handle = -1;
    return closed ? noError() : lastError();
}

bool pathExists(const std::string& path) {
    if (GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return false;
        default: return true;
    }
}

// Windows keeps no permission bits: the read-only attribute is the one thing they map to. A file
// without it reads as 0666, with it as 0444; a directory adds the search bits.
bool permissionBits(const std::string& path, std::uint32_t& mode) {
    DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) mode |= 0111;
    return true;
}

Error setPermissionBits(File file, std::uint32_t mode) {
    return setReadOnly(handleOf(file), (mode & 0200) == 0) ? noError() : lastError();
}

Error replaceFile(const std::string& from, const std::string& to) {
    std::wstring source = widen(from);
    std::wstring target = widen(to);
    // Write-through: the move is on the disk when this returns, as after a directory's fsync.
    constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (MoveFileExW(source.c_str(), target.c_str(), kFlags)) return noError();
    DWORD code = GetLastError();
    // Windows refuses to replace a read-only file where POSIX would not; the new file already
    // carries the old one's attribute, so only the old one's is lifted for the move.
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        SetFileAttributesW(target.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        if (MoveFileExW(source.c_str(), target.c_str(), kFlags)) return noError();
        code = GetLastError();
        SetFileAttributesW(target.c_str(), attributes);
    }
    return systemError(code);
}

void removeFile(const std::string& path) { deleteFile(widen(path)); }

// ---- Reading in pieces --------------------------------------------------------------------------

ReadCount readSome(File file, std::span<char> out) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
    DWORD got = 0;
    if (!ReadFile(handleOf(file), out.data(), chunk, &got, nullptr)) {
        DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return {0, noError()};
        return {0, systemError(code)};
    }
    return {got, noError()};
}

Error fileSize(File file, std::uint64_t& size) {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(handleOf(file), &value)) return lastError();
    size = static_cast<std::uint64_t>(value.QuadPart);
    return noError();
}

}  // namespace platform
