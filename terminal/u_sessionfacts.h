// What Claude Code has told a tab about itself through its hooks and status line: its
// session, its transcript, the notice the tab waits on, the last hook event and the rate
// limits. Only the keeping; reading the reports is u_sessionhooks', showing them the panel's.
#pragma once

#include "u_sessionhooks.h"
#include "u_termscripts.h"

#include <optional>
#include <string>

namespace tsr {

struct TSessionFacts {
    std::string ClaudeSessionId;
    std::string TranscriptPath;
    // The text of the Notification that made the tab wait, while it waits.
    std::string WaitMessage;
    std::string LastHookEvent;
    bool StatusLineSeen = false;
    TRateLimits RateLimits;
    TWallTime RateLimitsAt{};

    // Takes one report in (ANow stamps limits that arrive); the state a hook gives the tab is
    // returned for the page to apply.
    std::optional<TSessionState> Apply(const TSessionReport& AReport, TWallTime ANow);
};

} // namespace tsr
