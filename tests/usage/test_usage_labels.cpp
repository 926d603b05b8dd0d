// The status bar's rules: plans, percent and colour, label texts and their places, and the
// explanation prompt.
#include "u_usagelabels.h"
#include "usage_fixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace tsr {
namespace {

using test::At;

// Six pixels per character, as a fixed-pitch font would measure.
int Measure(std::string_view AText) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a multi-byte
    // separator measures as one character, 6 pixels.
    int chars = 0;
    for (unsigned char c : AText)
        if ((c & 0xC0) != 0x80)
            ++chars;
    return chars * 6;
}

// An active block from 09:00 to 14:00 at +01:00; ATokens defaults to 0 for tests that only count
// messages.
TBlockStats ActiveBlock(std::int32_t AMessages, std::int64_t ATokens = 0) {
    TBlockStats b;
    b.Active = true;
    b.BlockStart = At("2025-03-10T09:00:00+01:00");
    b.BlockEnd = At("2025-03-10T14:00:00+01:00");
    b.Messages = AMessages;
    b.Tokens = ATokens;
    return b;
}

// Names are trimmed and lowercased ("Pro " becomes pro); "MAX" keeps the name max but gets the Max
// 5x limit and display name, while "ultra", an empty name and any other text fall back to max20.
TEST(UsagePlans, NamesLimitsAndDisplayNames) {
    const struct {
        const char* Raw;
        const char* Name;
        int Limit;
        const char* Display;
    } cases[] = {
        {"free", "free", 15, "Free"},       {"Pro ", "pro", 45, "Pro"},
        {"max5", "max5", 225, "Max 5x"},    {"MAX", "max", 225, "Max 5x"},
        {"max20", "max20", 900, "Max 20x"}, {"ultra", "max20", 900, "Max 20x"},
        {"", "max20", 900, "Max 20x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Raw);
        const std::string name = NormalisePlanName(c.Raw);
        EXPECT_EQ(name, c.Name);
        EXPECT_EQ(PlanMessageLimit(name), c.Limit);
        EXPECT_EQ(PlanDisplayName(name), c.Display);
    }
    EXPECT_EQ(PlanDisplayName("anything else"), "Max 20x");
}

// The percent is rounded: 33/45 is 73.3, shown as 73 and grey; 34/45 is 75.6, shown as 76 and
// amber. By these cases amber begins at 75 and red at 90.
TEST(UsageColour, PercentAndThresholds) {
    const struct {
        int Messages, Limit, Percent;
        TUsageColour Colour;
    } cases[] = {
        {33, 45, 73, kUsageGrey},    {34, 45, 76, kUsageAmber}, {40, 45, 89, kUsageAmber},
        {41, 45, 91, kUsageRed},     {9, 900, 1, kUsageGrey},   {4, 900, 0, kUsageGrey},
        {1, 200, 0, kUsageGrey}, // 0.5 rounds to the even 0
        {3, 200, 2, kUsageGrey}, // 1.5 rounds to the even 2
        {150, 200, 75, kUsageAmber}, {180, 200, 90, kUsageRed}, {60, 45, 133, kUsageRed},
        // The most prompts a block can count, against the smallest plan: no wrap-around.
        {std::numeric_limits<std::int32_t>::max(), 45, std::numeric_limits<int>::max(), kUsageRed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Messages) + "/" + std::to_string(c.Limit));
        EXPECT_EQ(UsagePercent(c.Messages, c.Limit), c.Percent);
        EXPECT_EQ(AccountLabelColour(ActiveBlock(c.Messages), c.Limit), c.Colour);
    }
    // A default TBlockStats is not active, so even 44 of 45 messages stay grey.
    TBlockStats idle;
    idle.Messages = 44; // without an active block nothing is used up
    EXPECT_EQ(AccountLabelColour(idle, 45), kUsageGrey);
}

