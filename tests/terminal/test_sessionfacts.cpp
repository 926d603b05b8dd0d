// What a tab keeps of Claude Code's reports, fed in the order Claude sends them.
#include "u_sessionfacts.h"

#include <gtest/gtest.h>

using namespace tsr;

namespace {
const TWallTime kT0{std::chrono::seconds(1'700'000'000)};

TStatusReport Status(const std::string& AId, bool ALimits) {
    TStatusReport r{AId, "/t/" + AId + ".jsonl", {}};
    r.Limits.FiveHour.Known = ALimits;
    r.Limits.FiveHour.UsedPercent = 23;
    return r;
}
THookReport Hook(std::string AEvent, std::string AId, std::optional<TSessionState> AState, std::string AMessage = {}) {
    return {std::move(AEvent), std::move(AId), {}, AState, std::move(AMessage)};
}
} // namespace

TEST(SessionFacts, LimitsAndTheirTimeStayUntilNewOnesArrive) {
    TSessionFacts f;
    EXPECT_EQ(f.Apply(Status("a", true), kT0), std::nullopt) << "a status line says nothing of the state";
    EXPECT_TRUE(f.StatusLineSeen);
    EXPECT_EQ(f.ClaudeSessionId, "a");
    EXPECT_EQ(f.TranscriptPath, "/t/a.jsonl");
    EXPECT_TRUE(f.RateLimits.Known());
    EXPECT_EQ(f.RateLimitsAt, kT0);
    // A status line without limits keeps the last known ones and when they came.
    f.Apply(Status("a", false), kT0 + std::chrono::minutes(5));
    EXPECT_TRUE(f.RateLimits.Known());
    EXPECT_EQ(f.RateLimitsAt, kT0);
}

TEST(SessionFacts, HooksNameTheSessionAndTheNoticeLastsWhileTheTabWaits) {
    TSessionFacts f;
    f.Apply(Hook("SessionStart", "a", TSessionState::Idle), kT0);
    EXPECT_EQ(f.Apply(Hook("Notification", "", TSessionState::Waiting, "needs permission"), kT0),
              TSessionState::Waiting);
    EXPECT_EQ(f.ClaudeSessionId, "a") << "an event without an id keeps the one known";
    EXPECT_EQ(f.WaitMessage, "needs permission");
    EXPECT_EQ(f.LastHookEvent, "Notification");
    // An event that says nothing of the state leaves the notice.
    EXPECT_EQ(f.Apply(Hook("PostToolUse", "a", std::nullopt), kT0), std::nullopt);
    EXPECT_EQ(f.WaitMessage, "needs permission");
    EXPECT_EQ(f.LastHookEvent, "PostToolUse");
    // After /clear the session is a new one; working again ends the notice.
    EXPECT_EQ(f.Apply(Hook("UserPromptSubmit", "b", TSessionState::Busy), kT0), TSessionState::Busy);
    EXPECT_EQ(f.ClaudeSessionId, "b");
    EXPECT_EQ(f.WaitMessage, "");
    EXPECT_FALSE(f.StatusLineSeen);
}
