// tessarine-hook: the hook and status line relay as a program of its own. Claude Code starts
// it for every hook event and status line update, so it carries nothing but the relay: the
// main program can do the same ("tessarine --hook ..."), but loading its libraries alone
// costs more than a hook should.
#include "u_hookrelay.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Started by its own name, the mode is the first argument as with the main program.
    return tsr::RunHookRelay(args);
}
