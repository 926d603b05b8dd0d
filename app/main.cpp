// Program entry. Logs whatever kills the process, answers the command-line-only requests,
// and otherwise starts the window.
#include "u_crashguard.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    tsr::InstallCrashGuard();
    (void)argc;
    (void)argv;
    std::fputs("Tessarine: the main window is not there yet; this build provides the session "
               "engine and its tests.\n",
               stderr);
    return 1;
}
