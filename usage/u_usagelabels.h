// The rules of the usage status bar that need no window: plans and their limits, the account
// and session label texts and where they go, the account label's colour, and the prompt that
// asks Claude to explain the numbers. The widget measures text and shows what this computes.
#pragma once

#include "u_usage.h"

#include <cstdint>
#include <functional>
#include <locale>
#include <string>
#include <string_view>

namespace tsr {

// Timing of the usage display.
struct TUsageTiming {
    // The first refresh comes soon after start so the labels fill quickly...
    static constexpr int FirstTickMs = 2000;
    // ...later ones when the logs change, this long after the first change is told: Claude
    // Code writes a reply as several lines in quick succession, and one refresh reads them all,
    // while the figures still follow at once to a person's eye.
    static constexpr int ChangeDelayMs = 300;
    // Where the logs cannot be watched (no such facility, no projects folder yet, the watch
    // limit reached) they are looked at every few seconds instead.
    static constexpr int TickMs = 4000;
    // The running block's end is shown this long after it, so the clock has surely passed it.
    static constexpr int BlockEndSlackMs = 1000;
    // "Refresh usage now" makes the next tick come almost at once.
    static constexpr int RefreshNowMs = 200;
};
static_assert(TUsageTiming::RefreshNowMs < TUsageTiming::FirstTickMs &&
              TUsageTiming::FirstTickMs <= TUsageTiming::TickMs);
static_assert(TUsageTiming::ChangeDelayMs < TUsageTiming::TickMs,
              "a watched change must show sooner than looking would have found it");

// Plans: the normalised key ("free", "pro", "max5", "max", "max20"), its messages per 5-hour
// block and its display name.
std::string NormalisePlanName(std::string_view ARaw); // trimmed, lower case, unknown → "max20"
int PlanMessageLimit(std::string_view APlanName);     // 15, 45, 225, 225, else 900
std::string PlanDisplayName(std::string_view APlanName);

inline constexpr const char* kDefaultPlanName = "max20";

// messages × 100 / limit, rounded to the nearest integer, halves to even; 0 for a limit <= 0.
int UsagePercent(std::int32_t AMessages, int ALimit);

struct TUsageColour {
    int R, G, B;
    bool operator==(const TUsageColour&) const = default;
};
inline constexpr TUsageColour kUsageGrey{212, 212, 212};
inline constexpr TUsageColour kUsageAmber{229, 165, 12};
inline constexpr TUsageColour kUsageRed{224, 48, 48};
inline constexpr int kUsageAmberPercent = 75;
inline constexpr int kUsageRedPercent = 90;

// Grey without an active block or below 75 %, amber below 90 %, red from 90 %.
TUsageColour AccountLabelColour(const TBlockStats& ABlock, int ALimit);

// The account's rate limits as Claude Code itself reports them (its status line input carries
// them in current versions): the share of a window used and when the window resets.
struct TRateWindow {
    bool Known = false;
    double UsedPercent = 0;
    TUsageTime ResetsAt{};
    bool operator==(const TRateWindow&) const = default;
};
struct TRateLimits {
    TRateWindow FiveHour;
    TRateWindow SevenDay;
    bool Known() const { return FiveHour.Known; }
    bool operator==(const TRateLimits&) const = default;
};
// The reported percentage rounded to a whole one, halves up, within 0..100 for the colour.
int RatePercent(const TRateWindow& AWindow);
// Reported limits speak of a window that has not reset yet; after its reset they are stale.
bool RateLimitsCurrent(const TRateLimits& ALimits, TUsageTime ANow);
// The same thresholds as the estimate's colour, on the reported percentage.
TUsageColour RateLimitColour(const TRateLimits& ALimits);
// The account label from reported limits, longest first:
// "Max 20x (5h): 23 % · reset 14:00 · 7d: 41 %", without the plan, without the week, "23 %".
std::vector<std::string> RateLimitLabelForms(const TRateLimits& ALimits, std::string_view APlanName);

// Width in pixels of a text in the label's font.
using TMeasureText = std::function<int(std::string_view)>;

// The account label texts, longest first: every form for an active block, or the single form
// without one.
std::vector<std::string> AccountLabelForms(const TBlockStats& ABlock, std::string_view APlanName,
                                           int ALimit, const std::locale& ALocale = std::locale());
// The first form that fits AAvailable pixels, else the last (shown clipped).
std::string AccountLabelText(const TBlockStats& ABlock, std::string_view APlanName, int ALimit,
                             const TMeasureText& AMeasure, int AAvailable,
                             const std::locale& ALocale = std::locale());

// A tab's figures: its own transcript when Claude Code named it, else (nobody said) every log
// of its working directory, as before.
TSessionStats TabSessionStats(const TUsageSnapshot& ASnapshot, std::string_view AWorkDir,
                              const std::filesystem::path& ATranscript, TUsageTime ASince);

// "Session: 12.3k tokens · 4 replies" and its short form "12.3k tok · 4 repl".
std::string SessionLabelText(const TSessionStats& ASession,
                             const std::locale& ALocale = std::locale());
std::string SessionLabelShortText(const TSessionStats& ASession,
                                  const std::locale& ALocale = std::locale());

// Everything the status bar needs to place its two labels. Pixels are at 96 DPI in the
// constants and scaled by ADpiScale.
struct TUsageBarInput {
    int HelpButtonLeft = 0; // left edge of the "Explain my usage" button
    double DpiScale = 1.0;
    TBlockStats Block;
    std::string PlanName = kDefaultPlanName;
    int PlanLimit = 900;
    bool HasTab = false;
    TSessionStats Session;
    // When Claude Code reported them, these replace the estimate from the message count.
    TRateLimits Limits;
};

struct TUsageBarLayout {
    std::string AccountText;
    int AccountLeft = 0, AccountTop = 0, AccountWidth = 0, AccountHeight = 0;
    TUsageColour AccountColour = kUsageGrey;
    bool SessionVisible = false;
    std::string SessionText;
    int SessionLeft = 0, SessionTop = 0, SessionWidth = 0, SessionHeight = 0;
};

struct TUsageBarMetrics {
    static constexpr int RightGap = 10;        // between the account label and the help button
    static constexpr int LeftLimit = 350;      // the buttons on the left end here
    static constexpr int LabelGap = 18;        // between the session and the account label
    static constexpr int MinSessionWidth = 70; // below this the session label is hidden
    static constexpr int Top = 7;
    static constexpr int Height = 15;
};

TUsageBarLayout LayoutUsageBar(const TUsageBarInput& AInput, const TMeasureText& AMeasure,
                               const std::locale& ALocale = std::locale());

// The numeric conventions the user chose in the environment, for the decimal separator of
// token counts: the first of LC_ALL, LC_NUMERIC and LANG that is set, as the C library picks
// the numeric category. Only that category is taken; unset, "C", or a locale this machine
// has not installed give the classic locale. Nothing global changes: callers pass it on, so
// JSON, INI and page scripts keep their points whatever the user's locale is.
std::locale UserNumberLocale();

// "Explain my usage (asks Claude)": the question typed into the active session as one
// message of several lines, then sent.
std::string ExplainUsagePrompt(const TBlockStats& ABlock, std::string_view APlanName, int ALimit,
                               const std::locale& ALocale = std::locale());
inline constexpr const char* kExplainUsageNoSession =
    "Open a Claude session first - the explanation is inserted into the active session.";
inline constexpr const char* kRefreshUsageHint = "Refresh usage now";
inline constexpr const char* kExplainUsageHint = "Explain my usage (asks Claude)";

} // namespace tsr
