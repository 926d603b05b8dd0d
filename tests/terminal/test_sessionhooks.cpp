// The rules of what Claude Code reports about a tab: the private settings file, the hook and
// status line inputs, the state rule between hooks and screen, and the transcript look-up.
#include "u_json.h"
#include "u_launch.h"
#include "u_sessionhooks.h"
#include "u_testenv.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

using namespace tsr;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SessionSettings, HooksAndStatusLineRunTheRelayOnTheTabsConfiguration) {
    const std::string text = SessionSettingsText("/opt/my app/tessarine-hook", "/run/u/it's/tsr-mcp-8760.json",
                                                 TUserStatusLine{"~/bin/line.sh --short", 2});
    const nlohmann::json j = nlohmann::json::parse(text);
    // Each word is wrapped in single quotes, and a quote inside a word becomes '\'' (close,
    // escaped quote, reopen), so it's turns into 'it'\''s'; the space in "my app" stays inside the
    // quotes.
    const std::string hook = "'/opt/my app/tessarine-hook' --hook '/run/u/it'\\''s/tsr-mcp-8760.json'";
    // Every event in kRelayedHookEvents must get exactly one hook group whose single command is
    // the relay with --hook and the configuration path.
    for (const char* event : kRelayedHookEvents) {
        SCOPED_TRACE(event);
        ASSERT_EQ(j["hooks"][event].size(), 1u);
        const auto& group = j["hooks"][event][0];
        EXPECT_EQ(group["hooks"][0]["type"], "command");
        EXPECT_EQ(group["hooks"][0]["command"], hook);
        // Only the PreToolUse group carries a "matcher" key; every other event's group has none.
        EXPECT_EQ(group.contains("matcher"), std::string(event) == "PreToolUse");
    }
    // The user's own status line command follows the relay's arguments as one quoted word, and its
    // padding is copied through unchanged.
    EXPECT_EQ(j["statusLine"]["command"], "'/opt/my app/tessarine-hook' --statusline '/run/u/it'\\''s/tsr-mcp-8760.json' "
                                          "'~/bin/line.sh --short'");
    EXPECT_EQ(j["statusLine"]["padding"], 2);

    // The shell gives the relay exactly these words, whatever the names hold.
    const std::string probe = "printf '%s\\n' " + ShellQuote("a'b $HOME `x` \"q\"") + " >/dev/null";
    // std::system returns a wait status, so WEXITSTATUS takes printf's exit code; $HOME, backticks
    // and double quotes sit inside the quoted word, and the check is only that the shell ran the
    // line without error.
    EXPECT_EQ(WEXITSTATUS(std::system(probe.c_str())), 0);
}

// SplitCommandLine undoes BuildCommandLine's quoting, so the last two words can be compared as
// plain strings; an empty settings path leaves --settings out altogether.
TEST(SessionSettings, CommandLinePassesTheSettingsFileLast) {
    const std::string cmd = BuildCommandLine("claude", "", "/t/tsr-mcp-1.json", "/t/tsr-settings-1.json");
    const auto args = SplitCommandLine(cmd);
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(args[args.size() - 2], "--settings");
    EXPECT_EQ(args.back(), "/t/tsr-settings-1.json");
    EXPECT_EQ(BuildCommandLine("claude", "", "", "").find("--settings"), std::string::npos);
}

