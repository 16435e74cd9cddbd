/*
 * Writes private text to a new file that gets its final name after its content has been written
 * and synced. The caller opens an ExportFile, appends text any number of times, then finishes or
 * abandons it. Text gathers in a secret buffer that is wiped at each flush. The file starts either
 * with no name or under a temporary one, and `unnamed` decides how finishing names it. Finishing
 * cleans up after its own failures up to the naming, while a failed open or append leaves that to
 * abandonExportFile.
 */
#include "export_file.h"

#include <algorithm>

#include "files.h"

namespace {

// Big enough that the writes cost little beside the proof of the lines they hold.
constexpr std::size_t kExportBufferSize = 256 * 1024;

std::string alreadyThere(const std::string& shown, const char* what) {
    return shown + " already exists (" + what +
           "), and is left as it is; name a file that is not there yet";
}

// The buffer is wiped and emptied even when the write fails, so the same text can't be flushed a
// second time.
Error flush(ExportFile& out) {
    if (out.used == 0) return noError();
    Error error = platform::writeAll(out.file, {out.buffer.data(), out.used});
    platform::secureWipe(out.buffer.data(), out.used);
    out.used = 0;
    if (error) return fileError("write", out.shown, error);
    return noError();
}

}  // namespace

Error exportPathRefusal(const std::string& path, const std::string& shown) {
    if (path == "-") {
        return makeError(
            "the export goes to a new file, never to standard output, since it holds private "
            "keys: name the file");
    }
    if (path.empty()) return makeError("the export needs a file name, not \"\"");
    // Comes before the status, so a link is refused as a link whatever it points to.
    if (platform::isLink(path)) return makeError(alreadyThere(shown, "a link"));
    platform::FileStatus status;
    Error error = platform::fileStatus(path, status);
    if (error) return fileError("look at", shown, error);
    if (status.exists) {
        const char* what = status.directory ? "a directory"
                           : status.regular ? "a file"
                                            : "a device, pipe or socket";
        return makeError(alreadyThere(shown, what));
    }
    return noError();
}

Error openExportFile(const std::string& path, const std::string& shown, ExportFile& out) {
    Error error = exportPathRefusal(path, shown);
    if (error) return error;
    out.path = path;
    out.shown = shown;
    out.buffer = SecretBuffer<char>(kExportBufferSize);
    if (!out.buffer.ok(kExportBufferSize)) return makeError("out of memory");
    const std::string beside = "a new file beside " + shown;
    bool made = false;
    error = platform::openUnnamedFile(path, kExportFileMode, out.file, made);
    if (error) return fileError("open", beside, error);
    if (made) {
        out.open = true;
        out.unnamed = true;
        return noError();
    }
    out.temporary = temporaryNameFor(path);
    error =
        platform::openFile(out.temporary, platform::OpenMode::CreateNew, kExportFileMode, out.file);
    // Forgetting the name keeps abandonExportFile from removing a file that this call did not
    // create.
    if (error) {
        out.temporary.clear();
        return fileError("open", beside, error);
    }
    out.open = true;
    return noError();
}

Error appendExport(ExportFile& out, std::string_view text) {
    while (!text.empty()) {
        if (out.used == out.buffer.size()) {
            Error error = flush(out);
            if (error) return error;
        }
        // Text may straddle flushes: with 262000 of 262144 bytes used, a 500-byte text puts 144
        // in, flushes, then puts in the other 356.
        std::size_t piece = std::min(text.size(), out.buffer.size() - out.used);
        platform::secureCopy(out.buffer.data() + out.used, text.data(), piece);
        out.used += piece;
        text.remove_prefix(piece);
    }
    return noError();
}

Error finishExportFile(ExportFile& out) {
    Error error = flush(out);
    if (!error) {
        error = platform::syncFile(out.file);
        if (error) error = fileError("sync", out.shown, error);
    }
    // The last look at an interrupt: past this point the export goes on to get its name.
    if (!error && platform::interruptPending()) error = makeError("the export was not written");
    bool taken = false;
    bool placed = false;  // `path` names the new file
    if (!error && out.unnamed) {
        bool named = false;
        error = platform::nameUnnamedFile(out.file, out.path, taken, named);
        if (!error && !named) {
            // No /proc to link it by: the text streamed past and is not there to write again.
            error = makeError(
                "the system could not give the new file its name; nothing was "
                "written");
        }
        if (error && !taken) error = fileError("name", out.shown, error);
        placed = !error;
    }
    // An unnamed file is named through its open handle, so before this close; a temporary one is
    // renamed by path, after it.
    Error closeError = platform::closeFile(out.file);
    out.open = false;
    // A close that fails says the file may not hold what was written.
    if (!error && closeError) error = fileError("close", out.shown, closeError);
    if (!error && !out.unnamed) {
        error = platform::placeNewFile(out.temporary, out.path, taken);
        if (error && !taken) error = fileError("name", out.shown, error);
        if (!error) out.temporary.clear();
        placed = !error;
    }
    if (taken) error = makeError(alreadyThere(out.shown, "it came while the export was written"));
    if (error) {
        // Reached when an unnamed file got its name but its close then failed; a temporary file
        // that was placed leaves no error here.
        if (placed) (void)platform::removeFile(out.path);
        abandonExportFile(out);
        return error;
    }
    // An error from here on leaves the complete export in place, so a caller can't take every
    // error to mean that no file exists.
    error = syncDirectoryOf(out.path);
    if (error) {
        return wrapError("the export is in " + out.shown + ", but its name may not survive a crash",
                         error);
    }
    return noError();
}

// Can be called again, or after a finish, without effect, as each step resets the field it tests.
void abandonExportFile(ExportFile& out) {
    if (out.open) (void)platform::closeFile(out.file);
    out.open = false;
    if (!out.temporary.empty()) (void)platform::removeFile(out.temporary);
    out.temporary.clear();
    if (out.used > 0) platform::secureWipe(out.buffer.data(), out.used);
    out.used = 0;
}
