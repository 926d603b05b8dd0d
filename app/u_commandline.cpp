/*
 * Answers the command-line requests that need no window, judging by the first argument alone.
 * RunWithoutWindow returns an exit code when argv[1] names the hook or status line relay, the
 * usage report, help or version, and returns empty otherwise, so the caller goes on to the window.
 * The relay returns before the crash guard is installed, while the usage report installs it first.
 * Help and version write to standard output and end with 0.
 */
#include "u_commandline.h"

#include "u_crashguard.h"
#include "u_hookrelay.h"
#include "u_program.h"
#include "u_usagereport.h"

#include <iostream>
#include <string>
#include <vector>

namespace tsr {

namespace {

// Printed for --help or its short form; the usage report's history options are listed here beside
// the plain report.
constexpr const char* kHelp =
    "Usage: tessarine [--new-window] [DIR ... | TITLE | DIR TITLE [DIR TITLE ...] [DIR]] [/genki:RING]\n"
    "  or:  tessarine [--new-window] --new-session\n"
    "  or:  tessarine [--new-window] --worktree [DIR [BRANCH]]\n"
    "  or:  tessarine --usage-report [DIR] [--since TIME]\n"
    "  or:  tessarine --usage-report --daily|--weekly|--sessions|--projects|--models\n"
    "                                [--since DATE] [--json|--csv]\n"
    "  or:  tessarine --hook CONFIG | --statusline CONFIG [COMMAND]\n"
    "  or:  tessarine --help | --version\n"
    "\n"
    "Runs Claude Code sessions side by side, one per tab.\n"
    "  DIR ...         when every parameter is a folder, one session in each\n"
    "  TITLE           one parameter alone (not a folder) sets the window title\n"
    "  DIR TITLE       each pair opens a session in DIR with that tab title\n"
    "  /genki:RING     connects that Genki Wave ring first\n"
    "  --new-session   asks for a folder and opens a session there\n"
    "  --worktree      opens a session in a new git worktree of DIR's repository (default: the\n"
    "                  tab in front's folder) on a new branch BRANCH (asked for when not named)\n"
    "  --new-window    a window of its own; otherwise a Tessarine already running on this\n"
    "                  display opens the sessions in its window\n"
    "  --usage-report  prints the current usage block as JSON, or with --daily and the\n"
    "                  others the usage history as a table, JSON or CSV, without a window\n"
    "  --hook, --statusline\n"
    "                  relay Claude Code's hook or status line input to its tab\n"
    "                  (what tessarine-hook does, faster)\n"
    "\n"
    "TSR_COMMAND replaces the Claude command in new tabs.\n";

} // namespace

std::optional<int> RunWithoutWindow(int AArgc, char** AArgv) {
    // With nothing after the program name there is no request to answer, so the window runs.
    if (AArgc < 2)
        return std::nullopt;
    // Copied into a std::string so that the comparisons below compare text, not pointers.
    const std::string first = AArgv[1];
    // Claude Code runs the relay for every hook and status line: first, before anything else
    // is set up, so it costs as little as a process can.
    if (first == kHookRelayOption || first == kStatusRelayOption)
        return RunHookRelay(std::vector<std::string>(AArgv + 1, AArgv + AArgc));
    if (first == kUsageReportOption) {
        // Only the usage report gets the crash guard; the relay above returns before it.
        InstallCrashGuard();
        return RunUsageReport(std::vector<std::string>(AArgv + 1, AArgv + AArgc), std::cout, std::cerr);
    }
    if (first == TProgram::HelpOption || first == TProgram::HelpShortOption) {
        std::cout << kHelp;
        return 0;
    }
    if (first == TProgram::VersionOption) {
        std::cout << TProgram::Name << " " << TProgram::Version << "\n";
        return 0;
    }
    // Any other first argument, a folder or --new-window included, falls through, and later
    // arguments are never looked at: "--new-window --help" opens a window.
    return std::nullopt;
}

} // namespace tsr