// The order of precedence shown is managed file over project settings.json over user
// settings.json; settings.local.json is also read, but an entry that is not of type "command", or
// a file that is not valid JSON, is skipped and the next file down is used.
TEST(SessionSettings, UsersStatusLineComesFromTheFileClaudeCodePrefers) {
    test::TTempDir root;
    const fs::path work = root / "work";
    const fs::path user = root / "user";
    fs::create_directories(work / ".claude");
    fs::create_directories(user);
    const fs::path managed = root / "managed.json";
    // The project folder exists but holds no settings, the user folder is empty and the managed
    // file does not exist, so there is no status line at all.
    EXPECT_FALSE(UserStatusLine(work, user, managed));
    test::WriteAll(user / "settings.json", R"({"statusLine":{"type":"command","command":"user-line"}})");
    EXPECT_EQ(UserStatusLine(work, user, managed)->Command, "user-line");
    test::WriteAll(work / ".claude" / "settings.json", R"({"statusLine":{"type":"command","command":"project-line","padding":1}})");
    EXPECT_EQ(UserStatusLine(work, user, managed)->Command, "project-line");
    EXPECT_EQ(UserStatusLine(work, user, managed)->Padding, 1);
    // A broken or foreign entry is passed over, not taken.
    test::WriteAll(work / ".claude" / "settings.local.json", R"({"statusLine":{"type":"static","command":"x"}})");
    EXPECT_EQ(UserStatusLine(work, user, managed)->Command, "project-line");
    test::WriteAll(work / ".claude" / "settings.local.json", "{broken");
    EXPECT_EQ(UserStatusLine(work, user, managed)->Command, "project-line");
    test::WriteAll(managed, R"({"statusLine":{"type":"command","command":"managed-line"}})");
    EXPECT_EQ(UserStatusLine(work, user, managed)->Command, "managed-line");
}

// The table fixes the state each event maps to: SessionStart is Idle only for source "startup" (a
// "compact" start sets nothing), a Notification is Idle for the idle prompt and Waiting for a
// permission request, and one it does not recognise keeps its message but sets no state; a
// non-string or missing event name, a JSON array and bytes that are not JSON all fail to parse.
TEST(HookReport, EventsAndTheStateTheySet) {
    const struct {
        const char* Json;
        bool Parsed;
        std::optional<TSessionState> State;
        const char* Message;
    } cases[] = {
        {R"({"hook_event_name":"SessionStart","session_id":"s","transcript_path":"/p/s.jsonl","source":"startup"})", true, TSessionState::Idle, ""},
        {R"({"hook_event_name":"SessionStart","source":"compact"})", true, std::nullopt, ""},
        {R"({"hook_event_name":"UserPromptSubmit","prompt":"x"})", true, TSessionState::Busy, ""},
        {R"({"hook_event_name":"PreToolUse","tool_name":"Bash"})", true, TSessionState::Busy, ""},
        {R"({"hook_event_name":"Notification","message":"Claude needs your permission to use Bash","notification_type":"permission_prompt"})",
         true, TSessionState::Waiting, "Claude needs your permission to use Bash"},
        // The prompt left alone for a minute asks nothing: idle, with or without its type.
        {R"({"hook_event_name":"Notification","message":"Claude is waiting for your input","notification_type":"idle_prompt"})",
         true, TSessionState::Idle, "Claude is waiting for your input"},
        {R"({"hook_event_name":"Notification","message":"Claude is waiting for your input"})", true, TSessionState::Idle,
         "Claude is waiting for your input"},
        {R"({"hook_event_name":"Notification","message":"Claude needs your permission to use Bash"})", true,
         TSessionState::Waiting, "Claude needs your permission to use Bash"},
        {R"({"hook_event_name":"Notification","message":"Signed in","notification_type":"auth_success"})", true, std::nullopt, "Signed in"},
        {R"({"hook_event_name":"Stop"})", true, TSessionState::Idle, ""},
        {R"({"hook_event_name":"SessionEnd","reason":"exit"})", true, TSessionState::Idle, ""},
        {R"({"hook_event_name":"PostToolUse"})", true, std::nullopt, ""},
        {R"({"hook_event_name":42})", false, std::nullopt, ""},
        {R"({"session_id":"s"})", false, std::nullopt, ""},
        {"[1,2]", false, std::nullopt, ""},
        {"\xff garbage", false, std::nullopt, ""},
    };
    // For rows that must fail, only the has_value check applies, so the loop moves on before
    // touching State or Message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Json);
        const auto r = ParseHookReport(c.Json);
        ASSERT_EQ(r.has_value(), c.Parsed);
        if (!r)
            continue;
        EXPECT_EQ(r->State, c.State);
        EXPECT_EQ(r->Message, c.Message);
    }
    // Only the first row has a session id and transcript path, so those fields are checked once
    // here.
    const auto start = ParseHookReport(cases[0].Json);
    EXPECT_EQ(start->SessionId, "s");
    EXPECT_EQ(start->TranscriptPath, "/p/s.jsonl");
}

