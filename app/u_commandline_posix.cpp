#include "u_commandline.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

namespace tsr {

int ExecGuiProgram(char** AArgv) {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path;
    if (n > 0) {
        path.assign(self, static_cast<std::size_t>(n));
        path.erase(path.rfind('/') + 1);
    }
    path += kGuiProgramFileName;
    // The same arguments, the program's own name first: the window program reads its files
    // from where it lies, not from what it was called.
    ::execv(path.c_str(), AArgv);
    const int err = errno;
    std::cerr << "tessarine: cannot start " << path << ": " << std::strerror(err) << "\n";
    return 127;
}

} // namespace tsr