TEST(UsageAccountLabel, NarrowerSpaceDropsTokensThenPlanThenReset) {
    test::TFixedZone zone(test::kCentralEurope);
    const TBlockStats b = ActiveBlock(12, 34567);
    // 34567 tokens shows as 34.6k, 12/900 is 1.33 shown as 1 %, and the reset is BlockEnd in local
    // time.
    const std::string full =
        "Max 20x (5h): 12 / 900 messages \xC2\xB7 1 % \xC2\xB7 reset 14:00 \xC2\xB7 34.6k tokens";
    const std::string noTokens =
        "Max 20x (5h): 12 / 900 messages \xC2\xB7 1 % \xC2\xB7 reset 14:00";
    const std::string noPlan = "12 / 900 messages \xC2\xB7 1 % \xC2\xB7 reset 14:00";
    const std::string last = "12 / 900 messages \xC2\xB7 1 %";
    const std::locale loc = std::locale::classic();
    EXPECT_EQ(AccountLabelForms(b, "max20", 900, loc),
              (std::vector<std::string>{full, noTokens, noPlan, last}));
    // The text is the first form whose measured width fits: a width equal to the form's width
    // fits, and one pixel less moves to the next form.
    EXPECT_EQ(AccountLabelText(b, "max20", 900, Measure, 1000, loc), full);
    EXPECT_EQ(AccountLabelText(b, "max20", 900, Measure, Measure(full), loc), full);
    EXPECT_EQ(AccountLabelText(b, "max20", 900, Measure, Measure(full) - 1, loc), noTokens);
    EXPECT_EQ(AccountLabelText(b, "max20", 900, Measure, Measure(noTokens) - 1, loc), noPlan);
    EXPECT_EQ(AccountLabelText(b, "max20", 900, Measure, Measure(noPlan) - 1, loc), last);
    EXPECT_EQ(AccountLabelText(b, "max20", 900, Measure, 10, loc), last); // shown clipped
    // Without an active block the label shows only plan and count, with no percent, reset or
    // tokens.
    EXPECT_EQ(AccountLabelText(TBlockStats{}, "max20", 900, Measure, 10, loc),
              "Max 20x (5h): 0 / 900 messages");
    EXPECT_EQ(AccountLabelText(TBlockStats{}, "max", 225, Measure, 1000, loc),
              "Max 5x (5h): 0 / 225 messages");
}

TEST(UsageBarLayout, PlacesBothLabelsAndHidesTheSessionWhenCramped) {
    test::TFixedZone zone(test::kCentralEurope);
    TUsageBarInput in;
    in.Block = ActiveBlock(12, 34567);
    in.HasTab = true;
    in.Session = {12345, 7};
    const std::locale loc = std::locale::classic();

    in.HelpButtonLeft = 1224; // a 1280-pixel window
    TUsageBarLayout wide = LayoutUsageBar(in, Measure, loc);
    // The account label is right-aligned 10 pixels left of the help button.
    const int right = 1224 - 10;
    EXPECT_EQ(wide.AccountWidth, Measure(wide.AccountText));
    EXPECT_EQ(wide.AccountLeft + wide.AccountWidth, right);
    EXPECT_EQ(wide.AccountTop, 7);
    EXPECT_EQ(wide.AccountHeight, 15);
    EXPECT_TRUE(wide.SessionVisible);
    EXPECT_EQ(wide.SessionText, "Session: 12.3k tokens \xC2\xB7 7 replies");
    // The session label starts at 350 and runs up to 18 pixels before the account label.
    EXPECT_EQ(wide.SessionLeft, 350);
    EXPECT_EQ(wide.SessionWidth, wide.AccountLeft - 18 - 350);

    // Just too little room for the long session text: its short form.
    in.HelpButtonLeft = 360 + Measure(wide.AccountText) + 18 + Measure(wide.SessionText) - 1;
    EXPECT_EQ(LayoutUsageBar(in, Measure, loc).SessionText, "12.3k tok \xC2\xB7 7 repl");

    // Below 70 pixels the session label goes.
    in.HelpButtonLeft = 360 + Measure(wide.AccountText) + 18 + 70;
    EXPECT_TRUE(LayoutUsageBar(in, Measure, loc).SessionVisible);
    in.HelpButtonLeft -= 1;
    EXPECT_FALSE(LayoutUsageBar(in, Measure, loc).SessionVisible);

    // No tab, no session label.
    in.HelpButtonLeft = 1224;
    in.HasTab = false;
    EXPECT_FALSE(LayoutUsageBar(in, Measure, loc).SessionVisible);

    // A window narrower than the buttons: no negative width.
    in.HelpButtonLeft = 200;
    const TUsageBarLayout cramped = LayoutUsageBar(in, Measure, loc);
    EXPECT_EQ(cramped.AccountWidth, 0);
    EXPECT_EQ(cramped.AccountText, "12 / 900 messages \xC2\xB7 1 %");
}

