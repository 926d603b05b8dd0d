// `tessarine`: answers what needs no window itself, linking no Qt, so a script's usage report
// or Claude Code's hook relay does not wait for the window toolkit and the web engine to load;
// everything else goes to the window program next to it.
#include "u_commandline.h"

int main(int argc, char** argv) {
    if (const auto code = tsr::RunWithoutWindow(argc, argv))
        return *code;
    return tsr::ExecGuiProgram(argv);
}
