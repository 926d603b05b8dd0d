// Golden cases for what one log line means, for times, folder names and token counts.
#include "usage_fixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace tsr {
namespace {

using test::AssistantLine;
using test::At;
using test::PromptLine;
using test::ToolResultLine;
using TKind = TParsedUsageLine::TKind;

// kTs has milliseconds; the last check of GoldenCases expects it to parse to 1741594200250 ms
// since the epoch.
constexpr const char* kTs = "2025-03-10T08:10:00.250Z";
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Tokens, IsPrompt and ReplyKey are checked only for cases of kind Entry.
struct TLineCase {
    const char* Name;
    std::string Line;
    TKind Kind;
    std::int64_t Tokens = 0;
    bool IsPrompt = false;
    std::string ReplyKey = {};
};

TEST(UsageLine, GoldenCases) {
    // ReplyKey joins message id and request id with this separator byte; an empty request id
    // leaves a trailing separator, and a missing message id gives an empty key.
    const std::string sep = "\x1f";
    // Lines that are not JSON or lack a timestamp or message are Ignored; lines of the right shape
    // with wrongly typed members are Broken.
    const TLineCase cases[] = {
        {"reply with all four counts", AssistantLine(kTs, "msg_1", "req_1", 10, 20, 300, 4000),
         TKind::Entry, 4330, false, "msg_1" + sep + "req_1"},
        {"reply without request id", AssistantLine(kTs, "msg_2", "", 1, 2), TKind::Entry, 3, false,
         "msg_2" + sep},
        {"reply with null and missing counts",
         R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"id":"m","usage":{"input_tokens":null,"output_tokens":7}}})",
         TKind::Entry, 7, false, "m" + sep},
        {"reply without a message id cannot be matched",
         R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"usage":{"output_tokens":5}}})",
         TKind::Entry, 5, false, ""},
        {"prompt with text content", PromptLine(kTs), TKind::Entry, 0, true},
        {"prompt with a text array",
         R"({"type":"user","timestamp":"2025-03-10T08:10:00Z","message":{"content":[{"type":"text","text":"hi"}]}})",
         TKind::Entry, 0, true},
        {"tool result is not a prompt", ToolResultLine(kTs), TKind::Ignored},
        {"tool result after text is not a prompt",
         R"({"type":"user","timestamp":"2025-03-10T08:10:00Z","message":{"content":[{"type":"text","text":"x"},{"type":"tool_result","content":"y"}]}})",
         TKind::Ignored},
        {"reply without usage adds nothing",
         R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"id":"m","content":[]}})",
         TKind::Ignored},
        {"summary line fails the quick filter",
         R"({"type":"summary","summary":"Fix the build","leafUuid":"x"})", TKind::Ignored},
        {"system line mentioning a user",
         R"({"type":"system","timestamp":"2025-03-10T08:10:00Z","message":{"role":"user"}})",
         TKind::Ignored},
        {"not JSON", R"({"type":"user", broken)", TKind::Ignored},
        {"no timestamp", R"({"type":"user","message":{"content":"hi"}})", TKind::Ignored},
        {"no message", R"({"type":"user","timestamp":"2025-03-10T08:10:00Z"})", TKind::Ignored},
        {"message that is not an object",
         R"({"type":"user","timestamp":"2025-03-10T08:10:00Z","message":"hi"})", TKind::Broken},
        {"usage that is not an object",
         R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"usage":[1,2]}})",
         TKind::Broken},
        {"token count as text",
         R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"usage":{"input_tokens":"12"}}})",
         TKind::Broken},
        {"token count with a fraction",
         R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"usage":{"output_tokens":1.5}}})",
         TKind::Broken},
        {"negative counts are left out",
         AssistantLine(kTs, "m", "r", -5000000, 7, -3, 10), TKind::Entry, 17, false,
         "m" + sep + "r"},
        {"counts beyond the largest sum stop there",
         AssistantLine(kTs, "m", "r", kMax, kMax, kMax, 1), TKind::Entry, kMax, false,
         "m" + sep + "r"},
        {"the largest count alone",
         R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"usage":{"output_tokens":9223372036854775807}}})",
         TKind::Entry, kMax},
        {"count beyond the signed range",
         R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"usage":{"output_tokens":9223372036854775808}}})",
         TKind::Broken},
        {"timestamp that is not ISO 8601",
         R"({"type":"user","timestamp":"yesterday","message":{"content":"hi"}})", TKind::Broken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TParsedUsageLine r = ParseUsageLine(c.Line);
        EXPECT_EQ(r.Kind, c.Kind);
        // Non-entries carry no fields worth comparing.
        if (c.Kind != TKind::Entry)
            continue;
        EXPECT_EQ(r.Entry.Tokens, c.Tokens);
        EXPECT_EQ(r.Entry.IsPrompt, c.IsPrompt);
        EXPECT_EQ(r.ReplyKey, c.ReplyKey);
    }
    // Time is kept at millisecond resolution.
    EXPECT_EQ(ParseUsageLine(PromptLine(kTs)).Entry.Time.time_since_epoch().count(),
              1741594200250LL);
}