TEST(UsageRateLimits, ReportedFiguresReplaceTheEstimateWithTheSameThresholds) {
    test::TFixedZone zone(test::kCentralEurope);
    TRateLimits limits;
    // 23.4 percent shows as 23 % and 41.5 as 42 %; the reset time comes from the five-hour window.
    limits.FiveHour = {true, 23.4, At("2025-03-10T14:00:00+01:00")};
    limits.SevenDay = {true, 41.5, At("2025-03-14T09:00:00+01:00")};
    const std::string week = "Max 20x (5h): 23 % \xC2\xB7 reset 14:00 \xC2\xB7 7d: 42 %";
    EXPECT_EQ(RateLimitLabelForms(limits, "max20"),
              (std::vector<std::string>{week, "Max 20x (5h): 23 % \xC2\xB7 reset 14:00", "23 % \xC2\xB7 reset 14:00", "23 %"}));
    // With the seven-day figure cleared, the 7d part is left out of the label.
    limits.SevenDay = {};
    EXPECT_EQ(RateLimitLabelForms(limits, "pro").front(), "Pro (5h): 23 % \xC2\xB7 reset 14:00");

    // Colour by the reported percentage, whatever the message count says.
    const struct {
        double Percent;
        TUsageColour Colour;
    } colours[] = {{0, kUsageGrey}, {74.4, kUsageGrey}, {74.5, kUsageAmber}, {89.4, kUsageAmber},
                   {89.5, kUsageRed}, {100, kUsageRed}, {250, kUsageRed}, {-3, kUsageGrey}};
    for (const auto& c : colours) {
        limits.FiveHour.UsedPercent = c.Percent;
        EXPECT_EQ(RateLimitColour(limits), c.Colour) << c.Percent;
    }
    EXPECT_EQ(RateLimitColour(TRateLimits{}), kUsageGrey);

    TUsageBarInput in;
    in.HelpButtonLeft = 1224;
    in.HasTab = true;
    in.Block = ActiveBlock(850); // the estimate would say red
    limits.FiveHour.UsedPercent = 12;
    in.Limits = limits;
    const TUsageBarLayout l = LayoutUsageBar(in, Measure, std::locale::classic());
    // Reported limits win over the message estimate for both text and colour.
    EXPECT_EQ(l.AccountText, "Max 20x (5h): 12 % \xC2\xB7 reset 14:00");
    EXPECT_EQ(l.AccountColour, kUsageGrey);
    in.Limits = TRateLimits{};
    EXPECT_EQ(LayoutUsageBar(in, Measure, std::locale::classic()).AccountColour, kUsageRed) << "the estimate again";

    // Limits of a window that has reset are stale.
    EXPECT_TRUE(RateLimitsCurrent(limits, At("2025-03-10T13:59:00+01:00")));
    EXPECT_FALSE(RateLimitsCurrent(limits, At("2025-03-10T14:00:00+01:00")));
}

TEST(UsageBarLayout, PixelsScaleWithTheScreen) {
    TUsageBarInput in;
    in.DpiScale = 1.5;
    in.HelpButtonLeft = 1800;
    in.HasTab = true;
    const TUsageBarLayout l = LayoutUsageBar(in, Measure, std::locale::classic());
    // At scale 1.5 each pixel figure grows: margin 10 becomes 15, top 7 becomes 10.5 rounded to
    // 11, start 350 becomes 525 and gap 18 becomes 27.
    EXPECT_EQ(l.AccountLeft + l.AccountWidth, 1800 - 15);
    EXPECT_EQ(l.AccountTop, 11); // 10.5 rounded
    EXPECT_EQ(l.SessionLeft, 525);
    EXPECT_EQ(l.SessionWidth, l.AccountLeft - 27 - 525);
}

