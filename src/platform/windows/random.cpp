// The operating system's secure random source.
#include "internal.h"
// After windows.h, which internal.h includes and it needs.
#include <bcrypt.h>

#include <algorithm>
#include <limits>

#include "platform.h"
#include "system_random.h"

namespace platform {

using windows::describe;

// ---- Secure random bytes ------------------------------------------------------------------------

Error systemRandom(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        ULONG chunk = static_cast<ULONG>(
            std::min<std::size_t>(out.size() - filled, std::numeric_limits<ULONG>::max()));
        NTSTATUS status =
            BCryptGenRandom(nullptr, out.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) {
            return makeError("BCryptGenRandom: " +
                             describe(static_cast<DWORD>(status), GetModuleHandleW(L"ntdll.dll")));
        }
        filled += chunk;
    }
    return noError();
}

}  // namespace platform
