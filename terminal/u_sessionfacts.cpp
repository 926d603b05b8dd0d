#include "u_sessionfacts.h"

namespace tsr {

std::optional<TSessionState> TSessionFacts::Apply(const TSessionReport& AReport, TWallTime ANow) {
    if (const auto* r = std::get_if<TStatusReport>(&AReport)) {
        StatusLineSeen = true;
        if (!r->SessionId.empty())
            ClaudeSessionId = r->SessionId;
        if (!r->TranscriptPath.empty())
            TranscriptPath = r->TranscriptPath;
        // A status line from a version that reports no limits leaves the last known ones.
        if (r->Limits.Known()) {
            RateLimits = r->Limits;
            RateLimitsAt = ANow;
        }
        return std::nullopt;
    }
    const auto& h = std::get<THookReport>(AReport);
    LastHookEvent = h.Event;
    // Every event names the session; a new one (after /clear) replaces the old.
    if (!h.SessionId.empty())
        ClaudeSessionId = h.SessionId;
    if (!h.TranscriptPath.empty())
        TranscriptPath = h.TranscriptPath;
    if (h.State)
        WaitMessage = *h.State == TSessionState::Waiting ? h.Message : std::string();
    return h.State;
}

} // namespace tsr
