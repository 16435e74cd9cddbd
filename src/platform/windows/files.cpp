// Files: opened, read, written, flushed, cut back, and asked about.
#include <algorithm>
#include <vector>

#include "faults.h"
#include "internal.h"

namespace platform {

DWORD windows::deleteFile(const std::wstring& path) {
    if (DeleteFileW(path.c_str())) return 0;
    DWORD code = GetLastError();
    // Gone already, or on its way out: Windows answers no question about a file whose deletion
    // waits for its last handle.
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    // A read-only file cannot be deleted; POSIX would delete it, and so do we.
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
        if (DeleteFileW(path.c_str())) return 0;
        code = GetLastError();
        SetFileAttributesW(path.c_str(), attributes);
    }
    return code;
}

namespace {

using namespace windows;
using testing::FileCall;

HANDLE handleOf(const File& file) { return reinterpret_cast<HANDLE>(file.handle); }

bool missing(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return true;
        default: return false;
    }
}

FileStatus statusFrom(const BY_HANDLE_FILE_INFORMATION& info) {
    FileStatus status;
    status.exists = true;
    status.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.regular = !status.directory && (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    status.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    status.identity = {info.dwVolumeSerialNumber,
                       (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    status.modified = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                      info.ftLastWriteTime.dwLowDateTime;
    return status;
}

// A security descriptor whose access list grants the current user everything and nobody else
// anything, and inherits nothing from the folder.
struct OwnerOnly {
    std::vector<unsigned char> user;  // the token's TOKEN_USER, which holds the SID
    std::vector<unsigned char> list;  // the ACL
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};
};

Error ownerOnlySecurity(OwnerOnly& out) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return lastError();
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    out.user.resize(size);
    BOOL known = GetTokenInformation(token, TokenUser, out.user.data(), size, &size);
    DWORD code = GetLastError();
    CloseHandle(token);
    if (!known) return systemError(code);
    PSID sid = reinterpret_cast<TOKEN_USER*>(out.user.data())->User.Sid;
    DWORD listSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    out.list.resize(listSize);
    auto* list = reinterpret_cast<ACL*>(out.list.data());
    if (!InitializeAcl(list, listSize, ACL_REVISION) ||
        !AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&out.descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&out.descriptor, TRUE, list, FALSE) ||
        !SetSecurityDescriptorControl(&out.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        return lastError();
    }
    out.attributes = {sizeof(SECURITY_ATTRIBUTES), &out.descriptor, FALSE};
    return noError();
}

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
    if (Error fault = injectedFault(FileCall::Open, path)) return fault;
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
        case OpenMode::ReadListed:  // the listing gives no type here, and access times cost nothing
            access = GENERIC_READ;
            disposition = OPEN_EXISTING;
            flags = FILE_ATTRIBUTE_NORMAL;
            break;
    }
    // A file of the owner's alone gets an access list naming the owner alone; any other keeps the
    // folder's inherited rights. Either way only a file made here gets it: one that exists keeps
    // its own.
    OwnerOnly ownerOnly;
    SECURITY_ATTRIBUTES* security = nullptr;
    if (how != OpenMode::Read && how != OpenMode::ReadListed && (mode & 077) == 0) {
        Error error = ownerOnlySecurity(ownerOnly);
        if (error) return error;
        security = &ownerOnly.attributes;
    }
    std::wstring wide = widen(path);
    HANDLE file = INVALID_HANDLE_VALUE;
    bool regular = true;
    DWORD code = whileHeld(FileCall::Open, HeldCall::Open, {path}, [&]() -> DWORD {
        file = CreateFileW(wide.c_str(), access, kShareAll, security, disposition, flags, nullptr);
        if (file == INVALID_HANDLE_VALUE) return GetLastError();
        // Taken at once: the calls below may set the last error again.
        bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
        // A name can lead to a pipe or a device (through a link, say); only a file on a disk will
        // do.
        if (GetFileType(file) != FILE_TYPE_DISK) {
            regular = false;
            return 0;
        }
        // CREATE_ALWAYS would truncate too, but it also replaces the attributes of a file that
        // exists; its permission bits are to stay as they are.
        if (how == OpenMode::CreateOrTruncate && existed && !SetEndOfFile(file)) {
            DWORD failed = GetLastError();
            CloseHandle(file);
            file = INVALID_HANDLE_VALUE;
            return failed;
        }
        return 0;
    });
    if (code != 0) return systemError(code);
    if (!regular) {
        CloseHandle(file);
        return makeError(std::string(kNotARegularFile));
    }
    out.handle = reinterpret_cast<std::intptr_t>(file);
    out.path = path;
    return noError();
}

