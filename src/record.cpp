#include "record.h"

#include <charconv>

#include "files.h"

namespace {

constexpr std::string_view kHeader = "quillmere commit record 1";
constexpr std::string_view kPartialSuffix = ".tmp";

constexpr std::pair<StoreStage, std::string_view> kStages[] = {
    {StoreStage::Writing, "writing"},
    {StoreStage::BackingUp, "backing-up"},
    {StoreStage::Renaming, "renaming"},
    {StoreStage::Undoing, "undoing"},
};

// Paths may hold any byte but the record is one field a line: '%', CR and LF are escaped.
std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '\n' || c == '\r') {
            constexpr char kHex[] = "0123456789ABCDEF";
            out += '%';
            out += kHex[static_cast<unsigned char>(c) >> 4];
            out += kHex[static_cast<unsigned char>(c) & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unescape(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return true;
}

std::string identityText(const std::optional<platform::FileIdentity>& identity) {
    if (!identity) return "none";
    return std::to_string(identity->volume) + " " + std::to_string(identity->index);
}

std::string sizeText(const std::optional<std::uint64_t>& size) {
    return size ? std::to_string(*size) : "none";
}

bool parseNumber(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

bool parseSize(std::string_view text, std::optional<std::uint64_t>& out) {
    if (text == "none") {
        out.reset();
        return true;
    }
    std::uint64_t value;
    if (!parseNumber(text, value)) return false;
    out = value;
    return true;
}

bool parseIdentity(std::string_view text, std::optional<platform::FileIdentity>& out) {
    if (text == "none") {
        out.reset();
        return true;
    }
    std::size_t space = text.find(' ');
    platform::FileIdentity identity;
    if (space == std::string_view::npos || !parseNumber(text.substr(0, space), identity.volume) ||
        !parseNumber(text.substr(space + 1), identity.index)) {
        return false;
    }
    out = identity;
    return true;
}

// Splits the record into its lines, each "key value", and hands them out in order.
struct LineReader {
    std::string_view rest;

    bool next(std::string_view key, std::string_view& value) {
        std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) return false;
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line[key.size()] != ' ') {
            return false;
        }
        value = line.substr(key.size() + 1);
        return true;
    }

    bool nextPath(std::string_view key, std::string& out) {
        std::string_view value;
        return next(key, value) && unescape(value, out) && !out.empty();
    }
};

std::string partialName(const std::string& directory) {
    return platform::joinPath(directory,
                              std::string(kRecordFileName) + std::string(kPartialSuffix));
}

}  // namespace

std::string formatRecord(const CommitRecord& record) {
    std::string text(kHeader);
    text += '\n';
    for (const auto& [stage, name] : kStages) {
        if (stage == record.stage) text += "stage " + std::string(name) + '\n';
    }
    text += "files " + std::to_string(record.files.size()) + '\n';
    for (const RecordedFile& file : record.files) {
        text += "role " + escape(file.role) + '\n';
        text += "target " + escape(file.target) + '\n';
        text += "temporary " + escape(file.temporary) + '\n';
        text += "aside " + escape(file.aside) + '\n';
        text += "backup " + escape(file.backup) + '\n';
        text += "previous " + identityText(file.previous) + '\n';
        text += "previous-size " + sizeText(file.previousSize) + '\n';
        text += "created " + identityText(file.created) + '\n';
        text += "backup-size " + sizeText(file.backupSize) + '\n';
    }
    text += "end\n";
    return text;
}

Error parseRecord(std::string_view text, CommitRecord& out) {
    Error malformed = makeError("not a commit record this program can read");
    if (!text.starts_with(kHeader) || text.size() == kHeader.size() ||
        text[kHeader.size()] != '\n') {
        return malformed;
    }
    LineReader lines{text.substr(kHeader.size() + 1)};
    std::string_view value;
    CommitRecord record;
    if (!lines.next("stage", value)) return malformed;
    bool known = false;
    for (const auto& [stage, name] : kStages) {
        if (value == name) {
            record.stage = stage;
            known = true;
        }
    }
    std::uint64_t count;
    if (!known || !lines.next("files", value) || !parseNumber(value, count) || count > 16) {
        return malformed;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        RecordedFile file;
        bool ok = lines.nextPath("role", file.role) && lines.nextPath("target", file.target) &&
                  lines.nextPath("temporary", file.temporary) &&
                  lines.nextPath("aside", file.aside) && lines.nextPath("backup", file.backup) &&
                  lines.next("previous", value) && parseIdentity(value, file.previous) &&
                  lines.next("previous-size", value) && parseSize(value, file.previousSize) &&
                  lines.next("created", value) && parseIdentity(value, file.created) &&
                  lines.next("backup-size", value) && parseSize(value, file.backupSize);
        if (!ok) return malformed;
        record.files.push_back(std::move(file));
    }
    if (lines.rest != "end\n") return malformed;
    out = std::move(record);
    return noError();
}

Error writeRecord(const std::string& directory, const CommitRecord& record) {
    std::string partial = partialName(directory);
    std::string path = platform::joinPath(directory, kRecordFileName);
    Error error = writeFileDurably(partial, formatRecord(record), 0600);
    if (!error) {
        error = platform::replaceFile(partial, path);
        if (error) error = fileError("rename", path, error);
    }
    if (error) {
        Error ignored = platform::removeFile(partial);
        (void)ignored;
    }
    return error;
}

Error readRecord(const std::string& directory, CommitRecord& out, bool& found) {
    std::string path = platform::joinPath(directory, kRecordFileName);
    found = fileExists(path);
    if (!found) return noError();
    ReadResult read = readFile(path);
    if (read.error) return read.error;
    Error error = parseRecord(read.content, out);
    return error ? wrapError(path, error) : noError();
}

Error removeRecord(const std::string& directory) {
    bool removed = false;
    for (const std::string& path :
         {partialName(directory), platform::joinPath(directory, kRecordFileName)}) {
        if (!fileExists(path)) continue;
        Error error = platform::removeFile(path);
        if (error) return fileError("remove", path, error);
        removed = true;
    }
    if (!removed) return noError();
    Error error = platform::syncDirectory(directory);
    return error ? fileError("sync", directory, error) : noError();
}
