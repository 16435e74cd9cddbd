// The running executable, the program search, and the child programs (cls and the opener).
#include <cctype>
#include <vector>

#include "internal.h"

namespace platform {
namespace {

using namespace windows;

bool isRegularFile(const std::string& path) {
    DWORD attributes = GetFileAttributesW(widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// `path` with its last element spelt as the directory stores it ("cmd.exe" for "cmd.EXE").
std::string storedSpelling(const std::string& path) {
    std::string name = baseName(path);
    if (name.find_first_of("*?") != std::string::npos) return path;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(widen(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return path;
    FindClose(search);
    return path.substr(0, path.size() - name.size()) + narrow(found.cFileName);
}

bool sameFile(const std::string& first, const std::string& second) {
    auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
        HANDLE file = CreateFileW(widen(path).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        bool known = GetFileInformationByHandle(file, &info) != 0;
        CloseHandle(file);
        return known;
    };
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!identify(first, a) || !identify(second, b)) return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// The names a search tries for `program`: as given when it has an extension, then with each of
// PATHEXT's.
std::vector<std::string> candidateNames(const std::string& program) {
    std::vector<std::string> names;
    std::string base = baseName(program);
    if (base.find('.') != std::string::npos) names.push_back(program);
    std::string extensions = environmentVariable(L"PATHEXT");
    if (extensions.empty()) extensions = ".COM;.EXE;.BAT;.CMD";
    std::size_t start = 0;
    for (;;) {
        std::size_t semicolon = extensions.find(';', start);
        std::string extension = extensions.substr(
            start, semicolon == std::string::npos ? std::string::npos : semicolon - start);
        if (!extension.empty()) names.push_back(program + extension);
        if (semicolon == std::string::npos) break;
        start = semicolon + 1;
    }
    return names;
}

struct Handle {
    HANDLE value = nullptr;
    Handle() = default;
    explicit Handle(HANDLE h) : value(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (value) CloseHandle(value);
    }
};

// Starts `path` with `arguments`; standard input and error on the null device, standard output on
// `output` (the null device when there is none). Only those handles reach the child: an open
// wallet file must never outlive us in a child that was started meanwhile.

}  // namespace

Error windows::startProgram(const std::string& path, std::wstring_view arguments, HANDLE output,
                            bool wait) {
    std::string extension = path.size() >= 4 ? path.substr(path.size() - 4) : "";
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A batch file would run through cmd with our arguments parsed by its rules, not the C ones.
    if (extension != ".exe" && extension != ".com") {
        return makeError(path + ": not a program file; not run");
    }

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!nul.value) return makeError("open NUL: " + describe(GetLastError()));
    Handle childOutput;
    if (output && output != INVALID_HANDLE_VALUE) {
        HANDLE duplicate = nullptr;
        if (DuplicateHandle(GetCurrentProcess(), output, GetCurrentProcess(), &duplicate, 0, TRUE,
                            DUPLICATE_SAME_ACCESS)) {
            childOutput.value = duplicate;
        }
    }
    HANDLE inherited[2] = {nul.value, childOutput.value ? childOutput.value : nul.value};
    DWORD inheritedCount = childOutput.value ? 2 : 1;

    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<unsigned char> listMemory(listSize);
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
    bool haveList = InitializeProcThreadAttributeList(list, 1, 0, &listSize) != 0;
    if (haveList &&
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   inheritedCount * sizeof(HANDLE), nullptr, nullptr)) {
        DeleteProcThreadAttributeList(list);
        haveList = false;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.value;
    startup.StartupInfo.hStdOutput = inherited[1];
    startup.StartupInfo.hStdError = nul.value;
    if (haveList) startup.lpAttributeList = list;

    std::wstring application = widen(path);
    // Windows paths cannot hold '"', so quoting the program's path is always exact.
    std::wstring commandLine = L"\"" + application + L"\"";
    if (!arguments.empty()) {
        commandLine += L' ';
        commandLine += arguments;
    }
    PROCESS_INFORMATION child{};
    BOOL started = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                  haveList ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, nullptr,
                                  &startup.StartupInfo, &child);
    DWORD code = GetLastError();
    if (haveList) DeleteProcThreadAttributeList(list);
    // Systems whose console handles are not real handles refuse them in the list; our own handles
    // are not inheritable anyway, so the child gets the same three without it.
    if (!started && haveList && code == ERROR_INVALID_PARAMETER) {
        startup.lpAttributeList = nullptr;
        started = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                 nullptr, nullptr, &startup.StartupInfo, &child);
        code = GetLastError();
    }
    if (!started) return makeError(path + ": " + describe(code));
    CloseHandle(child.hThread);
    if (wait) WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hProcess);
    return noError();
}

// ---- Processes ----------------------------------------------------------------------------------

PathResult executablePath() {
    // The longest path Windows has, in UTF-16 units.
    constexpr DWORD kLongestPath = 32768;
    for (DWORD size = MAX_PATH;; size *= 2) {
        std::wstring path(size, L'\0');
        DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
        if (length == 0) {
            return {"", makeError("GetModuleFileNameW: " + describe(GetLastError()))};
        }
        if (length < size) {
            path.resize(length);
            return {narrow(path), noError()};
        }
        if (size >= kLongestPath) return {"", makeError("GetModuleFileNameW: path too long")};
    }
}

PathResult findProgram(std::string_view program, std::string_view searchPath) {
    std::string name(program);
    std::vector<std::string> names = candidateNames(name);
    std::string found;
    std::size_t start = 0;
    for (;;) {
        std::size_t semicolon = searchPath.find(';', start);
        std::string_view entry =
            searchPath.substr(start, semicolon == std::string_view::npos ? std::string_view::npos
                                                                         : semicolon - start);
        // An entry may be quoted, to hold a ';' of its own or just by habit.
        std::string_view unquoted = entry;
        if (unquoted.size() >= 2 && unquoted.front() == '"' && unquoted.back() == '"') {
            unquoted = unquoted.substr(1, unquoted.size() - 2);
        }
        std::string directory = unquoted.empty() ? "." : std::string(unquoted);
        for (const std::string& candidateName : names) {
            std::string candidate = joinPath(directory, candidateName);
            if (!isRegularFile(candidate)) continue;
            if (!isAbsolute(directory)) {
                return {"", makeError(name + ": found through the relative search path entry \"" +
                                      std::string(entry) +
                                      "\", which depends on the working directory; not run")};
            }
            found = storedSpelling(candidate);
            break;
        }
        if (!found.empty() || semicolon == std::string_view::npos) break;
        start = semicolon + 1;
    }
    if (found.empty()) return {"", makeError(name + ": executable file not found in PATH")};
    // Windows looks in the working directory before the search path when it runs a program by
    // name: a copy there that is not the file we found is what some other caller would run.
    for (const std::string& candidateName : names) {
        if (isRegularFile(candidateName) && !sameFile(candidateName, found)) {
            return {"",
                    makeError(name + ": the working directory holds another \"" + candidateName +
                              "\", which Windows would run before the one in PATH; not run")};
        }
    }
    return {found, noError()};
}

Error openInBrowser(const std::string& address) {
    PathResult found = findProgram("rundll32", environmentVariable(L"PATH"));
    if (found.error) return found.error;
    // rundll32 hands the rest of its command line to the handler as it is: no quoting.
    return startProgram(found.path, L"url.dll,FileProtocolHandler " + widen(address), nullptr,
                        false);
}

std::uint64_t processId() { return GetCurrentProcessId(); }

}  // namespace platform
