// Paths split and joined with POSIX's one separator.
#include <string_view>

#include "platform.h"

namespace platform {

std::string directoryOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string joinPath(const std::string& directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    std::string joined = directory;
    if (joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

std::string baseName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string quoteForShell(const std::string& path) {
    auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_-./+,:@%=").find(c) != std::string_view::npos;
    };
    // A relative path that starts like an option must not read as one.
    if (!path.empty() && path[0] == '-') return quoteForShell("./" + path);
    // A message reads a command up to its sentence's full stop: `.`, `..` or `wallets.` bare
    // would lose their last dot to a reader who stops at ". ", so they are quoted as well.
    bool asItIs = !path.empty() && path.back() != '.';
    for (char c : path) asItIs = asItIs && plain(c);
    if (asItIs) return path;
    // Within the quotes, too, ". " or "; " would end the command for a person reading it: an
    // empty quote ('' or an escape) between the two keeps the shell's word and breaks the pair.
    auto breaksReading = [&](std::size_t i) {
        return i > 0 && path[i] == ' ' && (path[i - 1] == '.' || path[i - 1] == ';');
    };
    // A line feed or another control character would split or garble the one line that shows the
    // command: $'...' (bash, zsh, ksh, and the POSIX shell of 2024) spells each as an escape.
    bool control = false;
    for (char c : path) control = control || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    if (control) {
        std::string quoted = "$'";
        constexpr char kHex[] = "0123456789abcdef";
        for (std::size_t i = 0; i < path.size(); ++i) {
            char c = path[i];
            auto byte = static_cast<unsigned char>(c);
            if (c == '\'' || c == '\\') {
                quoted += '\\';
                quoted += c;
            } else if (byte < 0x20 || byte == 0x7F || breaksReading(i)) {
                quoted += "\\x";
                quoted += kHex[byte >> 4];
                quoted += kHex[byte & 0x0F];
            } else {
                quoted += c;
            }
        }
        return quoted + "'";
    }
    // Within single quotes nothing is special but the single quote itself, which ends them.
    std::string quoted = "'";
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c == '\'') {
            quoted += "'\\''";
        } else if (breaksReading(i)) {
            quoted += "'' ";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::vector<std::string> programArguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace platform
