// tessarine-hook: the hook and status line relay as a program of its own. Claude Code starts
// it for every hook event and status line update, so it carries nothing but the relay: the
// main program can do the same ("tessarine --hook ..."), but loading its libraries alone
// costs more than a hook should.
#include "u_hookrelay.h"
#include "u_program.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

// What "tessarine-hook --help" says; the package's manual page is made from it.
constexpr const char* kHookHelp =
    "Usage: tessarine-hook --hook CONFIG\n"
    "  or:  tessarine-hook --statusline CONFIG [COMMAND]\n"
    "  or:  tessarine-hook --help | --version\n"
    "\n"
    "Tells a Tessarine tab what its Claude Code is doing. Tessarine names it in each\n"
    "session's settings as the command of Claude Code's hooks and status line; it\n"
    "reads what Claude Code hands it on standard input and passes it to the tab\n"
    "whose MCP configuration file is CONFIG. It never holds Claude Code up: whatever\n"
    "fails, it ends quietly with exit code 0.\n"
    "\n"
    "  --hook CONFIG        relay a hook event; prints nothing\n"
    "  --statusline CONFIG [COMMAND]\n"
    "                       relay a status line update, then run COMMAND (the\n"
    "                       user's own status line) with the same input and print\n"
    "                       what it prints\n"
    "  --help               show this text\n"
    "  --version            show the version\n";

} // namespace

int main(int argc, char** argv) {
    using tsr::TProgram;
    if (argc == 2 && (std::string(argv[1]) == TProgram::HelpOption || std::string(argv[1]) == TProgram::HelpShortOption)) {
        std::cout << kHookHelp;
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == TProgram::VersionOption) {
        std::cout << "tessarine-hook (" << TProgram::Name << ") " << TProgram::Version << "\n";
        return 0;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    // Started by its own name, the mode is the first argument as with the main program.
    return tsr::RunHookRelay(args);
}
