// The operating system's secure random source.
#include <errno.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "system_random.h"

namespace platform {

// ---- Secure random bytes ------------------------------------------------------------------------

Error systemRandom(std::span<std::uint8_t> out) {
#if defined(__linux__)
    std::size_t filled = 0;
    // One getrandom call may give fewer bytes than asked, so each pass requests only the rest: 300
    // wanted and 256 got leaves 44 at offset 256.
    while (filled < out.size()) {
        ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            // A signal came before any byte was written, so `filled` still holds.
            if (errno == EINTR) continue;
            return makeError(std::string("getrandom: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    return noError();
#else
    // arc4random_buf fills the whole span and has no failure to report.
    arc4random_buf(out.data(), out.size());
    return noError();
#endif
}

}  // namespace platform
