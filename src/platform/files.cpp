// What the file layer is the same on every system: the file-call seam, the notice of a wait for a
// file that another program holds, and reading a whole file.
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

testing::FileCallHook testing::replaceFileCallHook(FileCallHook replacement) {
    return hook.exchange(replacement, std::memory_order_acq_rel);
}

Error forEachName(const std::string& directory,
                  const std::function<Error(const std::string& name)>& each) {
    // The standard library's walk serves both systems alike; its paths are taken and given as
    // UTF-8, as every path of the program is.
    namespace fs = std::filesystem;
    std::error_code code;
    std::u8string utf8(directory.begin(), directory.end());
    fs::directory_iterator walk(fs::path(utf8), code);
    if (code) return makeError(code.message());
    for (fs::directory_iterator end; walk != end; walk.increment(code)) {
        if (code) return makeError(code.message());
        std::u8string name = walk->path().filename().u8string();
        if (Error error = each(std::string(name.begin(), name.end()))) return error;
    }
    if (code) return makeError(code.message());
    return noError();
}

}  // namespace platform
