/*
 * Builds the per-tab Claude Code settings that send hooks and the status line through the relay,
 * and reads back what the relay receives. SessionSettingsText shell-quotes the relay and
 * configuration paths and chains the user's own status line, which UserStatusLine finds.
 * ParseHookReport and ParseStatusReport turn the JSON inputs into reports and return nothing for
 * text that is not an object. TSessionStateArbiter merges hook and screen states. It holds screen
 * reports during the grace after a hook until Screen or Tick ends that grace.
 * FindSessionTranscript and ResumeFailedLine serve resuming a session.
 */
#include "u_sessionhooks.h"

#include "u_env.h"
#include "u_filewrite.h"
#include "u_json.h"
#include "u_usage.h"

#include <cmath>

namespace tsr {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSettingsPrefix = "tsr-settings-";
constexpr const char* kManagedSettings = "/etc/claude-code/managed-settings.json";
// The text of the idle notice, by which versions that sent no type told it.
constexpr const char* kIdlePromptMessage = "Claude is waiting for your input";
// Hooks are waited for by Claude Code; the relay ends long before this, which only guards
// against a relay that cannot start at all.
constexpr int kHookTimeoutSeconds = 5;

// Any read failure means no status line from this file, so the caller moves on to the next one.
std::optional<TUserStatusLine> StatusLineOf(const fs::path& AFile) {
    std::string text;
    try {
        text = ReadFileBytes(AFile);
    } catch (...) {
        return std::nullopt;
    }
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    const nlohmann::json* line = JsonMember(root, "statusLine");
    const nlohmann::json* type = line ? JsonMember(*line, "type") : nullptr;
    const nlohmann::json* command = line ? JsonMember(*line, "command") : nullptr;
    // Only a non-empty command of type "command" counts. Anything else, including text that did
    // not parse, yields nothing.
    if (!type || !type->is_string() || *type != "command" || !command || !command->is_string() ||
        command->get_ref<const std::string&>().empty())
        return std::nullopt;
    TUserStatusLine r;
    r.Command = command->get<std::string>();
    // Padding is kept only when it is an integer; any other value leaves it unset.
    if (const nlohmann::json* padding = JsonMember(*line, "padding"); padding && padding->is_number_integer())
        r.Padding = padding->get<int>();
    return r;
}

// A missing or non-string member reads as the empty string, which callers treat as absent.
std::string TextMember(const nlohmann::json& AObject, const char* AName) {
    const nlohmann::json* m = JsonMember(AObject, AName);
    return m && m->is_string() ? m->get<std::string>() : std::string();
}

TRateWindow RateWindowOf(const nlohmann::json* AWindow) {
    TRateWindow r;
    const nlohmann::json* used = AWindow ? JsonMember(*AWindow, "used_percentage") : nullptr;
    const nlohmann::json* resets = AWindow ? JsonMember(*AWindow, "resets_at") : nullptr;
    // A window is Known only with a finite used_percentage and a usable resets_at. Every failure
    // returns the default window.
    if (!used || !used->is_number() || !resets)
        return r;
    const double percent = used->get<double>();
    if (!std::isfinite(percent))
        return r;
    if (resets->is_number()) {
        // Seconds since 1970; a value in milliseconds would land tens of thousands of years out.
        const double seconds = resets->get<double>();
        // 1e11 seconds is about 3,170 years after 1970. A millisecond stamp such as 1.7e12 is
        // above it and is rejected.
        if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e11)
            return r;
        r.ResetsAt = TUsageTime(std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)));
    } else if (resets->is_string()) {
        const auto t = ParseIso8601(resets->get_ref<const std::string&>());
        if (!t)
            return r;
        r.ResetsAt = *t;
    } else {
        return r;
    }
    r.Known = true;
    r.UsedPercent = percent;
    return r;
}

} // namespace

const char* const kRelayedHookEvents[6] = {"SessionStart", "UserPromptSubmit", "PreToolUse",
                                           "Notification", "Stop",         "SessionEnd"};

std::string SessionSettingsFileName(int APort) {
    return kSettingsPrefix + std::to_string(APort) + ".json";
}

// For example, it's becomes 'it'\''s': the quote closes, an escaped quote follows, and a new
// quoted part opens.
std::string ShellQuote(std::string_view AText) {
    std::string r = "'";
    for (const char c : AText) {
        if (c == '\'')
            r += "'\\''";
        else
            r += c;
    }
    r += "'";
    return r;
}