TEST(UsageLine, KeepsTheKindsOfTokensAndTheModel) {
    const struct {
        const char* Name;
        std::string Line;
        TTokenParts Parts;
        std::string Model;
    } cases[] = {
        {"all four kinds", AssistantLine(kTs, "m", "r", 10, 20, 300, 4000), {10, 20, 300, 4000},
         "claude-sonnet-4-20250514"},
        {"missing, null and negative kinds are 0",
         R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"model":"x","usage":{"input_tokens":null,"output_tokens":7,"cache_read_input_tokens":-3}}})",
         {0, 7, 0, 0}, "x"},
        {"the last model member counts",
         R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"model":"a","usage":{"output_tokens":1},"model":"b"}})",
         {0, 1, 0, 0}, "b"},
        {"a model that is not text is none",
         R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"model":7,"usage":{"output_tokens":1}}})",
         {0, 1, 0, 0}, ""},
        {"a model outside the message is none",
         R"({"type":"assistant","model":"top","timestamp":"2025-03-10T08:10:00Z","message":{"usage":{"output_tokens":1}}})",
         {0, 1, 0, 0}, ""},
        {"a second message forgets the first one's model",
         R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"model":"a"},"message":{"usage":{"output_tokens":2}}})",
         {0, 2, 0, 0}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both parsers must agree; Tokens always equals the sum of the four parts.
        for (const TParsedUsageLine& r : {ParseUsageLine(c.Line), ParseUsageLineFully(c.Line)}) {
            ASSERT_EQ(r.Kind, TKind::Entry);
            EXPECT_EQ(r.Entry.Parts, c.Parts);
            EXPECT_EQ(r.Entry.Tokens, c.Parts.Total());
            EXPECT_EQ(r.Model, c.Model);
        }
    }
}

