#include "u_tempfolder.h"

#include "u_error.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tsr {

namespace fs = std::filesystem;

namespace {

// A folder of this user's that nobody else may enter, list or write.
bool PrivateFolder(const struct stat& ASt) {
    return S_ISDIR(ASt.st_mode) && ASt.st_uid == ::getuid() && (ASt.st_mode & 077) == 0;
}

} // namespace

fs::path SessionTempFolder() {
    // The environment names it, but anybody may have set it up: it must be private like our
    // own, else the sockets and tokens in it are another user's to take or to answer.
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
        struct stat st {};
        if (::stat(run, &st) == 0 && PrivateFolder(st))
            return fs::path(run);
    }
    const fs::path dir = fs::temp_directory_path() / ("tessarine-" + std::to_string(::getuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw TError("Cannot create the folder " + dir.string());
    struct stat st {};
    // lstat: a link planted in the shared temp folder must not redirect our files.
    if (::lstat(dir.c_str(), &st) != 0 || !PrivateFolder(st))
        throw TError("The folder " + dir.string() + " is not private to this user.");
    return dir;
}

} // namespace tsr
