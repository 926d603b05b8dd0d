// How a session's Claude process is started: the base command, the full command line with
// the resume option and the per-session browser block, and the environment the child gets,
// all put together as one command value. Pure string work; starting the process is the pty
// session's job, and nothing here changes Tessarine's own environment.
#pragma once

#include "u_oskind.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsr {

// The text Claude gets appended to its system prompt when the session browser is attached.
extern const char* const kBrowserInstructions;

// TSR_COMMAND verbatim when set; else the user-level Claude program (quoted) when it exists
// under AProfile, else the bare program name; the last two followed by the permissions option.
std::string ClaudeBaseCommand(TOsKind AOs = HostOs());
// The same with every input given, for tests and for other platforms.
std::string ClaudeBaseCommandFor(TOsKind AOs, const std::string& ATsrCommand,
                                 const std::filesystem::path& AProfile,
                                 const std::function<bool(const std::filesystem::path&)>& AExists);

// Base command, then the resume option, then the MCP block, then the tab's private settings
// (hooks and status line). Names and paths are inserted unchanged: the string is the command
// line, and it is split into arguments with the Windows C-runtime rules (SplitCommandLine),
// never handed to a shell.
std::string BuildCommandLine(const std::string& ABaseCommand, const std::string& AResumeName,
                             const std::string& AMcpConfigPath, const std::string& ASettingsPath = {});

// One change to a child's environment: a value to set, or the variable's removal.
struct TEnvChange {
    std::string Name;
    std::string Value;
    bool Remove = false;
};
// What a session's child gets on top of Tessarine's environment: COLORTERM, FORCE_COLOR,
// TERM; WT_SESSION a fresh GUID (per call) when a private console host is in use, else
// removed; Claude's own session variables removed, so a Tessarine started from inside Claude
// does not make its sessions think they are nested.
std::vector<TEnvChange> ChildEnvironmentChanges(bool APrivateConsoleHost);

// AEnv ("NAME=value" rows) with the changes applied in order: a value replaces the rows of
// its name, or is added at the end; a removal drops them. Names are compared as the system
// compares them (letter case ignored on Windows).
std::vector<std::string> WithEnvChanges(std::vector<std::string> AEnv, const std::vector<TEnvChange>& AChanges,
                                        TOsKind AOs = HostOs());
// The value of AName's first row in AEnv; nothing when it has none.
std::optional<std::string> EnvValueIn(const std::vector<std::string>& AEnv, std::string_view AName,
                                      TOsKind AOs = HostOs());

// What starts a child: its arguments, its whole environment ("NAME=value" rows, exactly what
// the child gets) and its folder ("" = Tessarine's own). It is a value, handed to the spawner
// as it stands: starting a child never changes Tessarine's own environment, which the MCP,
// usage and web engine threads read at any time.
struct TCommand {
    std::vector<std::string> Argv;
    std::vector<std::string> Env;
    std::string Cwd;
};
// ACommandLine split with SplitCommandLine, in AWorkingDir, with exactly AEnv.
TCommand MakeCommand(const std::string& ACommandLine, const std::string& AWorkingDir, std::vector<std::string> AEnv);

// Splits a command line into arguments the way the Windows C runtime does: white space
// separates, double quotes group, "" inside quotes is a literal quote, backslashes are
// literal unless they precede a quote (2n -> n and a quote toggle, 2n+1 -> n and a literal
// quote). The program name (first argument) ends at the next quote if it starts with one,
// else at white space, and knows no escapes. Nothing here is ever interpreted by a shell.
std::vector<std::string> SplitCommandLine(const std::string& ACommandLine);

// Where ClaudeBaseCommand looks for Claude Code, for telling the user when it is nowhere:
// TSR_COMMAND ("" when unset), the user-level program and the PATH the bare name is
// searched on.
struct TClaudeSearch {
    std::string TsrCommand;
    std::string UserProgram;
    std::string Path;
};
TClaudeSearch ClaudeSearch(TOsKind AOs = HostOs());

} // namespace tsr
