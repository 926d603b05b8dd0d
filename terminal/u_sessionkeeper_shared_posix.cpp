// What Tessarine and the session keeper share: where the keeper lives, and descriptor
// hygiene for the processes both start.
#include "u_sessionkeeper.h"

#include <climits>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tsr {

const char* const kSessionKeeperFileName = "tessarine-keeper";

namespace {

// An empty path fails without a system call; otherwise access with X_OK decides.
bool IsExecutableFile(const std::string& APath) { return !APath.empty() && ::access(APath.c_str(), X_OK) == 0; }

// The layout getdents64 fills in.
struct TDirent64 {
    // The kernel's record is longer than this struct: Name starts a zero-terminated name that runs
    // past it, and RecLen is the whole record's length, used to step to the next one.
    unsigned long long Ino;
    long long Off;
    unsigned short RecLen;
    unsigned char Type;
    char Name[1];
};

} // namespace

std::string SessionKeeperPath() {
    char self[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the returned length
    // n.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<size_t>(n));
        // Keeps the trailing slash, so "/opt/t/bin/tessarine" becomes "/opt/t/bin/"; with no slash
        // at all, npos + 1 wraps to 0 and everything is erased.
        dir.erase(dir.rfind('/') + 1);
        const std::string beside = dir + kSessionKeeperFileName;
        if (IsExecutableFile(beside))
            return beside;
    }
#ifdef TSR_KEEPER_BUILD_PATH
    if (IsExecutableFile(TSR_KEEPER_BUILD_PATH))
        return TSR_KEEPER_BUILD_PATH;
#endif
    return std::string();
}

void CloseDescriptorsFrom(int AFirst) noexcept {
    // An upper bound of ~0U closes AFirst through the highest descriptor in one call; any nonzero
    // result falls through to the ways below.
    if (::syscall(SYS_close_range, static_cast<unsigned>(AFirst), ~0U, 0) == 0)
        return;
    // Kernels before 5.9: close what /proc lists, again until a pass finds nothing, because
    // closing while the listing is read may skip entries.
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        alignas(8) char buf[4096];
        for (bool closed = true; closed;) {
            closed = false;
            ::lseek(dir, 0, SEEK_SET);
            long got;
            while ((got = ::syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0) {
                for (long at = 0; at < got;) {
                    const auto* e = reinterpret_cast<const TDirent64*>(buf + at);
                    at += e->RecLen;
                    int fd = 0;
                    const char* c = e->Name;
                    // Skips "." and ".." and anything else not starting with a digit; a name such
                    // as "17" becomes 1 * 10 + 7 = 17.
                    if (*c < '0' || *c > '9')
                        continue;
                    for (; *c >= '0' && *c <= '9'; ++c)
                        fd = fd * 10 + (*c - '0');
                    // The listing's own descriptor stays open so the reading can go on.
                    if (fd >= AFirst && fd != dir) {
                        ::close(fd);
                        closed = true;
                    }
                }
            }
        }
        ::close(dir);
        return;
    }
    // Without /proc every number below the soft limit is closed, or below 65536 when the limit is
    // unlimited or cannot be read.
    rlimit lim{};
    const long last = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                          ? static_cast<long>(lim.rlim_cur)
                          : 65536;
    for (long fd = AFirst; fd < last; ++fd)
        ::close(static_cast<int>(fd));
}

} // namespace tsr
