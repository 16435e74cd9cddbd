// Memory for secrets: pages of their own, reserved rather than taken from the heap, so that nothing
// else ever shares them and they go back to the system as soon as they are freed.
#include "internal.h"

namespace platform {
namespace {

// Left out of Windows Error Reporting's crash reports where the system knows how (Windows 10 1703
// and later); looked up at run time, as older systems and wine lack it.
using ExcludeBlock = HRESULT(WINAPI*)(const void*, DWORD);
using IncludeBlock = HRESULT(WINAPI*)(const void*);

template <typename Function>
Function kernelFunction(const char* name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

}  // namespace

void* allocateSecret(std::size_t size) {
    void* memory = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (memory == nullptr) return nullptr;
    // Best effort: the working set's minimum limits what may be locked; the pages are still wiped,
    // only the page file may see them then.
    VirtualLock(memory, size);
    static const auto exclude = kernelFunction<ExcludeBlock>("WerRegisterExcludedMemoryBlock");
    if (exclude && size <= MAXDWORD) exclude(memory, static_cast<DWORD>(size));
    return memory;
}

void freeSecret(void* data, std::size_t size) {
    if (data == nullptr) return;
    secureWipe(data, size);
    static const auto include = kernelFunction<IncludeBlock>("WerUnregisterExcludedMemoryBlock");
    if (include) include(data);
    VirtualUnlock(data, size);
    VirtualFree(data, 0, MEM_RELEASE);
}

}  // namespace platform
