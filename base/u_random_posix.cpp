// The system's randomness on POSIX.
#include "u_random.h"

#include "u_error.h"

#include <cerrno>
#include <sys/random.h>
#include <system_error>

namespace tsr {

void RandomBytes(void* ABuffer, size_t ACount) {
    auto* p = static_cast<uint8_t*>(ABuffer);
    while (ACount > 0) {
        // getrandom may fill fewer bytes than asked, so the loop moves on by what came and asks
        // again for the rest; an interrupted call is simply retried.
        const ssize_t n = ::getrandom(p, ACount, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw TSystemError(errno, std::generic_category(), "getrandom");
        }
        p += n;
        ACount -= static_cast<size_t>(n);
    }
}

} // namespace tsr
