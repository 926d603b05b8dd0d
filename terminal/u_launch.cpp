/*
 * Builds a session child's command line and environment as plain strings and vectors.
 * ClaudeBaseCommand picks the program: TSR_COMMAND, else a user-level install found by a file
 * check, else the bare name. BuildCommandLine appends the resume, MCP and settings options, and
 * SplitCommandLine turns that text back into arguments for MakeCommand. ChildEnvironmentChanges
 * lists variable edits that WithEnvChanges applies to a copy of the parent's rows, and EnvValueIn
 * reads one back with the same name matching.
 */
#include "u_launch.h"

#include "u_env.h"

#include "u_random.h"
#include "u_text.h"

namespace tsr {

namespace fs = std::filesystem;

// It is appended inside one pair of double quotes, so it must hold no double quote, or
// SplitCommandLine would end the argument there.
const char* const kBrowserInstructions =
    "This session has its own embedded per-session browser, controlled ONLY via the "
    "session-browser MCP tools (navigate, reload, go_back, go_forward, current_url, eval_js, "
    "get_console, get_page_text, screenshot). To open, show, preview or test ANY web page or "
    "local URL, you MUST call the session-browser navigate tool. That is what makes the page "
    "appear in this session browser; the user then views it with the globe button. NEVER open "
    "a URL any other way. Do NOT run any shell or OS command to open a URL (for example start, "
    "cmd /c start, explorer, powershell Start-Process, rundll32 url.dll, open, xdg-open, or "
    "python -m webbrowser), and do NOT use the claude-in-chrome tools or skill or any external "
    "browser. External browsers do not work here and break the per-session isolation. After "
    "navigate, tell the user the page is ready in the session browser (globe button).";

namespace {
// When non-empty, its value replaces the whole base command, permissions option included.
constexpr const char* kTsrCommandVar = "TSR_COMMAND";
// The leading space lets it be appended straight after the program text.
constexpr const char* kSkipPermissions = " --dangerously-skip-permissions";

// Used both as the bare fallback command and as the last part of the user-level path.
const char* ClaudeProgramName(TOsKind AOs) { return AOs == TOsKind::Windows ? "claude.exe" : "claude"; }

// <profile>/.local/bin/claude, joined as text so the Windows form is right on any host.
std::string UserClaudeProgram(TOsKind AOs, const fs::path& AProfile) {
    // The separator follows AOs rather than the host's fs::path, so a Windows path comes out right
    // when tested on POSIX.
    const std::string sep = AOs == TOsKind::Windows ? "\\" : "/";
    std::string profile = AProfile.string();
    // Trailing separators are trimmed so none is doubled, and the size bound keeps a root "/"
    // intact: "/home/u/" gives "/home/u/.local/bin/claude".
    while (profile.size() > 1 && (profile.back() == '/' || profile.back() == '\\'))
        profile.pop_back();
    return profile + sep + ".local" + sep + "bin" + sep + ClaudeProgramName(AOs);
}

} // namespace

std::string ClaudeBaseCommandFor(TOsKind AOs, const std::string& ATsrCommand,
                                 const fs::path& AProfile,
                                 const std::function<bool(const fs::path&)>& AExists) {
    // A set TSR_COMMAND is used verbatim: no quoting, no existence check, no permissions option.
    if (!ATsrCommand.empty())
        return ATsrCommand;
    const std::string user = UserClaudeProgram(AOs, AProfile);
    // Only the found path is quoted, since a profile folder may contain spaces; SplitCommandLine's
    // program-name rule drops the quotes again.
    std::string base = AExists(fs::path(user)) ? "\"" + user + "\"" : std::string(ClaudeProgramName(AOs));
    return base + kSkipPermissions;
}

std::string ClaudeBaseCommand(TOsKind AOs) {
    // An unset variable arrives as "", which selects the profile lookup.
    return ClaudeBaseCommandFor(AOs, EnvText(kTsrCommandVar), UserProfileFolder(),
                                [](const fs::path& p) {
                                    // The error_code overload makes an unreadable path count as
                                    // absent instead of throwing.
                                    std::error_code ec;
                                    return fs::is_regular_file(p, ec);
                                });
}

TClaudeSearch ClaudeSearch(TOsKind AOs) {
    // The same three sources ClaudeBaseCommand consults, reported raw so a message can show where
    // the bare name was searched.
    return {EnvText(kTsrCommandVar), UserClaudeProgram(AOs, UserProfileFolder()), EnvText("PATH")};
}

std::string BuildCommandLine(const std::string& ABaseCommand, const std::string& AResumeName,
                             const std::string& AMcpConfigPath, const std::string& ASettingsPath) {
    std::string cmd = ABaseCommand;
    // An empty name starts a fresh session, with no resume option.
    if (!AResumeName.empty())
        cmd += " --resume \"" + AResumeName + "\"";
    // The MCP path switches on the whole browser block: only servers from that file, the chrome
    // tools disallowed, and the instructions added to the system prompt.
    if (!AMcpConfigPath.empty()) {
        cmd += " --mcp-config \"";
        cmd += AMcpConfigPath;
        cmd += "\" --strict-mcp-config";
        cmd += " --disallowed-tools \"mcp__claude-in-chrome\"";
        cmd += " --append-system-prompt \"";
        cmd += kBrowserInstructions;
        cmd += "\"";
    }
    // Settings come last; with every input set the order is base, resume, MCP block, settings.
    if (!ASettingsPath.empty())
        cmd += " --settings \"" + ASettingsPath + "\"";
    return cmd;
}

std::vector<TEnvChange> ChildEnvironmentChanges(bool APrivateConsoleHost) {
    // These three are always set, replacing whatever the parent had.
    std::vector<TEnvChange> r = {
        {"COLORTERM", "truecolor"},
        {"FORCE_COLOR", "3"},
        {"TERM", "xterm-256color"},
    };
    // Each call yields a new GUID, so each session under the private host gets its own value;
    // otherwise an inherited WT_SESSION is removed.
    if (APrivateConsoleHost)
        r.push_back({"WT_SESSION", GuidLower()});
    else
        r.push_back({"WT_SESSION", "", true});
    // Removal entries, so none of the parent's variables of these names reaches the child.
    for (const char* n : {"CLAUDE_CODE_CHILD_SESSION", "CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT",
                          "CLAUDE_CODE_SSE_PORT"})
        r.push_back({n, "", true});
    return r;
}

namespace {

// Whether the row "NAME=value" is one of AName.
bool RowNames(std::string_view ARow, std::string_view AName, TOsKind AOs) {
    // A row without "=" names nothing we could set or ask for.
    const size_t eq = ARow.find('=');
    if (eq == std::string_view::npos)
        return false;
    const std::string_view name = ARow.substr(0, eq);
    // On Windows "Path" and "PATH" name the same row; POSIX compares exactly.
    return AOs == TOsKind::Windows ? SameIgnoringCase(name, AName) : name == AName;
}

} // namespace

std::vector<std::string> WithEnvChanges(std::vector<std::string> AEnv, const std::vector<TEnvChange>& AChanges,
                                        TOsKind AOs) {
    for (const TEnvChange& c : AChanges) {
        // Every row of the name is dropped first, duplicates included: on Windows
        // {"TERM=a","x=1","term=b"} with TERM set becomes {"x=1","TERM=xterm-256color"}.
        std::erase_if(AEnv, [&](const std::string& ARow) { return RowNames(ARow, c.Name, AOs); });
        // Changes apply in order, so a later change to the same name wins.
        if (!c.Remove)
            AEnv.push_back(c.Name + "=" + c.Value);
    }
    return AEnv;
}

std::optional<std::string> EnvValueIn(const std::vector<std::string>& AEnv, std::string_view AName, TOsKind AOs) {
    for (const std::string& row : AEnv)
        if (RowNames(row, AName, AOs))
            return row.substr(row.find('=') + 1);
    return std::nullopt;
}

TCommand MakeCommand(const std::string& ACommandLine, const std::string& AWorkingDir, std::vector<std::string> AEnv) {
    // The command text is split here, never by a shell, and the environment is moved in as given.
    return {SplitCommandLine(ACommandLine), std::move(AEnv), AWorkingDir};
}

std::vector<std::string> SplitCommandLine(const std::string& ACommandLine) {
    std::vector<std::string> args;
    const std::string& s = ACommandLine;
    size_t i = 0;
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (i < s.size() && isBlank(s[i]))
        ++i;
    // Empty or all-blank input gives no arguments, not an empty program name.
    if (i >= s.size())
        return args;

    // The program name: quotes only group, backslashes are plain characters.
    std::string prog;
    bool quoted = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        // A quote toggles grouping anywhere in the program name, and backslashes stay, so a quoted
        // C:\x y\a.exe stays one argument.
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        // i stops on the blank, which the argument loop then skips.
        if (!quoted && isBlank(c))
            break;
        prog += c;
    }
    args.push_back(prog);

    for (;;) {
        while (i < s.size() && isBlank(s[i]))
            ++i;
        if (i >= s.size())
            break;
        std::string arg;
        bool inQuotes = false;
        while (i < s.size()) {
            const char c = s[i];
            // The run of backslashes is counted first: three then a quote give one backslash and a
            // literal quote; two then a quote give one backslash and a toggle.
            if (c == '\\') {
                size_t n = 0;
                while (i < s.size() && s[i] == '\\') {
                    ++n;
                    ++i;
                }
                if (i < s.size() && s[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                    // an even count leaves the quote to the quote rule below
                } else {
                    // Backslashes not before a quote are kept as typed, so a\\b keeps both.
                    arg.append(n, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Inside quotes a doubled quote is one literal quote and grouping continues:
                // "a""b" gives a"b.
                if (inQuotes && i + 1 < s.size() && s[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                inQuotes = !inQuotes;
                ++i;
                continue;
            }
            if (!inQuotes && isBlank(c))
                break;
            arg += c;
            ++i;
        }
        // Pushed even when empty, so a lone "" yields an empty argument.
        args.push_back(arg);
    }
    return args;
}

} // namespace tsr