// Fractions past milliseconds are cut off (.123456 gives 123), offsets may be written as ±hh:mm,
// ±hhmm or ±hh, and a date alone means midnight UTC; impossible dates, hours past 23 and trailing
// text are rejected.
TEST(UsageTime, ParsesIso8601Forms) {
    const struct {
        const char* Text;
        std::int64_t UnixMs; // -1: rejected
    } cases[] = {
        {"2025-03-10T08:10:00.250Z", 1741594200250LL},
        {"2025-03-10T08:10:00Z", 1741594200000LL},
        {"2025-03-10T08:10:00.123456Z", 1741594200123LL},
        {"2025-03-10T10:10:00+02:00", 1741594200000LL},
        {"2025-03-10T02:40:00-0530", 1741594200000LL},
        {"2025-03-10T09:10:00+01", 1741594200000LL},
        {"2025-03-10 08:10:00", 1741594200000LL}, // no offset: UTC
        {"2025-03-10T08:10", 1741594200000LL},
        {"2025-03-10", 1741564800000LL},
        {"2025-13-10T08:10:00Z", -1},
        {"2025-02-30T08:10:00Z", -1},
        {"2025-03-10T25:10:00Z", -1},
        {"2025-03-10T08:10:00Zjunk", -1},
        {"10.03.2025 08:10", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const auto t = ParseIso8601(c.Text);
        if (c.UnixMs < 0) {
            EXPECT_FALSE(t.has_value());
        } else {
            ASSERT_TRUE(t.has_value());
            EXPECT_EQ(t->time_since_epoch().count(), c.UnixMs);
        }
    }
}

TEST(UsageTime, LocalFormsFollowTheZone) {
    {
        test::TFixedZone zone(test::kCentralEurope);
        // The offset follows daylight saving time: +01:00 in March, +02:00 in July.
        EXPECT_EQ(FormatIso8601Local(At("2025-03-10T08:10:05Z")), "2025-03-10T09:10:05+01:00");
        EXPECT_EQ(FormatIso8601Local(At("2025-07-10T08:10:05Z")), "2025-07-10T10:10:05+02:00");
        EXPECT_EQ(FormatLocalHourMinute(At("2025-03-10T13:00:00Z")), "14:00");
        EXPECT_EQ(LocalFullHour(At("2025-03-10T08:59:59.999Z")), At("2025-03-10T08:00:00Z"));
        // Without an offset a command-line time means the wall clock here.
        EXPECT_EQ(ParseIso8601("2025-03-10T09:10:00", true), At("2025-03-10T08:10:00Z"));
        EXPECT_EQ(ParseIso8601("2025-03-10T09:10:00Z", true), At("2025-03-10T09:10:00Z"));
    }
    {
        // Where the local hour does not start on a UTC hour the block still starts on a
        // local full hour.
        test::TFixedZone zone("IST-5:30");
        // 04:10Z is 09:40 at +05:30, which floors to 09:00 local, that is 03:30Z.
        EXPECT_EQ(LocalFullHour(At("2025-03-10T04:10:00Z")), At("2025-03-10T03:30:00Z"));
        EXPECT_EQ(FormatIso8601Local(At("2025-03-10T03:30:00Z")), "2025-03-10T09:00:00+05:30");
    }
    {
        test::TFixedZone zone("<-0330>3:30");
        EXPECT_EQ(FormatIso8601Local(At("2025-03-10T03:30:00Z")), "2025-03-10T00:00:00-03:30");
    }
}

// Each character that is not a letter or digit becomes one dash, and a trailing slash is dropped,
// so C:\Work gives two dashes for the colon and backslash.
TEST(UsageProjectDir, EncodesLikeClaudeCode) {
    const struct {
        const char* Dir;
        const char* Folder;
    } cases[] = {
        {"/home/u/my.proj", "-home-u-my-proj"},
        {"/home/u/my.proj/", "-home-u-my-proj"},
        {"/home/u/my proj_2", "-home-u-my-proj-2"},
        {"C:\\Work\\my app", "C--Work-my-app"},
        {"/home/u/Bäckerei", "-home-u-B-ckerei"},     // one character, one dash
        {"/home/u/\xF0\x9F\x98\x80x", "-home-u---x"}, // outside the basic plane: two
        {"/", "-"},
        {"/a/\xFF/b", "-a---b"}, // stray byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Dir);
        EXPECT_EQ(EncodeProjectDir(c.Dir), c.Folder);
    }
}

// A numpunct facet whose decimal point is a comma, used to build a comma locale.
struct TCommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST(UsageTokenCount, ShortFormsWithTheLocaleSeparator) {
    const std::locale point = std::locale::classic();
    // The locale takes ownership of the facet created with new.
    const std::locale comma(std::locale::classic(), new TCommaDecimal);
    const struct {
        std::int64_t Count;
        const char* Point;
        const char* Comma;
    } cases[] = {
        {0, "0", "0"},
        {999, "999", "999"},
        {1000, "1.0k", "1,0k"},
        {1500, "1.5k", "1,5k"},
        {34567, "34.6k", "34,6k"},
        {999949, "999.9k", "999,9k"},
        {999950, "1.0M", "1,0M"},
        {1240000, "1.2M", "1,2M"},
        {1250000, "1.3M", "1,3M"},
        {2000000, "2.0M", "2,0M"},
        {12345678, "12.3M", "12,3M"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Count);
        EXPECT_EQ(FormatTokenCount(c.Count, point), c.Point);
        EXPECT_EQ(FormatTokenCount(c.Count, comma), c.Comma);
    }
    // The global locale is the default.
    const std::locale old = std::locale::global(comma);
    const std::string text = FormatTokenCount(1000);
    std::locale::global(old);
    EXPECT_EQ(text, "1,0k");
}

} // namespace
} // namespace tsr
