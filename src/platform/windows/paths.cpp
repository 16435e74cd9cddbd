// Paths with Windows' two separators, drive letters and shares.
#include "internal.h"
// After windows.h, which it needs.
#include <shellapi.h>

namespace platform {

bool windows::isSeparator(char c) { return c == '\\' || c == '/'; }

bool windows::hasDrivePrefix(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

bool windows::isAbsolute(std::string_view path) {
    if (hasDrivePrefix(path)) return path.size() >= 3 && isSeparator(path[2]);
    return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

using windows::hasDrivePrefix;
using windows::isSeparator;

std::string directoryOf(const std::string& path) {
    std::size_t separator = path.find_last_of("\\/");
    std::size_t root = hasDrivePrefix(path) ? 2 : 0;
    if (separator == std::string::npos || separator < root) {
        return root ? path.substr(0, 2) : ".";  // "C:name" lies in drive C's current directory
    }
    // The root keeps its separator: "C:" and "" would name other places than "C:\" and "\".
    if (separator == root) return path.substr(0, root + 1);
    return path.substr(0, separator);
}

std::string joinPath(const std::string& directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    std::string joined = directory;
    bool driveOnly = joined.size() == 2 && hasDrivePrefix(joined);
    if (!isSeparator(joined.back()) && !driveOnly) joined += '\\';
    joined += name;
    return joined;
}

std::string baseName(const std::string& path) {
    std::size_t separator = path.find_last_of("\\/");
    if (separator != std::string::npos) return path.substr(separator + 1);
    return hasDrivePrefix(path) ? path.substr(2) : path;
}

std::string quoteForShell(const std::string& path) {
    // No Windows path holds a double quote; spaces and the characters cmd.exe and PowerShell treat
    // specially are safe between them.
    // A path ending in a dot (`.`, `..`) bare would lose it to a reader who stops at a sentence's
    // full stop.
    bool asItIs = !path.empty() && path.back() != '.' &&
                  path.find_first_of(" \t&()[]{}^=;!'+,`~%$@#") == std::string::npos;
    return asItIs ? path : "\"" + path + "\"";
}

std::vector<std::string> programArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return {argv, argv + argc};
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(windows::narrow(wide[i]));
    LocalFree(wide);
    return arguments;
}

}  // namespace platform
