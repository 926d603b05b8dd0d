/*
 * Builds the usage bar's texts and colours and the wording of the usage prompt. The plan name
 * picks a row of kPlans for its message limit and display name. Block stats, or the five-hour rate
 * window when it is known, become label forms ordered from longest to shortest. LayoutUsageBar
 * measures these through the caller's AMeasure and keeps the first that fits. It right-aligns the
 * account label before the help button and gives what is left on the left to the session label.
 * UserNumberLocale picks the locale used for token counts.
 */
#include "u_usagelabels.h"

#include "u_text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <stdexcept>

namespace tsr {

namespace {

constexpr const char* kMiddleDot = "\xC2\xB7"; // U+00B7
constexpr const char* kSeparator = " \xC2\xB7 ";

// One plan: the name it is matched by, its message limit per block, and the name shown for it.
struct TPlanRow {
    const char* Name;
    int Limit;
    const char* Display;
};
constexpr TPlanRow kPlans[] = {
    {"free", 15, "Free"},   {"pro", 45, "Pro"},        {"max5", 225, "Max 5x"},
    {"max", 225, "Max 5x"}, {"max20", 900, "Max 20x"},
};
// Any unknown plan name lands on the "max20" row.
constexpr const TPlanRow& kFallbackPlan = kPlans[4];

// An exact, case-sensitive match; NormalisePlanName lowers and trims the name before matching.
const TPlanRow& PlanRow(std::string_view AName) {
    for (const auto& row : kPlans)
        if (AName == row.Name)
            return row;
    return kFallbackPlan;
}

// Pixel sizes are multiplied by the DPI scale and rounded to the nearest integer, with halves away
// from zero: 10 at 1.25 gives 13.
int Scaled(int APixels, double AScale) {
    return static_cast<int>(std::lround(APixels * AScale));
}

// The account label's pieces for an active block.
struct TPieces {
    std::string Messages, Percent, Reset;
};

// For example, 30 messages of 45 give "30 / 45 messages" and "67 %", since 3000 / 45 is 66.67.
TPieces Pieces(const TBlockStats& ABlock, int ALimit) {
    return {std::to_string(ABlock.Messages) + " / " + std::to_string(ALimit) + " messages",
            std::to_string(UsagePercent(ABlock.Messages, ALimit)) + " %",
            "reset " + FormatLocalHourMinute(ABlock.BlockEnd)};
}

} // namespace

std::string NormalisePlanName(std::string_view ARaw) {
    // Returns the matched row's name, so "max" stays "max" rather than becoming "max5", and
    // unknown names come back as "max20".
    return PlanRow(AsciiLower(TrimBlanks(ARaw))).Name;
}

int PlanMessageLimit(std::string_view APlanName) {
    return PlanRow(APlanName).Limit;
}

std::string PlanDisplayName(std::string_view APlanName) {
    return PlanRow(APlanName).Display;
}

// Returns 0 for a limit of zero or less. Otherwise it rounds to the nearest whole percent, with
// halves to even: 1 of 200 is 0.5 and gives 0, while 3 of 200 is 1.5 and gives 2.
int UsagePercent(std::int32_t AMessages, int ALimit) {
    if (ALimit <= 0)
        return 0;
    const double exact = static_cast<double>(AMessages) * 100.0 / ALimit;
    const double down = std::floor(exact);
    const double frac = exact - down;
    double r = down;
    if (frac > 0.5 || (frac == 0.5 && std::fmod(down, 2.0) != 0.0))
        r = down + 1.0;
    // A block's prompt count is saturated, not bounded by the plan; its percentage may pass
    // what an int holds and then stays at the largest one.
    return r >= static_cast<double>(std::numeric_limits<int>::max())
               ? std::numeric_limits<int>::max()
               : static_cast<int>(r);
}

TUsageColour AccountLabelColour(const TBlockStats& ABlock, int ALimit) {
    if (!ABlock.Active)
        return kUsageGrey;
    const int percent = UsagePercent(ABlock.Messages, ALimit);
    if (percent >= kUsageRedPercent)
        return kUsageRed;
    if (percent >= kUsageAmberPercent)
        return kUsageAmber;
    return kUsageGrey;
}

int RatePercent(const TRateWindow& AWindow) {
    // The value is clamped to 0..100, then halves are rounded up: 49.5 shows as 50.
    const double p = std::clamp(AWindow.UsedPercent, 0.0, 100.0);
    return static_cast<int>(std::floor(p + 0.5));
}

bool RateLimitsCurrent(const TRateLimits& ALimits, TUsageTime ANow) {
    // Known limits count as current only until the five-hour window's reset time has passed.
    return ALimits.Known() && ALimits.FiveHour.ResetsAt > ANow;
}

TSessionStats TabSessionStats(const TUsageSnapshot& ASnapshot, std::string_view AWorkDir,
                              const std::filesystem::path& ATranscript, TUsageTime ASince) {
    // A tab with a known transcript takes its figures from that file; otherwise they come from the
    // logs matched to its working folder.
    if (!ATranscript.empty())
        return ASnapshot.TranscriptStats(ATranscript, ASince);
    return ASnapshot.SessionStats(AWorkDir, ASince);
}

TUsageColour RateLimitColour(const TRateLimits& ALimits) {
    if (!ALimits.Known())
        return kUsageGrey;
    const int percent = RatePercent(ALimits.FiveHour);
    if (percent >= kUsageRedPercent)
        return kUsageRed;
    if (percent >= kUsageAmberPercent)
        return kUsageAmber;
    return kUsageGrey;
}

// Longest form first: with the seven-day figure (only when that is known), with the plan name,
// without the plan name, and the percentage alone. Callers take the first form that fits, or the
// last one.
std::vector<std::string> RateLimitLabelForms(const TRateLimits& ALimits, std::string_view APlanName) {
    const std::string plan = PlanDisplayName(APlanName) + " (5h): ";
    const std::string percent = std::to_string(RatePercent(ALimits.FiveHour)) + " %";
    const std::string core = percent + kSeparator + "reset " + FormatLocalHourMinute(ALimits.FiveHour.ResetsAt);
    std::vector<std::string> forms;
    if (ALimits.SevenDay.Known)
        forms.push_back(plan + core + kSeparator + "7d: " + std::to_string(RatePercent(ALimits.SevenDay)) + " %");
    forms.push_back(plan + core);
    forms.push_back(core);
    forms.push_back(percent);
    return forms;
}

std::vector<std::string> AccountLabelForms(const TBlockStats& ABlock, std::string_view APlanName,
                                           int ALimit, const std::locale& ALocale) {
    const std::string plan = PlanDisplayName(APlanName) + " (5h): ";
    // An inactive block has a single form, showing 0 messages used.
    if (!ABlock.Active)
        return {plan + "0 / " + std::to_string(ALimit) + " messages"};
    const TPieces p = Pieces(ABlock, ALimit);
    const std::string core = p.Messages + kSeparator + p.Percent + kSeparator + p.Reset;
    // Four forms, longest first, ending with the messages and percentage alone.
    return {
        plan + core + kSeparator + FormatTokenCount(ABlock.Tokens, ALocale) + " tokens",
        plan + core,
        core,
        p.Messages + kSeparator + p.Percent,
    };
}

std::string AccountLabelText(const TBlockStats& ABlock, std::string_view APlanName, int ALimit,
                             const TMeasureText& AMeasure, int AAvailable,
                             const std::locale& ALocale) {
    const auto forms = AccountLabelForms(ABlock, APlanName, ALimit, ALocale);
    for (const auto& form : forms)
        if (AMeasure(form) <= AAvailable)
            return form;
    // When no form fits, the shortest is used even though it overflows.
    return forms.back();
}

std::string SessionLabelText(const TSessionStats& ASession, const std::locale& ALocale) {
    return "Session: " + FormatTokenCount(ASession.Tokens, ALocale) + " tokens " + kMiddleDot +
           " " + std::to_string(ASession.Messages) + " replies";
}

std::string SessionLabelShortText(const TSessionStats& ASession, const std::locale& ALocale) {
    return FormatTokenCount(ASession.Tokens, ALocale) + " tok " + kMiddleDot + " " +
           std::to_string(ASession.Messages) + " repl";
}

// Lays out the bar from right to left, in pixels scaled by the DPI. Known rate limits take
// precedence over block counts for the account label. The session label gets the room left of the
// account label minus a gap, and it is shown only when a tab exists and that room reaches the
// minimum width. Its short form is used when the long one does not fit, and its width is always
// the whole room.
TUsageBarLayout LayoutUsageBar(const TUsageBarInput& AInput, const TMeasureText& AMeasure,
                               const std::locale& ALocale) {
    using M = TUsageBarMetrics;
    const double s = AInput.DpiScale;
    TUsageBarLayout r;
    const int right = AInput.HelpButtonLeft - Scaled(M::RightGap, s);
    const int left = Scaled(M::LeftLimit, s);
    const int available = right - left;

    if (AInput.Limits.Known()) {
        const auto forms = RateLimitLabelForms(AInput.Limits, AInput.PlanName);
        r.AccountText = forms.back();
        for (const auto& form : forms)
            if (AMeasure(form) <= available) {
                r.AccountText = form;
                break;
            }
        r.AccountColour = RateLimitColour(AInput.Limits);
    } else {
        r.AccountText = AccountLabelText(AInput.Block, AInput.PlanName, AInput.PlanLimit, AMeasure,
                                         available, ALocale);
        r.AccountColour = AccountLabelColour(AInput.Block, AInput.PlanLimit);
    }
    // A window narrower than the buttons leaves no room at all, never a negative width.
    r.AccountWidth = std::max(0, std::min(AMeasure(r.AccountText), available));
    r.AccountLeft = right - r.AccountWidth;
    r.AccountTop = Scaled(M::Top, s);
    r.AccountHeight = Scaled(M::Height, s);

    // This room can be negative; the minimum-width test then hides the session label.
    const int room = r.AccountLeft - Scaled(M::LabelGap, s) - left;
    if (AInput.HasTab && room >= Scaled(M::MinSessionWidth, s)) {
        r.SessionVisible = true;
        r.SessionText = SessionLabelText(AInput.Session, ALocale);
        if (AMeasure(r.SessionText) > room)
            r.SessionText = SessionLabelShortText(AInput.Session, ALocale);
        r.SessionLeft = left;
        r.SessionTop = Scaled(M::Top, s);
        r.SessionWidth = room;
        r.SessionHeight = Scaled(M::Height, s);
    }
    return r;
}

// Builds the prompt with CRLF line breaks. An inactive block reports 0 messages and no reset time.
std::string ExplainUsagePrompt(const TBlockStats& ABlock, std::string_view APlanName, int ALimit,
                               const std::locale& ALocale) {
    const std::string limit = std::to_string(ALimit);
    std::string used, reset;
    if (ABlock.Active) {
        used = std::to_string(ABlock.Messages) + " of " + limit + " messages (" +
               std::to_string(UsagePercent(ABlock.Messages, ALimit)) + " %), about " +
               FormatTokenCount(ABlock.Tokens, ALocale) + " tokens";
        reset = FormatLocalHourMinute(ABlock.BlockEnd);
    } else {
        used = "0 of " + limit + " messages";
        reset = "(no active window yet)";
    }
    return std::string("Explain in simple, plain words how my Claude usage limits work and where I "
                       "currently stand. Do not use tools, just answer. My current numbers:\r\n"
                       "- My plan: ") +
           PlanDisplayName(APlanName) + " (about " + limit +
           " messages per rolling 5-hour window)" + "\r\n" +
           "- Used in the current 5-hour window: " + used + "\r\n" +
           "- Current window resets at: " + reset + "\r\n" +
           "- Other plans for comparison (messages per 5 hours): " +
           "Free ~15, Pro ~45, Max 5x ~225, Max 20x ~900" + "\r\n" +
           "Please cover briefly: how the rolling 5-hour window works, that " +
           "there is also a weekly limit, what roughly counts as a message, " +
           "and whether I am close to any limit right now. Keep it short " +
           "and beginner-friendly.";
}

// Reads the first non-empty value of LC_ALL, LC_NUMERIC and LANG, and takes only the numeric facet
// of that locale on top of the classic one. With none of them set, the classic locale is returned.
std::locale UserNumberLocale() {
    const std::locale classic = std::locale::classic();
    std::string name;
    for (const char* var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            name = v;
            break;
        }
    }
    if (name.empty())
        return classic;
    try {
        std::locale numeric(classic, name.c_str(), std::locale::numeric);
        // The narrow facet holds one byte: a separator beyond ASCII (U+066B in Arabic
        // locales) would come out as a broken UTF-8 byte, so those keep the point.
        const wchar_t wide = std::use_facet<std::numpunct<wchar_t>>(numeric).decimal_point();
        if (wide <= 0 || wide > 0x7F)
            return classic;
        return numeric;
    } catch (const std::runtime_error&) {
        return classic; // named but not installed here
    }
}

} // namespace tsr