ReadCount readSome(const File& file, std::span<char> out) {
    if (Error fault = injectedFault(FileCall::Read, file.path)) return {0, fault};
    DWORD size = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
    DWORD got = 0;
    if (!ReadFile(handleOf(file), out.data(), size, &got, nullptr)) {
        DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return {0, noError()};
        return {0, systemError(code)};
    }
    return {got, noError()};
}

Error seekFile(const File& file, std::uint64_t offset) {
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(handleOf(file), distance, nullptr, FILE_BEGIN) ? noError()
                                                                           : lastError();
}

Error writeAll(const File& file, std::string_view data) {
    if (Error fault = injectedFault(FileCall::Write, file.path)) return fault;
    while (!data.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handleOf(file), data.data(), chunk, &written, nullptr)) return lastError();
        if (written == 0) return systemError(ERROR_WRITE_FAULT);
        data.remove_prefix(written);
    }
    return noError();
}

Error syncFile(const File& file) {
    if (Error fault = injectedFault(FileCall::Sync, file.path)) return fault;
    return FlushFileBuffers(handleOf(file)) ? noError() : lastError();
}

Error closeFile(File& file) {
    if (file.handle == -1 || file.handle == 0) return noError();
    Error fault = injectedFault(FileCall::Close, file.path);
    BOOL closed = CloseHandle(handleOf(file));
    file.handle = -1;
    if (fault) return fault;
    return closed ? noError() : lastError();
}

Error truncateFile(const std::string& path, std::uint64_t size) {
    if (Error fault = injectedFault(FileCall::Truncate, path)) return fault;
    std::wstring wide = widen(path);
    DWORD code = whileHeld(FileCall::Truncate, HeldCall::Open, {path}, [&]() -> DWORD {
        HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return GetLastError();
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
        DWORD failed = 0;
        if (!SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) ||
            !FlushFileBuffers(file)) {
            failed = GetLastError();
        }
        CloseHandle(file);
        return failed;
    });
    return errorOfCode(code);
}

Error fileStatus(const File& file, FileStatus& out) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handleOf(file), &info)) return lastError();
    out = statusFrom(info);
    return noError();
}

Error fileStatus(const std::string& path, FileStatus& out) {
    out = FileStatus{};
    // No access rights asked for: the status of a file that others hold open, or that we may not
    // read, can still be learnt. Backup semantics, for a directory.
    HANDLE file = CreateFileW(widen(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        return missing(code) ? noError() : systemError(code);
    }
    BY_HANDLE_FILE_INFORMATION info;
    Error error = GetFileInformationByHandle(file, &info) ? noError() : lastError();
    if (!error) out = statusFrom(info);
    CloseHandle(file);
    return error;
}

bool pathExists(const std::string& path) {
    if (GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    return !missing(GetLastError());
}

bool isLink(const std::string& path) {
    DWORD attributes = GetFileAttributesW(widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// What Windows tells without opening: a read-only file refuses to be written to. Whatever else it
// denies shows at the open, and the batch is undone then.
Error checkWritable(const std::string& path) {
    DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return systemError(ERROR_ACCESS_DENIED);
    }
    return noError();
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

Error setPermissionBits(const File& file, std::uint32_t mode) {
    return setReadOnly(handleOf(file), (mode & 0200) == 0) ? noError() : lastError();
}

// Our private files are made with an access list of the owner alone; one that exists keeps what
// its owner gave it, which the program does not second-guess.
Exposure exposureOf(const std::string&) { return Exposure::Private; }

bool ownedByUser(const std::string&) { return true; }

}  // namespace platform
