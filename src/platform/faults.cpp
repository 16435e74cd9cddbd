// The part of the file-call seam that is the same on every system.
#include "platform/faults.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<testing::FileCallHook> hook{nullptr};

}  // namespace

Error injectedFault(testing::FileCall call, const std::string& path) {
    testing::FileCallHook current = hook.load(std::memory_order_acquire);
    return current ? current(call, path) : noError();
}

testing::FileCallHook testing::replaceFileCallHook(FileCallHook replacement) {
    return hook.exchange(replacement, std::memory_order_acq_rel);
}

}  // namespace platform
