// Atomic file writes on POSIX: a locked temporary beside the target, synced, then renamed
// over it. The names of temporaries and reading live in the shared part.
#include "u_filewrite.h"

#include "u_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tsr {

namespace fs = std::filesystem;

namespace {
[[noreturn]] void Fail(const char* AWhat, const fs::path& APath, int AErr) {
    throw TFileError(AWhat, APath, std::error_code(AErr, std::generic_category()));
}
} // namespace

void WriteFileAtomic(const fs::path& APath, std::string_view ABytes, int AMode) {
    mode_t mode = 0666;
    bool keepExact = false;
    if (AMode >= 0) {
        mode = static_cast<mode_t>(AMode);
        keepExact = true;
    } else {
        struct stat st {};
        if (::stat(APath.c_str(), &st) == 0) {
            mode = st.st_mode & 07777;
            keepExact = true;
        }
    }
    const fs::path tmp = NewAtomicWriteTemp(APath);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        Fail("cannot create temporary file", tmp, errno);
    // The lock tells a clean-up at another start that this temporary is still being written;
    // the kernel drops it when the process dies, which is what makes a leftover a leftover.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (keepExact)
        ::fchmod(fd, mode); // open() applies the umask; an explicit mode must hold exactly
    size_t done = 0;
    while (done < ABytes.size()) {
        const ssize_t n = ::write(fd, ABytes.data() + done, ABytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            Fail("cannot write file", tmp, err);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        ::close(fd);
        Fail("cannot flush file", tmp, err);
    }
    // Renamed while still open and locked: the temporary name never exists unlocked.
    if (::rename(tmp.c_str(), APath.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        ::close(fd);
        Fail("cannot replace file", APath, err);
    }
    // The bytes are on disk and in place; a late close error would report a write that
    // in fact succeeded.
    ::close(fd);
}

} // namespace tsr
