#include "u_filewrite.h"

#include "u_error.h"
#include "u_random.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tsr {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kTempUniqueLength = 8;

bool IsLowerHex(char AChar) {
    return (AChar >= '0' && AChar <= '9') || (AChar >= 'a' && AChar <= 'f');
}

[[noreturn]] void Fail(const char* AWhat, const fs::path& APath, int AErr) {
    throw TFileError(AWhat, APath, std::error_code(AErr, std::generic_category()));
}
} // namespace

std::string AtomicWriteTempName(std::string_view ATargetName, std::string_view AUnique) {
    std::string name = ".";
    name += ATargetName;
    name += kTempInfix;
    name += AUnique;
    return name;
}

bool IsAtomicWriteTempName(std::string_view AName, std::string_view ATargetName) {
    const std::string prefix = AtomicWriteTempName(ATargetName, "");
    if (ATargetName.empty() || AName.size() != prefix.size() + kTempUniqueLength ||
        AName.substr(0, prefix.size()) != prefix)
        return false;
    for (const char c : AName.substr(prefix.size()))
        if (!IsLowerHex(c))
            return false;
    return true;
}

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
    const fs::path tmp =
        APath.parent_path() /
        AtomicWriteTempName(APath.filename().string(), GuidTokenHex().substr(0, kTempUniqueLength));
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

std::string ReadFileBytes(const fs::path& APath) {
    std::ifstream in(APath, std::ios::binary);
    if (!in)
        Fail("cannot open file", APath, errno ? errno : ENOENT);
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad())
        Fail("cannot read file", APath, EIO);
    return s.str();
}

} // namespace tsr
