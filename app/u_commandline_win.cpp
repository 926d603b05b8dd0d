#include "u_commandline.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <process.h>
#include <string>
#include <windows.h>

namespace tsr {

int ExecGuiProgram(char** AArgv) {
    // No exec here: the window program runs as a child, and its exit code is passed on.
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path(self, n);
    path.erase(path.find_last_of("\\/") + 1);
    path += std::string(kGuiProgramFileName) + ".exe";
    const intptr_t code = _spawnv(_P_WAIT, path.c_str(), AArgv);
    if (code == -1) {
        std::cerr << "tessarine: cannot start " << path << ": " << std::strerror(errno) << "\n";
        return 127;
    }
    return static_cast<int>(code);
}

} // namespace tsr
