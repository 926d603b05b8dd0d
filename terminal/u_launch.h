// How a session's Claude process is started: the base command, the full command line with
// the resume option and the per-session browser block, and the environment the child
// inherits. Pure string work plus the environment table; starting the process is the pty
// session's job.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tsr {

enum class TOsKind { Windows, Posix };

// The text Claude gets appended to its system prompt when the session browser is attached.
extern const char* const kBrowserInstructions;

// TSR_COMMAND verbatim when set; else the user-level Claude program (quoted) when it exists
// under AProfile, else the bare program name; the last two followed by the permissions option.
std::string ClaudeBaseCommand(TOsKind AOs = TOsKind::Posix);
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

// Sets the child environment in this process (COLORTERM, FORCE_COLOR, TERM; WT_SESSION to a
// fresh GUID when a private console host is in use, else removed; Claude's own session
// variables removed) so every child started afterwards inherits it.
void PrepareChildEnvironment(bool APrivateConsoleHost);

// One row of the environment table: a value to set, or removal when AValue is empty.
struct TEnvChange {
    std::string Name;
    std::string Value;
    bool Remove = false;
};
std::vector<TEnvChange> ChildEnvironmentChanges(bool APrivateConsoleHost);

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
TClaudeSearch ClaudeSearch(TOsKind AOs = TOsKind::Posix);

} // namespace tsr
