// What a tab learns from Claude Code itself, as rules without a window: the private settings
// file that adds the hooks and the status line relay, what a hook's or the status line's input
// says, the rule that joins the hooks' state with the screen detector's, and where a session's
// transcript lies. Posting, files and timers belong to the relay, the panel and the page.
#pragma once

#include "u_usagelabels.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tsr {

// "tsr-settings-<port>.json", beside the MCP configuration of the same tab.
std::string SessionSettingsFileName(int APort);

// A word for the POSIX shell, which runs hook and status line commands: single quotes, and a
// single quote inside as '\''. Nothing in it is ever expanded.
std::string ShellQuote(std::string_view AText);

// The user's own status line, as the settings files that Claude Code reads give it.
struct TUserStatusLine {
    std::string Command;
    std::optional<int> Padding;
};

// The first "statusLine" of type "command" in the files Claude Code reads, from the one it
// prefers down: managed settings, the project's local and shared settings, the user's.
// Files that are missing or unreadable are passed over.
std::optional<TUserStatusLine> UserStatusLine(const std::filesystem::path& AWorkDir,
                                              const std::filesystem::path& AUserClaudeDir,
                                              const std::filesystem::path& AManagedFile);
// The same with the usual places: $CLAUDE_CONFIG_DIR or <profile>/.claude, and
// /etc/claude-code/managed-settings.json.
std::optional<TUserStatusLine> UserStatusLine(const std::filesystem::path& AWorkDir);

// The hook events the relay is added to.
extern const char* const kRelayedHookEvents[6];

// The settings file handed to Claude Code with --settings: every relayed hook event runs
// "<relay> --hook <mcp config>", and the status line runs "<relay> --statusline <mcp config>"
// followed by the user's own status line command, which the relay runs and prints. Claude Code
// merges hooks from all its settings, so the user's own hooks keep running beside these.
std::string SessionSettingsText(const std::string& ARelayProgram, const std::string& AMcpConfigPath,
                                const std::optional<TUserStatusLine>& AUserStatusLine);

enum class TSessionState { Idle, Busy, Waiting };

// What one hook's input says.
struct THookReport {
    std::string Event; // "SessionStart", "UserPromptSubmit", ... as sent
    std::string SessionId;
    std::string TranscriptPath;
    // The state the event puts the session in, when it says anything about it.
    std::optional<TSessionState> State;
    // A Notification's text ("Claude needs your permission to use Bash").
    std::string Message;
};
// Nothing when the text is not a JSON object naming a hook event.
std::optional<THookReport> ParseHookReport(std::string_view AJson);

// What one status line input says: the session and, where Claude Code has them, the
// account's rate limits.
struct TStatusReport {
    std::string SessionId;
    std::string TranscriptPath;
    TRateLimits Limits;
};
std::optional<TStatusReport> ParseStatusReport(std::string_view AJson);

// One report as read, hook or status line: the little the UI thread needs of it.
using TSessionReport = std::variant<THookReport, TStatusReport>;
// AStatusLine: the text is the status line's input, else a hook's.
std::optional<TSessionReport> ReadSessionReport(bool AStatusLine, std::string_view AJson);

struct TStateTuning {
    // The screen shows what a hook reported a little later: a prompt's spinner appears, the
    // finished reply's prompt comes back. Screen reports this soon after a hook are held.
    static constexpr std::chrono::milliseconds HookGrace{2000};
};

// Joins the two sources of a tab's state. Until the first hook the screen alone is followed.
// From then on the hooks tell the state, and the screen only fills in what they never report:
// while a turn they opened runs (a prompt, a tool, a question), a question the screen shows,
// its answer and a reply interrupted with Esc; an interrupted reply ends the turn like Stop.
// At an idle prompt the screen shows the user's own text, which can look like a question or
// like work, so there nothing but a hook changes the state. What the screen reports within
// TStateTuning::HookGrace after a hook is held back (the screen draws what the hook told a
// little later), and when the grace ends the last held report, if any, is judged as above.
class TSessionStateArbiter {
public:
    using TClock = std::chrono::steady_clock;
    // Both return whether the state changed.
    bool Screen(TSessionState AState, TClock::time_point ANow);
    bool Hook(TSessionState AState, TClock::time_point ANow);
    // Ends the grace when its time has come; returns whether the state changed.
    bool Tick(TClock::time_point ANow);
    TSessionState State() const { return FState; }
    // When Tick must be called, while a grace runs.
    std::optional<TClock::time_point> GraceEnd() const;
    bool HookSeen() const { return FHookAt.has_value(); }

private:
    bool Set(TSessionState AState);
    bool ApplyScreen(TSessionState AState);
    TSessionState FState = TSessionState::Idle;
    std::optional<TClock::time_point> FHookAt;
    std::optional<TSessionState> FHeld;
    bool FGrace = false;
    // The last hook opened a turn (busy or waiting) that neither a hook nor the screen has
    // ended since.
    bool FTurnOpen = false;
};

// Where Claude Code keeps the transcript of session ASessionId started in AWorkDir: the first
// "<projects>/<encoded folder>/<id>.jsonl" that exists among AProjectsFolders. Nothing when
// the id is not a plain name or none exists (it cannot be resumed).
std::optional<std::filesystem::path> FindSessionTranscript(
    const std::filesystem::path& AWorkDir, std::string_view ASessionId,
    const std::vector<std::filesystem::path>& AProjectsFolders);

// The red line of a tab whose session could not be resumed.
std::string ResumeFailedLine(std::string_view ASessionId);

} // namespace tsr
