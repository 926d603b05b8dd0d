#include "u_workfolder.h"

#include "u_random.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tsr {

namespace fs = std::filesystem;

namespace {

int LockNoWait(int AFd, int AMode) {
    int r;
    while ((r = ::flock(AFd, AMode | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return r;
}

bool UntouchedFor(const struct stat& ASt, std::chrono::seconds AGrace) {
    return ASt.st_mtim.tv_sec <= std::time(nullptr) - static_cast<std::time_t>(AGrace.count());
}

// One candidate: a real folder of ours (a link planted in the shared temporary folder is
// somebody else's business), removed only while we hold its lock or, without a lock file,
// when it has been left alone for AGrace.
bool RemoveIfStale(const fs::path& ADir, std::chrono::seconds AGrace) {
    struct stat st {};
    if (::lstat(ADir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    const fs::path lockFile = ADir / kWorkLockName;
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    std::error_code ec;
    if (fd < 0) {
        if (errno != ENOENT || !UntouchedFor(st, AGrace))
            return false;
        return fs::remove_all(ADir, ec) > 0 && !ec;
    }
    bool removed = false;
    struct stat lst {};
    if (::fstat(fd, &lst) == 0 && S_ISREG(lst.st_mode) && UntouchedFor(lst, AGrace) &&
        LockNoWait(fd, LOCK_EX) == 0)
        removed = fs::remove_all(ADir, ec) > 0 && !ec;
    ::close(fd);
    return removed;
}

} // namespace

TWorkFolder::TWorkFolder(const fs::path& AParent, const std::string& APrefix) {
    FPath = AParent / (APrefix + GuidUpper());
    if (!fs::create_directory(FPath))
        throw std::runtime_error("Work folder exists already: " + FPath.string());
    fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path lockFile = FPath / kWorkLockName;
    const int fd =
        ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || LockNoWait(fd, LOCK_EX) != 0) {
        if (fd >= 0)
            ::close(fd);
        std::error_code ec;
        fs::remove_all(FPath, ec);
        throw std::runtime_error("Work folder cannot be locked: " + FPath.string());
    }
    FLock = fd;
}

TWorkFolder::~TWorkFolder() {
    // Removed while still locked: a clean-up running now keeps its hands off until it is gone.
    if (!FKeep) {
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    ::close(static_cast<int>(FLock));
}

int RemoveStaleWorkFolders(const fs::path& AParent, const std::string& APrefix,
                           std::chrono::seconds AGrace) {
    int removed = 0;
    try {
        std::error_code ec;
        for (fs::directory_iterator it(AParent, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() > APrefix.size() && name.rfind(APrefix, 0) == 0 &&
                RemoveIfStale(it->path(), AGrace))
                ++removed;
        }
    } catch (...) {
        // Clean-up is a courtesy at start; it must never keep the program from running.
    }
    return removed;
}

int RemoveStaleSkillWorkFolders() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    return ec ? 0 : RemoveStaleWorkFolders(temp, kSkillWorkPrefix);
}

} // namespace tsr
