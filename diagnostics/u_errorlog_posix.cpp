/*
 * Supplies the POSIX side of the log writers: localtime_r for the local calendar time, and an
 * append that writes the whole byte string under a non-blocking exclusive flock.
 */
#include "u_errorlog.h"
#include "u_errorlog_os.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tsr {

namespace fs = std::filesystem;

std::tm LocalCalendarTime(std::time_t ATime) {
    std::tm tm{};
    ::localtime_r(&ATime, &tm);
    return tm;
}

bool AppendToFile(const fs::path& APath, std::string_view ABytes) {
    // O_APPEND places every write at the current end of the file; mode 0644 applies only when the
    // file is created.
    const int fd = ::open(APath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Another writer in the middle of its line wins; ours is dropped, as on the original.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    size_t done = 0;
    // write may take only part of the bytes, so this loops until all are written. It retries on
    // EINTR and fails on any other error or on a zero-byte write.
    while (done < ABytes.size()) {
        const ssize_t n = ::write(fd, ABytes.data() + done, ABytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return ok;
}

} // namespace tsr
