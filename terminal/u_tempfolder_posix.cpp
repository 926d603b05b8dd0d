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

fs::path SessionTempFolder() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
        std::error_code ec;
        if (fs::is_directory(run, ec))
            return fs::path(run);
    }
    const fs::path dir = fs::temp_directory_path() / ("tessarine-" + std::to_string(::getuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw TError("Cannot create the folder " + dir.string());
    struct stat st {};
    // lstat: a link planted in the shared temp folder must not redirect our files.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        throw TError("The folder " + dir.string() + " is not private to this user.");
    return dir;
}

} // namespace tsr
