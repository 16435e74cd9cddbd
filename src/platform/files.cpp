// What the file layer is the same on every system: the file-call seam, the notice of a wait for a
// file that another program holds, and reading a whole file or a file's start.
#include <atomic>
#include <filesystem>
#include <system_error>

#include "faults.h"
#include "platform.h"

namespace platform {
namespace {

std::atomic<testing::FileCallHook> hook{nullptr};
std::atomic<WaitNotice> waitNotice{nullptr};

}  // namespace

Error injectedFault(testing::FileCall call, const std::string& path) {
    testing::FileCallHook current = hook.load(std::memory_order_acquire);
    return current ? current(call, path) : noError();
}

WaitNotice setWaitNotice(WaitNotice notice) {
    return waitNotice.exchange(notice, std::memory_order_acq_rel);
}

void tellWaitingFor(std::string_view file) {
    WaitNotice notice = waitNotice.load(std::memory_order_acquire);
    if (!notice) return;
    std::string text = "Waiting for ";
    text += file;
    text += ", which another program has open...\n";
    notice(text);
}

Error readAll(const File& file, std::string& out) {
    char buffer[65536];
    for (;;) {
        ReadCount got = readSome(file, buffer);
        if (got.error) return got.error;
        if (got.count == 0) return noError();
        out.append(buffer, got.count);
    }
}

FileStartRead readFileStart(const std::string& path, std::span<char> out, OpenMode how) {
    FileStartRead result;
    File file;
    if ((result.error = openFile(path, how, 0, file))) return result;
    result.opened = true;
    // Read until a read returns nothing: only on a plain file of a local disk is a short read
    // surely the end, and bytes after it would go unjudged.
    while (result.count < out.size()) {
        ReadCount got = readSome(file, out.subspan(result.count));
        result.error = got.error;
        if (got.error || got.count == 0) break;
        result.count += got.count;
    }
    (void)closeFile(file);
    return result;
}

testing::FileCallHook testing::replaceFileCallHook(FileCallHook replacement) {
    return hook.exchange(replacement, std::memory_order_acq_rel);
}

Error openNameWalk(const std::string& directory, NameWalk& out) {
    // The standard library's walk serves both systems alike; its paths are taken and given as
    // UTF-8, as every path of the program is.
    namespace fs = std::filesystem;
    std::error_code code;
    auto walk = std::make_shared<fs::directory_iterator>(
        fs::path(std::u8string(directory.begin(), directory.end())), code);
    if (code) return makeError(code.message());
    out.state = walk;
    return noError();
}

bool nextName(NameWalk& walk, std::string& name, Error& error) {
    bool plainFile = false;
    return nextName(walk, name, plainFile, error);
}

bool nextName(NameWalk& walk, std::string& name, bool& plainFile, Error& error) {
    namespace fs = std::filesystem;
    auto* at = static_cast<fs::directory_iterator*>(walk.state.get());
    if (at == nullptr || *at == fs::directory_iterator()) return false;
    std::u8string found = (*at)->path().filename().u8string();
    name.assign(found.begin(), found.end());
    plainFile = false;
#ifndef _WIN32
    // The entry keeps the type the listing gave (d_type), so this asks the system nothing for a
    // plain file; only a link or a file system that gives no type costs a status here. Windows'
    // listing in this library keeps no type: there the caller asks, as before.
    std::error_code typeCode;
    plainFile = (*at)->is_regular_file(typeCode) && !typeCode;
#endif
    std::error_code code;
    at->increment(code);
    if (code) {
        error = makeError(code.message());
        *at = fs::directory_iterator();
    }
    return true;
}

Error forEachName(const std::string& directory,
                  const std::function<Error(const std::string& name)>& each) {
    NameWalk walk;
    if (Error error = openNameWalk(directory, walk)) return error;
    std::string name;
    Error failed;
    while (nextName(walk, name, failed)) {
        if (Error error = each(name)) return error;
        if (failed) return failed;
    }
    return failed;
}

}  // namespace platform
