#include "u_filelock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tsr {

std::unique_ptr<TFileLock> TFileLock::TryTake(const std::filesystem::path& APath) {
    const int fd = ::open(APath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return nullptr;
    // flock, not fcntl locks: those belong to the process, so a second holder inside the same
    // process (a second window, a test) would be told it has the lock too.
    int r;
    while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<TFileLock>(new TFileLock(fd));
}

TFileLock::~TFileLock() { ::close(FHandle); }

} // namespace tsr