// resets_at is accepted either as a number of seconds since the epoch or as an ISO 8601 UTC text;
// 1738425600 seconds becomes 1738425600000 ms.
TEST(StatusReport, RateLimitsWhenTheyAreThere) {
    const auto full = ParseStatusReport(
        R"({"session_id":"s","transcript_path":"/t.jsonl","rate_limits":{"five_hour":{"used_percentage":23.5,"resets_at":1738425600},)"
        R"("seven_day":{"used_percentage":41.2,"resets_at":"2025-02-06T16:00:00Z"}}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->SessionId, "s");
    ASSERT_TRUE(full->Limits.Known());
    EXPECT_DOUBLE_EQ(full->Limits.FiveHour.UsedPercent, 23.5);
    EXPECT_EQ(full->Limits.FiveHour.ResetsAt.time_since_epoch(), 1738425600000ms);
    ASSERT_TRUE(full->Limits.SevenDay.Known);
    EXPECT_EQ(full->Limits.SevenDay.ResetsAt.time_since_epoch(), 1738857600000ms);
    // Each of these parses as a report but leaves the limits unknown: no rate_limits, an empty
    // object, a percentage given as text, no resets_at, or a resets_at of 1738425600000000.
    for (const char* without : {R"({"session_id":"s"})", R"({"rate_limits":{}})",
                                R"({"rate_limits":{"five_hour":{"used_percentage":"23","resets_at":1}}})",
                                R"({"rate_limits":{"five_hour":{"used_percentage":23}}})",
                                R"({"rate_limits":{"five_hour":{"used_percentage":23,"resets_at":1738425600000000}}})"}) {
        const auto r = ParseStatusReport(without);
        ASSERT_TRUE(r) << without;
        EXPECT_FALSE(r->Limits.Known()) << without;
    }
    // Text that is not JSON gives no report at all, unlike the inputs above.
    EXPECT_FALSE(ParseStatusReport("not json"));
}

// The rows show the arbiter's rule: a hook sets the state at once and opens a grace of HookGrace,
// during which screen reports are only held; a Tick at the grace's end applies the held state
// unless the last hook said Idle; after the grace the screen may change the state within a turn
// opened by a Busy or Waiting hook, until it reports Idle, after which only the next hook changes
// anything.
TEST(StateArbiter, HooksWinTheScreenFillsInWithinATurn) {
    using S = TSessionState;
    // Every step's offset is added to t0, so the grace boundaries can be written as grace, grace +
    // 1s and so on.
    const auto t0 = TSessionStateArbiter::TClock::time_point{} + 100s;
    const auto grace = TStateTuning::HookGrace;
    // Each row: the steps (source, state, time after t0) and the state after the last.
    enum class Src { Screen, Hook, Tick };
    struct TStep {
        Src From;
        S State;
        std::chrono::milliseconds At;
    };
    const struct {
        const char* Name;
        std::vector<TStep> Steps;
        S Expected;
    } cases[] = {
        {"the screen alone is followed", {{Src::Screen, S::Busy, 0ms}, {Src::Screen, S::Waiting, 500ms}}, S::Waiting},
        {"a hook sets the state at once", {{Src::Screen, S::Idle, 0ms}, {Src::Hook, S::Busy, 10ms}}, S::Busy},
        {"the screen lagging behind a hook is held",
         {{Src::Hook, S::Idle, 0ms}, {Src::Screen, S::Busy, 300ms}}, S::Idle},
        {"what the screen said in the grace applies when it ends",
         {{Src::Hook, S::Busy, 0ms}, {Src::Screen, S::Idle, 300ms}, {Src::Tick, S::Idle, grace}}, S::Idle},
        {"a wait only the hook knows stays while the screen is quiet",
         {{Src::Screen, S::Idle, 0ms}, {Src::Hook, S::Waiting, 1000ms}, {Src::Tick, S::Idle, 1000ms + grace + 60s}},
         S::Waiting},
        {"a screen change after the grace takes over",
         {{Src::Hook, S::Waiting, 0ms}, {Src::Tick, S::Idle, grace}, {Src::Screen, S::Busy, grace + 1s}}, S::Busy},
        {"the next hook wins again",
         {{Src::Hook, S::Busy, 0ms}, {Src::Screen, S::Idle, grace + 1s}, {Src::Hook, S::Busy, grace + 2s}}, S::Busy},
        {"a tick before the grace ends changes nothing",
         {{Src::Hook, S::Busy, 0ms}, {Src::Screen, S::Idle, 100ms}, {Src::Tick, S::Idle, 200ms}}, S::Busy},
        // At an idle prompt the screen shows what the user types, which may read like a question
        // or like work: only the next hook says otherwise.
        {"typed text at an idle prompt is no question",
         {{Src::Hook, S::Idle, 0ms}, {Src::Tick, S::Idle, grace}, {Src::Screen, S::Waiting, grace + 1s}}, S::Idle},
        {"typed text at an idle prompt is no work",
         {{Src::Hook, S::Idle, 0ms}, {Src::Screen, S::Busy, grace + 1s}, {Src::Screen, S::Idle, grace + 2s},
          {Src::Screen, S::Busy, grace + 3s}},
         S::Idle},
        {"what the screen held after an idle hook is dropped at the grace's end",
         {{Src::Hook, S::Idle, 0ms}, {Src::Screen, S::Waiting, 300ms}, {Src::Tick, S::Idle, grace}}, S::Idle},
        // Within a turn the screen tells what no hook does.
        {"a question in a turn that no hook reports",
         {{Src::Hook, S::Busy, 0ms}, {Src::Screen, S::Waiting, grace + 1s}}, S::Waiting},
        {"an answered question goes back to work",
         {{Src::Hook, S::Busy, 0ms}, {Src::Hook, S::Waiting, 1s}, {Src::Screen, S::Busy, 1s + grace + 1s}}, S::Busy},
        {"an interrupted reply is idle and typing after it stays so",
         {{Src::Hook, S::Busy, 0ms}, {Src::Screen, S::Idle, grace + 1s}, {Src::Screen, S::Waiting, grace + 2s}}, S::Idle},
        {"the next prompt opens a turn again",
         {{Src::Hook, S::Busy, 0ms}, {Src::Screen, S::Idle, grace + 1s}, {Src::Hook, S::Busy, grace + 2s},
          {Src::Screen, S::Waiting, 2 * grace + 3s}},
         S::Waiting},
    };
    // Each row gets a fresh arbiter, and only the state after its last step is compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSessionStateArbiter a;
        for (const TStep& s : c.Steps) {
            if (s.From == Src::Screen)
                a.Screen(s.State, t0 + s.At);
            else if (s.From == Src::Hook)
                a.Hook(s.State, t0 + s.At);
            else
                a.Tick(t0 + s.At);
        }
        EXPECT_EQ(a.State(), c.Expected);
    }
}

