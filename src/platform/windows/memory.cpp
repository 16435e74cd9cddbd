// Memory for secrets: pages of their own, reserved rather than taken from the heap, so that nothing
// else ever shares them and they go back to the system as soon as they are freed.
#include "platform/windows/internal.h"

namespace platform {

void* allocateSecret(std::size_t size) {
    void* memory = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (memory == nullptr) return nullptr;
    // Best effort: the working set's minimum limits what may be locked; the pages are still wiped,
    // only the page file may see them then.
    VirtualLock(memory, size);
    return memory;
}

void freeSecret(void* data, std::size_t size) {
    if (data == nullptr) return;
    secureWipe(data, size);
    VirtualUnlock(data, size);
    VirtualFree(data, 0, MEM_RELEASE);
}

}  // namespace platform