TEST(UsageExplain, TheExactPrompt) {
    test::TFixedZone zone(test::kCentralEurope);
    const std::locale loc = std::locale::classic();
    // The prompt's lines are joined by CRLF; the percent and the reset time follow the same rules
    // as the label.
    EXPECT_EQ(
        ExplainUsagePrompt(ActiveBlock(12, 34567), "max20", 900, loc),
        "Explain in simple, plain words how my Claude usage limits work and where I currently "
        "stand. Do not use tools, just answer. My current numbers:\r\n"
        "- My plan: Max 20x (about 900 messages per rolling 5-hour window)\r\n"
        "- Used in the current 5-hour window: 12 of 900 messages (1 %), about 34.6k tokens\r\n"
        "- Current window resets at: 14:00\r\n"
        "- Other plans for comparison (messages per 5 hours): Free ~15, Pro ~45, Max 5x ~225, "
        "Max 20x ~900\r\n"
        "Please cover briefly: how the rolling 5-hour window works, that there is also a weekly "
        "limit, what roughly counts as a message, and whether I am close to any limit right now. "
        "Keep it short and beginner-friendly.");
    // Without an active block the usage line has no percent or tokens, and the reset line shows a
    // placeholder.
    const std::string idle = ExplainUsagePrompt(TBlockStats{}, "pro", 45, loc);
    EXPECT_NE(idle.find("- My plan: Pro (about 45 messages per rolling 5-hour window)\r\n"
                        "- Used in the current 5-hour window: 0 of 45 messages\r\n"
                        "- Current window resets at: (no active window yet)\r\n"),
              std::string::npos);
}

TEST(UsageLabels, TokenCountsFollowTheNumericLocaleOfTheEnvironment) {
    // de_DE.UTF-8 is generated by the set-up step; xx_YY is installed nowhere.
    try {
        std::locale("de_DE.UTF-8");
    } catch (const std::runtime_error&) {
        // FAIL ends the test here, so the cases below run only when the locale exists.
        FAIL() << "the locale de_DE.UTF-8 is missing: run scripts/setup.sh";
    }
    const struct {
        const char* LcAll;
        const char* LcNumeric;
        const char* Lang;
        const char* Expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, "1.5M"},
        {"de_DE.UTF-8", nullptr, nullptr, "1,5M"},
        {nullptr, "de_DE.UTF-8", "C", "1,5M"},
        {nullptr, nullptr, "de_DE.UTF-8", "1,5M"},
        {"C", "de_DE.UTF-8", "de_DE.UTF-8", "1.5M"},  // LC_ALL wins
        {"", "de_DE.UTF-8", nullptr, "1,5M"},         // an empty variable counts as unset
        {nullptr, "C.UTF-8", "de_DE.UTF-8", "1.5M"},  // the numeric category beats LANG
        {nullptr, nullptr, "POSIX", "1.5M"},
        {"xx_YY.UTF-8", nullptr, nullptr, "1.5M"},   // not installed: the point, no exception
        {"de_DE.UTF-8@nonsense", nullptr, nullptr, "1.5M"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.LcAll ? c.LcAll : "-") + " " + (c.LcNumeric ? c.LcNumeric : "-") +
                     " " + (c.Lang ? c.Lang : "-"));
        // A null value is shown as "-" in the trace.
        test::TScopedEnv all("LC_ALL", c.LcAll);
        test::TScopedEnv numeric("LC_NUMERIC", c.LcNumeric);
        test::TScopedEnv lang("LANG", c.Lang);
        // By the cases, LC_ALL comes first, then LC_NUMERIC, then LANG; an empty value counts as
        // unset, and a locale that is not installed or has an invalid name falls back to the
        // classic decimal point without throwing.
        const std::locale loc = UserNumberLocale();
        EXPECT_EQ(SessionLabelText(TSessionStats{1500000, 3}, loc),
                  std::string("Session: ") + c.Expected + " tokens \xC2\xB7 3 replies");
    }
    // Asking changes nothing global: the C++ default stays classic for everybody else.
    test::TScopedEnv all("LC_ALL", "de_DE.UTF-8");
    (void)UserNumberLocale();
    // The default-constructed locale is still classic after the call, so UserNumberLocale does not
    // set the global locale.
    EXPECT_EQ(FormatTokenCount(1500000, std::locale()), "1.5M");
}

} // namespace
} // namespace tsr