std::optional<TUserStatusLine> UserStatusLine(const fs::path& AWorkDir, const fs::path& AUserClaudeDir,
                                              const fs::path& AManagedFile) {
    // Without a folder there are no project settings (and no relative path to read by mistake).
    const fs::path project = AWorkDir.empty() ? fs::path() : AWorkDir / ".claude";
    // Empty paths are skipped, so an empty user folder or managed file leaves that source out. The
    // first file that yields a status line wins.
    for (const fs::path& file : {AManagedFile, project.empty() ? fs::path() : project / "settings.local.json",
                                 project.empty() ? fs::path() : project / "settings.json",
                                 AUserClaudeDir.empty() ? fs::path() : AUserClaudeDir / "settings.json"})
        if (!file.empty())
            if (auto line = StatusLineOf(file))
                return line;
    return std::nullopt;
}

std::optional<TUserStatusLine> UserStatusLine(const fs::path& AWorkDir) {
    const std::string configDir = EnvText("CLAUDE_CONFIG_DIR");
    // An empty CLAUDE_CONFIG_DIR counts as unset.
    const fs::path userDir = !configDir.empty() ? fs::path(configDir) : UserProfileFolder() / ".claude";
    return UserStatusLine(AWorkDir, userDir, kManagedSettings);
}

std::string SessionSettingsText(const std::string& ARelayProgram, const std::string& AMcpConfigPath,
                                const std::optional<TUserStatusLine>& AUserStatusLine) {
    const std::string relay = ShellQuote(ARelayProgram);
    const std::string config = ShellQuote(AMcpConfigPath);
    TJson hooks = TJson::object();
    // Each event gets one group holding one command. Both paths are quoted, so spaces in them stay
    // inside one word.
    for (const char* event : kRelayedHookEvents) {
        TJson command;
        command["type"] = "command";
        command["command"] = relay + " --hook " + config;
        command["timeout"] = kHookTimeoutSeconds;
        TJson group;
        // Tool hooks need a matcher; "*" is every tool.
        if (std::string_view(event) == "PreToolUse")
            group["matcher"] = "*";
        group["hooks"] = TJson::array({command});
        hooks[event] = TJson::array({group});
    }
    TJson status;
    status["type"] = "command";
    std::string line = relay + " --statusline " + config;
    // The user's command goes in as a single quoted word. With ccline --x, the line ends in
    // 'ccline --x', and the relay receives it as one argument.
    if (AUserStatusLine)
        line += " " + ShellQuote(AUserStatusLine->Command);
    status["command"] = line;
    // The test is for presence, so a padding of 0 is written too; with no padding the member is
    // left out.
    if (AUserStatusLine && AUserStatusLine->Padding)
        status["padding"] = *AUserStatusLine->Padding;
    TJson root;
    root["hooks"] = hooks;
    root["statusLine"] = status;
    return JsonText(root, 2);
}

// Any non-empty event name is accepted. Events not matched below, and Notifications of other
// types, leave State empty.
std::optional<THookReport> ParseHookReport(std::string_view AJson) {
    const nlohmann::json root = nlohmann::json::parse(AJson, nullptr, false);
    if (!root.is_object())
        return std::nullopt;
    THookReport r;
    r.Event = TextMember(root, "hook_event_name");
    if (r.Event.empty())
        return std::nullopt;
    r.SessionId = TextMember(root, "session_id");
    r.TranscriptPath = TextMember(root, "transcript_path");
    if (r.Event == "UserPromptSubmit" || r.Event == "PreToolUse") {
        r.State = TSessionState::Busy;
    } else if (r.Event == "SessionStart") {
        // A fresh, resumed or cleared session waits at its prompt. A compaction can come in
        // the middle of a turn, which goes on after it.
        if (TextMember(root, "source") != "compact")
            r.State = TSessionState::Idle;
    } else if (r.Event == "Stop" || r.Event == "SessionEnd") {
        r.State = TSessionState::Idle;
    } else if (r.Event == "Notification") {
        r.Message = TextMember(root, "message");
        // Only what asks the user for something; "auth_success" and the like do not. "idle_prompt"
        // ("Claude is waiting for your input") comes a minute after a finished reply in a
        // terminal without focus: the prompt sits idle and nobody is asked anything. Versions
        // without a type said it all through the message: the idle notice by its text, and
        // everything else asked.
        const std::string type = TextMember(root, "notification_type");
        if (type == "idle_prompt" || (type.empty() && r.Message == kIdlePromptMessage))
            r.State = TSessionState::Idle;
        else if (type.empty() || type == "permission_prompt" || type == "elicitation_dialog")
            r.State = TSessionState::Waiting;
    }
    return r;
}

// Any JSON object is accepted. Without rate_limits, both windows stay in their default, unknown
// state.
std::optional<TStatusReport> ParseStatusReport(std::string_view AJson) {
    const nlohmann::json root = nlohmann::json::parse(AJson, nullptr, false);
    if (!root.is_object())
        return std::nullopt;
    TStatusReport r;
    r.SessionId = TextMember(root, "session_id");
    r.TranscriptPath = TextMember(root, "transcript_path");
    if (const nlohmann::json* limits = JsonMember(root, "rate_limits")) {
        r.Limits.FiveHour = RateWindowOf(JsonMember(*limits, "five_hour"));
        r.Limits.SevenDay = RateWindowOf(JsonMember(*limits, "seven_day"));
    }
    return r;
}

