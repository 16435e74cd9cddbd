// Memory for secrets: pages of their own, mapped rather than taken from the heap, so that nothing
// else ever shares them and they go back to the system as soon as they are freed.
#include <sys/mman.h>
#include <unistd.h>

#include "platform.h"

namespace platform {
namespace {

std::size_t wholePages(std::size_t size) {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

}  // namespace

void* allocateSecret(std::size_t size) {
    std::size_t length = wholePages(size);
    void* memory =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
#if defined(MADV_DONTDUMP)
    madvise(memory, length, MADV_DONTDUMP);
#endif
    // Best effort: an unprivileged lock limit (often 64 KiB or 8 MiB) may refuse; the pages are
    // still wiped, only the swap may see them then.
    mlock(memory, length);
    return memory;
}

void freeSecret(void* data, std::size_t size) {
    if (data == nullptr) return;
    std::size_t length = wholePages(size);
    secureWipe(data, length);
    munlock(data, length);
    munmap(data, length);
}

}  // namespace platform