// The transcript is looked for as id.jsonl inside the folder named by EncodeProjectDir of the
// working directory, under each projects root in the order given.
TEST(SessionTranscript, FoundOnlyWhereClaudeCodeKeepsIt) {
    test::TTempDir root;
    const fs::path projects = root / "projects";
    const fs::path work = root / "my.proj";
    fs::create_directories(work);
    const std::string id = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    // The encoded folder does not exist yet, so nothing is found.
    EXPECT_FALSE(FindSessionTranscript(work, id, {projects}));
    const fs::path folder = projects / EncodeProjectDir(work.string());
    fs::create_directories(folder);
    test::WriteAll(folder / (id + ".jsonl"), "{}\n");
    // The first root does not exist; the search goes on to the second and returns the full path
    // there.
    EXPECT_EQ(FindSessionTranscript(work, id, {root / "elsewhere", projects}), folder / (id + ".jsonl"));
    // Whatever the id says, it never leaves the folder.
    test::WriteAll(projects / "x.jsonl", "{}\n");
    // projects/x.jsonl now exists, so an id such as "../x" that resolved against the folder would
    // reach a real file; each of these ids must still be refused.
    for (const char* bad : {"", "../x", "a/b", "x.jsonl", "..", "id with blank"})
        EXPECT_FALSE(FindSessionTranscript(work, bad, {projects})) << bad;
}