std::optional<TSessionReport> ReadSessionReport(bool AStatusLine, std::string_view AJson) {
    // The flag, not the text, chooses the parser. A hook's input read as status line input still
    // gives a status report if it is an object.
    if (AStatusLine) {
        if (auto r = ParseStatusReport(AJson))
            return TSessionReport(std::move(*r));
    } else if (auto r = ParseHookReport(AJson)) {
        return TSessionReport(std::move(*r));
    }
    return std::nullopt;
}

// Stores the state even when it is unchanged, and returns only whether it differed.
bool TSessionStateArbiter::Set(TSessionState AState) {
    const bool changed = AState != FState;
    FState = AState;
    return changed;
}

// Before any hook, the screen is followed as it is. After one, a screen report counts only inside
// an open turn. An idle screen closes the turn, so a later busy screen is ignored until the next
// hook.
bool TSessionStateArbiter::ApplyScreen(TSessionState AState) {
    if (FHookAt) {
        if (!FTurnOpen)
            return false;
        // No hook tells of Esc: the prompt coming back is all there is.
        if (AState == TSessionState::Idle)
            FTurnOpen = false;
    }
    return Set(AState);
}

bool TSessionStateArbiter::Screen(TSessionState AState, TClock::time_point ANow) {
    // Within HookGrace of the last hook, only the latest screen report is kept. With a hook at
    // t=0, reports at 0.5 s and 1.5 s leave only the second one held. A report at 2.0 s or later
    // ends the grace, drops the held report and applies directly.
    if (FGrace && FHookAt && ANow < *FHookAt + TStateTuning::HookGrace) {
        FHeld = AState;
        return false;
    }
    FGrace = false;
    FHeld.reset();
    return ApplyScreen(AState);
}

// A hook applies at once, starts a new grace and discards any held screen report. Busy or Waiting
// opens a turn; Idle closes it.
bool TSessionStateArbiter::Hook(TSessionState AState, TClock::time_point ANow) {
    FHookAt = ANow;
    FGrace = true;
    FHeld.reset();
    FTurnOpen = AState != TSessionState::Idle;
    return Set(AState);
}

bool TSessionStateArbiter::Tick(TClock::time_point ANow) {
    // Does nothing while no grace runs or before it ends. Afterwards the held report, if there is
    // one, goes through ApplyScreen and so still obeys the open-turn rule.
    if (!FGrace || !FHookAt || ANow < *FHookAt + TStateTuning::HookGrace)
        return false;
    FGrace = false;
    const std::optional<TSessionState> held = FHeld;
    FHeld.reset();
    return held ? ApplyScreen(*held) : false;
}

std::optional<TSessionStateArbiter::TClock::time_point> TSessionStateArbiter::GraceEnd() const {
    if (!FGrace || !FHookAt)
        return std::nullopt;
    return *FHookAt + TStateTuning::HookGrace;
}

std::optional<fs::path> FindSessionTranscript(const fs::path& AWorkDir, std::string_view ASessionId,
                                              const std::vector<fs::path>& AProjectsFolders) {
    // An id is a UUID; anything that could leave the folder is no id.
    if (ASessionId.empty() || ASessionId.size() > 128)
        return std::nullopt;
    // Only letters, digits, '-' and '_' pass, so no '/' or '.' reaches the path built below.
    for (const char c : ASessionId)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'))
            return std::nullopt;
    // The folder is tried under the name it was given first, then under its resolved form when
    // that encodes differently. If resolving fails, only the second name is dropped.
    std::vector<std::string> names{EncodeProjectDir(AWorkDir.string())};
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(AWorkDir, ec);
    if (!ec && !resolved.empty() && EncodeProjectDir(resolved.string()) != names.front())
        names.push_back(EncodeProjectDir(resolved.string()));
    for (const fs::path& projects : AProjectsFolders)
        for (const std::string& name : names) {
            const fs::path file = projects / name / (std::string(ASessionId) + ".jsonl");
            // The error_code overload returns false on errors instead of throwing. The first
            // match, in folder order, wins.
            if (fs::is_regular_file(file, ec))
                return file;
        }
    return std::nullopt;
}

std::string ResumeFailedLine(std::string_view ASessionId) {
    // The escape sequences switch to red and back. \r\n also returns the cursor to the first
    // column.
    return "\033[31mThe session " + std::string(ASessionId) +
           " could not be resumed; a new session was started in its folder.\033[0m\r\n";
}

} // namespace tsr
