/*
 * Keeps the state of a running commit as a small text record in a directory, so that a later run
 * can read how far it got and which files it touched. formatRecord and parseRecord are a pair: one
 * writes "key value" lines in a fixed order, the other takes them back in that same order through
 * FieldReader and refuses anything that differs. writeRecord puts the formatted text in place by
 * way of a partial file, readRecord loads and parses it, and removeRecord clears both names. Paths
 * are shortened against the record's directory on the way out and joined to a directory again on
 * the way in.
 */
#include "record.h"

#include <charconv>

#include "files.h"

namespace {

// The header that formatRecord writes. A change to the fields or their order needs a new number
// here and a branch in parseRecord, or records already on disk would be misread or refused.
constexpr std::string_view kHeader = "quillmere commit record 4";
// What runs of earlier versions left: the first lacks the three fields the second added, the
// second the batch's size and the digests, the third the record's own folder.
constexpr std::string_view kFirstHeader = "quillmere commit record 1";
constexpr std::string_view kSecondHeader = "quillmere commit record 2";
constexpr std::string_view kThirdHeader = "quillmere commit record 3";
// Added to the record's name for the copy that is written first; removeRecord looks for that name
// too, since a run that stopped midway can leave it.
constexpr std::string_view kPartialSuffix = ".tmp";

// These names are written to disk and matched exactly on reading, so renaming one makes existing
// records unreadable. A value without an entry gets no "appended" line, and parseRecord then
// refuses the record.
constexpr std::pair<Appended, std::string_view> kAppended[] = {
    {Appended::Nothing, "nothing"},
    {Appended::Copy, "copy"},
    {Appended::DerivedAddresses, "derived-addresses"},
};

// The same holds here: formatRecord finds the stage's name in this table and parseName turns it
// back, so each stage that is recorded needs its entry.
constexpr std::pair<StoreStage, std::string_view> kStages[] = {
    {StoreStage::Writing, "writing"},
    {StoreStage::BackingUp, "backing-up"},
    {StoreStage::Renaming, "renaming"},
    {StoreStage::Undoing, "undoing"},
};

// Paths may hold any byte but the record is one field a line: '%', CR and LF are escaped.
std::string escape(std::string_view text) {
    // A path "a%b" followed by a line feed becomes "a%25b%0A". Escaping '%' itself is what lets
    // unescape tell an escape from a plain percent sign.
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '\n' || c == '\r') {
            constexpr char kHex[] = "0123456789ABCDEF";
            out += '%';
            // The cast to unsigned char matters: where char is signed, a negative value would give
            // an index outside kHex.
            out += kHex[static_cast<unsigned char>(c) >> 4];
            out += kHex[static_cast<unsigned char>(c) & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// Upper case digits only, as escape writes them; -1 stands for anything else.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes escape. On false, `out` may hold the part decoded so far, so callers must not use it.
bool unescape(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two digits must follow the '%': in "%4", i + 2 is 2 and equals the size, so it is
        // refused, while "%41" has size 3 and passes.
        if (i + 2 >= text.size()) return false;
        int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return true;
}

// Either "none" or two decimal numbers with one space between, the form that parseIdentity splits
// again.
std::string identityText(const std::optional<platform::FileIdentity>& identity) {
    if (!identity) return "none";
    return std::to_string(identity->volume) + " " + std::to_string(identity->index);
}

std::string sizeText(const std::optional<std::uint64_t>& size) {
    return size ? std::to_string(*size) : "none";
}

// The whole text must be one decimal number that fits 64 bits: "12x", "-1", an empty text and an
// overflowing value all fail.
bool parseNumber(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// "none" clears `out` and counts as success, so a value that was never known survives the round
// trip; on failure `out` keeps what it had.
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

std::string digestField(const std::optional<Digest>& digest) {
    return digest ? digestText(*digest) : "none";
}

bool parseDigestField(std::string_view text, std::optional<Digest>& out) {
    if (text == "none") {
        out.reset();
        return true;
    }
    Digest digest;
    if (!parseDigest(text, digest)) return false;
    out = digest;
    return true;
}

bool parseIdentity(std::string_view text, std::optional<platform::FileIdentity>& out) {
    if (text == "none") {
        out.reset();
        return true;
    }
    // Split at the first space; a second space would end up in the index part, where parseNumber
    // refuses it.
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
struct FieldReader {
    // What is still unread. Each call to next takes one line off the front, and parseRecord checks
    // at the end what is left.
    std::string_view rest;

    // The line is used up even when its key is not the one asked for, so a caller cannot try
    // another key after a failure. `value` points into the record's text and is valid only as long
    // as that text is.
    bool next(std::string_view key, std::string_view& value) {
        std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) return false;
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        // The space right after the key is required, so that asking for "created" does not accept
        // a "created-size" line; the size test keeps the index within the line.
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line[key.size()] != ' ') {
            return false;
        }
        value = line.substr(key.size() + 1);
        return true;
    }

    // A path, the record's own directory put before a bare name.
    bool nextPath(std::string_view key, const std::string& directory, std::string& out) {
        // The reverse of pathText. An empty path is refused, and a path with a directory part is
        // kept as it stands.
        std::string_view value;
        if (!next(key, value) || !unescape(value, out) || out.empty()) return false;
        if (platform::baseName(out) == out) out = platform::joinPath(directory, out);
        return true;
    }

    bool nextText(std::string_view key, std::string& out) {
        std::string_view value;
        return next(key, value) && unescape(value, out) && !out.empty();
    }
};

// A file beside the record by its name alone; any other by its whole path.
std::string pathText(const std::string& path, const std::string& directory) {
    // The directories are compared as text, so `directory` must be spelled as it is in the file's
    // path. Bare names let the record still find its neighbours when the whole folder is moved.
    if (platform::directoryOf(path) == directory) return escape(platform::baseName(path));
    return escape(path);
}

template <typename T, std::size_t N>
bool parseName(std::string_view text, const std::pair<T, std::string_view> (&names)[N], T& out) {
    for (const auto& [value, name] : names) {
        if (text == name) {
            out = value;
            return true;
        }
    }
    return false;
}

std::string partialName(const std::string& directory) {
    return platform::joinPath(directory,
                              std::string(kRecordFileName) + std::string(kPartialSuffix));
}

}  // namespace

// The order of lines here is the order parseRecord asks for them; the two must change together.
std::string formatRecord(const CommitRecord& record, const std::string& directory) {
    std::string text(kHeader);
    text += '\n';
    for (const auto& [stage, name] : kStages) {
        if (stage == record.stage) text += "stage " + std::string(name) + '\n';
    }
    text += "wallets " + sizeText(record.wallets) + '\n';
    text += "home " + identityText(record.homeIdentity) + " " + escape(record.home) + '\n';
    text += "files " + std::to_string(record.files.size()) + '\n';
    for (const RecordedFile& file : record.files) {
        text += "role " + escape(file.role) + '\n';
        text += "target " + pathText(file.target, directory) + '\n';
        text += "temporary " + pathText(file.temporary, directory) + '\n';
        text += "aside " + pathText(file.aside, directory) + '\n';
        text += "backup " + pathText(file.backup, directory) + '\n';
        for (const auto& [appended, name] : kAppended) {
            if (appended == file.appended) text += "appended " + std::string(name) + '\n';
        }
        text += "previous " + identityText(file.previous) + '\n';
        text += "previous-size " + sizeText(file.previousSize) + '\n';
        text += "previous-modified " + sizeText(file.previousModified) + '\n';
        text += "created " + identityText(file.created) + '\n';
        text += "created-size " + sizeText(file.createdSize) + '\n';
        text += "created-modified " + sizeText(file.createdModified) + '\n';
        text += "backup-identity " + identityText(file.backupIdentity) + '\n';
        text += "backup-size " + sizeText(file.backupSize) + '\n';
        text += "created-digest " + digestField(file.createdDigest) + '\n';
        text += "previous-digest " + digestField(file.previousDigest) + '\n';
    }
    // The closing line shows that the record is complete: a text cut off anywhere before it is
    // refused on reading.
    text += "end\n";
    return text;
}

// Fills a local record and moves it to `out` only once everything has parsed, so a malformed text
// leaves `out` untouched.
Error parseRecord(std::string_view text, const std::string& directory, CommitRecord& out) {
    Error malformed = makeError("not a commit record this program can read");
    bool first = text.starts_with(kFirstHeader);
    bool second = text.starts_with(kSecondHeader);
    bool third = text.starts_with(kThirdHeader);
    std::string_view header = first    ? kFirstHeader
                              : second ? kSecondHeader
                              : third  ? kThirdHeader
                                       : kHeader;
    // The line feed must follow the header at once, so a number that merely begins like a known
    // one, such as "record 12", is not taken for "record 1".
    if (!text.starts_with(header) || text.size() == header.size() || text[header.size()] != '\n') {
        return malformed;
    }
    FieldReader lines{text.substr(header.size() + 1)};
    std::string_view value;
    CommitRecord record;
    std::uint64_t count;
    if (!lines.next("stage", value) || !parseName(value, kStages, record.stage)) return malformed;
    if (!first && !second && (!lines.next("wallets", value) || !parseSize(value, record.wallets))) {
        return malformed;
    }
    if (!first && !second && !third) {
        // "home VOLUME INDEX PATH", or "home none PATH".
        if (!lines.next("home", value)) return malformed;
        // For "none /a b" the split is at index 4; for "5 17 /a b" it moves from the first space,
        // at 1, to the second, at 4. Later spaces belong to the path, which comes out as "/a b"
        // both times.
        std::size_t pathAt = value.starts_with("none ") ? 4 : value.find(' ');
        if (pathAt != std::string_view::npos && !value.starts_with("none ")) {
            pathAt = value.find(' ', pathAt + 1);
        }
        if (pathAt == std::string_view::npos ||
            !parseIdentity(value.substr(0, pathAt), record.homeIdentity) ||
            !unescape(value.substr(pathAt + 1), record.home)) {
            return malformed;
        }
    }
    // The bound stops a damaged count from driving a long loop.
    if (!lines.next("files", value) || !parseNumber(value, count) || count > 16) return malformed;
    for (std::uint64_t i = 0; i < count; ++i) {
        RecordedFile file;
        bool ok = lines.nextText("role", file.role) &&
                  lines.nextPath("target", directory, file.target) &&
                  lines.nextPath("temporary", directory, file.temporary) &&
                  lines.nextPath("aside", directory, file.aside) &&
                  lines.nextPath("backup", directory, file.backup);
        // Fields an older header lacks are skipped rather than asked for, because next would use
        // up the following line and fail; they keep the defaults of RecordedFile.
        if (ok && !first)
            ok = lines.next("appended", value) && parseName(value, kAppended, file.appended);
        ok = ok && lines.next("previous", value) && parseIdentity(value, file.previous) &&
             lines.next("previous-size", value) && parseSize(value, file.previousSize);
        if (ok && !first) {
            ok = lines.next("previous-modified", value) && parseSize(value, file.previousModified);
        }
        ok = ok && lines.next("created", value) && parseIdentity(value, file.created);
        if (ok && !first) {
            ok = lines.next("created-size", value) && parseSize(value, file.createdSize) &&
                 lines.next("created-modified", value) && parseSize(value, file.createdModified) &&
                 lines.next("backup-identity", value) && parseIdentity(value, file.backupIdentity);
        }
        ok = ok && lines.next("backup-size", value) && parseSize(value, file.backupSize);
        if (ok && !first && !second) {
            ok = lines.next("created-digest", value) &&
                 parseDigestField(value, file.createdDigest) &&
                 lines.next("previous-digest", value) &&
                 parseDigestField(value, file.previousDigest);
        }
        if (!ok) return malformed;
        // The first version appended a copy of every target that existed, and nothing else.
        if (first) file.appended = file.previous ? Appended::Copy : Appended::Nothing;
        record.files.push_back(std::move(file));
    }
    // Exactly the closing line may remain, so extra lines, or a count smaller than the files
    // listed, make the record malformed.
    if (lines.rest != "end\n") return malformed;
    out = std::move(record);
    return noError();
}

// Replaces the record in one step: the full text goes to the partial name first, then takes the
// record's name, so a failed write leaves an earlier record as it was.
Error writeRecord(const std::string& directory, const CommitRecord& record) {
    std::string partial = partialName(directory);
    std::string path = platform::joinPath(directory, kRecordFileName);
    // The files beside the record are known by their real paths, links followed: so is the
    // directory they are named relative to.
    platform::PathResult real = platform::resolveFile(directory);
    Error error = real.error ? fileError("resolve", directory, real.error) : noError();
    // Its own folder, known to the record: a copy of the folder tells itself from the original
    // by that. Should the folder's identity not be had, the record goes without it.
    CommitRecord homed = record;
    // The caller's home fields are not relied on: the identity is cleared here, and the path is
    // set from the resolved directory below.
    homed.homeIdentity.reset();
    platform::FileStatus home;
    if (!error) {
        homed.home = real.path;
        if (!platform::fileStatus(real.path, home) && home.exists)
            homed.homeIdentity = home.identity;
        // The resolved directory is passed, not the caller's spelling, so that pathText recognises
        // files beside the record even when `directory` leads through a link.
        error = writeFileDurably(partial, formatRecord(homed, real.path), 0600);
    }
    if (!error) {
        error = platform::replaceFile(partial, path);
        if (error) error = fileError("rename", path, error);
    }
    if (error) {
        // A failure to remove the partial file is dropped so that the caller sees the error that
        // came first.
        Error ignored = platform::removeFile(partial);
        (void)ignored;
    }
    return error;
}

// `found` tells whether a record is there, even when reading it then fails. `unreadable` is set
// only when the content was read but did not parse, which lets a caller tell a malformed record
// from a failed read.
Error readRecord(const std::string& directory, CommitRecord& out, bool& found, bool* unreadable) {
    if (unreadable) *unreadable = false;
    std::string path = platform::joinPath(directory, kRecordFileName);
    found = fileExists(path);
    if (!found) return noError();
    ReadResult read = readFile(path);
    if (read.error) return read.error;
    Error error = parseRecord(read.content, directory, out);
    if (error && unreadable) *unreadable = true;
    return error ? wrapError(path, error) : noError();
}

// The partial file goes first, so if it cannot be removed the record itself stays. Having neither
// file is a success, and the directory is synced only when something was removed.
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
