// "--usage-report" over a log tree and a settings file in a private profile.
#include "u_usagelabels.h"
#include "u_usagereport.h"
#include "usage_fixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

namespace tsr {
namespace {

namespace fs = std::filesystem;
using test::AppendText;
using test::AssistantLine;
using test::PromptLine;

// Sets USERPROFILE and HOME to the temporary folder and APPDATA to its appdata subfolder, so each
// report reads the logs written under Projects() and the settings written by Settings(). FDir is
// declared before the three TScopedEnv members, so it is built first; their initialisers depend on
// that order.
class UsageReport : public ::testing::Test {
protected:
    UsageReport()
        : FProfile("USERPROFILE", FDir.Path().c_str()), FHome("HOME", FDir.Path().c_str()),
          FAppData("APPDATA", (FDir.Path() / "appdata").c_str()) {}

    // Json() parses Out with nlohmann::json::parse, which throws if the output is not valid JSON.
    // The test then fails rather than comparing an empty object.
    struct TRun {
        int Code;
        std::string Out, Err;
        nlohmann::json Json() const { return nlohmann::json::parse(Out); }
    };
    // Puts kUsageReportOption in front of the arguments, so each test passes only what follows the
    // option on a command line. Both output streams are captured as strings.
    TRun Run(std::vector<std::string> AArgs) {
        AArgs.insert(AArgs.begin(), kUsageReportOption);
        std::ostringstream out, err;
        const int code = RunUsageReport(AArgs, out, err);
        return {code, out.str(), err.str()};
    }
    // Creates the appdata/tessarine folder before writing settings.ini into it.
    void Settings(const std::string& AText) {
        fs::create_directories(FDir / "appdata" / "tessarine");
        test::WriteAll(FDir / "appdata" / "tessarine" / "settings.ini", AText);
    }
    // Returns a local ISO 8601 stamp from AAgo before now, cut to milliseconds.
    static std::string Ago(std::chrono::seconds AAgo) {
        return FormatIso8601Local(
            std::chrono::time_point_cast<std::chrono::milliseconds>(TUsageClock::now() - AAgo));
    }
    fs::path Projects() const { return FDir / ".claude" / "projects"; }

    test::TTempDir FDir;
    test::TScopedEnv FProfile, FHome, FAppData;
};

TEST_F(UsageReport, PrintsTheBlockThePlanAndTheSession) {
    Settings("[Session]\r\nLastWorkDir=/x\r\n[Usage]\r\nBlockTokenLimit=0\r\nPlan= Pro \r\n");
    const fs::path work = FDir / "work" / "my.proj";
    fs::create_directories(work);
    // The log folder is named by EncodeProjectDir of the work directory, so a.jsonl belongs to the
    // session and b.jsonl under -elsewhere does not.
    const std::string folder = EncodeProjectDir(work.string());
    AppendText(Projects() / folder / "a.jsonl",
               PromptLine(Ago(std::chrono::minutes(3))) + "\n" +
                   AssistantLine(Ago(std::chrono::minutes(2)), "m1", "r1", 1000, 234) + "\n");
    AppendText(Projects() / "-elsewhere" / "b.jsonl",
               PromptLine(Ago(std::chrono::minutes(1))) + "\n");

    // The one positional argument is the session directory.
    const TRun r = Run({work.string()});
    ASSERT_EQ(r.Code, 0) << r.Err;
    const auto j = r.Json();
    EXPECT_EQ(j["block"]["active"], true);
    EXPECT_EQ(j["block"]["tokens"], 1234);
    EXPECT_EQ(j["block"]["messages"], 2);
    // The plan value " Pro " is trimmed and lowered to the name "pro" and keeps "Pro" for display.
    EXPECT_EQ(j["plan"],
              (nlohmann::json{{"name", "pro"}, {"display", "Pro"}, {"messageLimit", 45}}));
    EXPECT_EQ(j["session"]["workDir"], work.string());
    // With no --since, the session starts where the block starts.
    EXPECT_EQ(j["session"]["since"], j["block"]["start"]);
    EXPECT_EQ(j["session"]["tokens"], 1234);
    EXPECT_EQ(j["session"]["messages"], 2);
    // Member order as documented, one line of text.
    EXPECT_EQ(r.Out.find("{\"block\":{\"active\":true,\"start\":\""), 0u);
    EXPECT_LT(r.Out.find("\"plan\""), r.Out.find("\"session\""));
    // The only newline is the last character, so the JSON is a single line.
    EXPECT_EQ(r.Out.find('\n'), r.Out.size() - 1);

    // The times are local with their offset, on a full hour, five hours apart.
    const auto start = ParseIso8601(j["block"]["start"].get<std::string>());
    const auto end = ParseIso8601(j["block"]["end"].get<std::string>());
    ASSERT_TRUE(start && end);
    EXPECT_EQ(*end - *start, std::chrono::hours(5));
    EXPECT_EQ(FormatIso8601Local(*start), j["block"]["start"]);
    // The start lies on a local full hour and survives a round trip through FormatIso8601Local.
    EXPECT_EQ(LocalFullHour(*start), *start);

    // A later --since leaves out what came before.
    const TRun later =
        Run({work.string(), "--since", Ago(std::chrono::minutes(2) + std::chrono::seconds(30))});
    ASSERT_EQ(later.Code, 0) << later.Err;
    EXPECT_EQ(later.Json()["session"]["messages"], 1);
    EXPECT_EQ(later.Json()["session"]["tokens"], 1234);
}

// A TUsageTracker reads the same tree through the changed HOME. Its figures must match the
// report's.
TEST_F(UsageReport, AgreesWithTheStatusBarFigures) {
    AppendText(Projects() / "-w" / "a.jsonl",
               PromptLine(Ago(std::chrono::minutes(30))) + "\n" +
                   AssistantLine(Ago(std::chrono::minutes(29)), "m1", "r1", 10, 1) + "\n" +
                   AssistantLine(Ago(std::chrono::minutes(29)), "m1", "r1", 10, 900) + "\n" +
                   PromptLine(Ago(std::chrono::minutes(5))) + "\n");
    // m1/r1 appears twice, with outputs 1 and 900. The expected 910 is 10 + 900: only the larger
    // copy counts, not the sum of 921.
    TUsageTracker tracker;
    tracker.Refresh();
    const TBlockStats bar = tracker.Snapshot()->BlockStats();

    // With no directory argument, the output has no session member.
    const TRun r = Run({});
    ASSERT_EQ(r.Code, 0) << r.Err;
    const auto j = r.Json();
    EXPECT_EQ(j.contains("session"), false);
    EXPECT_EQ(j["block"]["tokens"], bar.Tokens);
    EXPECT_EQ(j["block"]["messages"], bar.Messages);
    EXPECT_EQ(j["block"]["start"], FormatIso8601Local(bar.BlockStart));
    EXPECT_EQ(j["block"]["end"], FormatIso8601Local(bar.BlockEnd));
    // No settings file was written, so the plan falls back to max20 with a 900-message limit.
    EXPECT_EQ(j["plan"]["name"], "max20"); // no settings file
    EXPECT_EQ(j["plan"]["messageLimit"], 900);
    EXPECT_EQ(bar.Tokens, 910);
}

// The first reply puts int64 max into both input and output, and the next adds negative counts.
// The expected totals stay at int64 max, neither wrapping nor falling below it.
TEST_F(UsageReport, HugeAndNegativeCountsNeverTurnTheSumNegative) {
    // The log that once printed "tokens":-5000002.
    const std::string huge = std::to_string(std::numeric_limits<std::int64_t>::max());
    const std::string at = Ago(std::chrono::minutes(2));
    AppendText(Projects() / "-w" / "a.jsonl",
               R"({"type":"assistant","timestamp":")" + at +
                   R"(","message":{"id":"m1","usage":{"input_tokens":)" + huge +
                   R"(,"output_tokens":)" + huge + R"(}}})" + "\n" +
                   R"({"type":"assistant","timestamp":")" + at +
                   R"(","message":{"id":"m2","usage":{"input_tokens":-5000000,"output_tokens":-2}}})" +
                   "\n" + AssistantLine(at, "m3", "r3", 1, 1) + "\n");
    // The session directory /w, whose lines are under the -w folder here.
    const TRun r = Run({"/w"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Json()["block"]["tokens"], std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(r.Json()["block"]["messages"], 0);
    EXPECT_EQ(r.Json()["session"]["tokens"], std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(r.Json()["session"]["messages"], 3);
}

// No logs exist at all, so the block is inactive and its times are JSON null.
TEST_F(UsageReport, WithoutARunningBlockTheTimesAreNull) {
    // The key is matched in any case, and the value MAX is read as the Max 5x plan with 225
    // messages.
    Settings("[Usage]\nplan=MAX\n");
    const TRun r = Run({"--since", "2025-01-01T00:00:00Z", (FDir / "w").string()});
    ASSERT_EQ(r.Code, 0) << r.Err;
    const auto j = r.Json();
    EXPECT_EQ(j["block"], (nlohmann::json{{"active", false},
                                          {"start", nullptr},
                                          {"end", nullptr},
                                          {"tokens", 0},
                                          {"messages", 0}}));
    EXPECT_EQ(j["plan"]["display"], "Max 5x");
    EXPECT_EQ(j["plan"]["messageLimit"], 225);
    EXPECT_EQ(j["session"]["tokens"], 0);
    // The --since time given in UTC comes back formatted in local time.
    EXPECT_EQ(j["session"]["since"], FormatIso8601Local(*ParseIso8601("2025-01-01T00:00:00Z")));
}

TEST_F(UsageReport, AnEarlySinceReadsOlderFilesToo) {
    const fs::path log = Projects() / "-w" / "old.jsonl";
    AppendText(log, AssistantLine(Ago(std::chrono::minutes(60 * 9)), "m1", "r1", 77, 0) + "\n");
    // Backdates the file by nine hours, so it is read only because --since reaches further back
    // than that.
    fs::last_write_time(log, fs::file_time_type::clock::now() - std::chrono::hours(9));
    const TRun r = Run({"/w", "--since=" + Ago(std::chrono::minutes(60 * 10))});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Json()["session"]["tokens"], 77);
    // The reply is nine hours old, outside any running five-hour block.
    EXPECT_EQ(r.Json()["block"]["active"], false); // the status bar would not see it either
}

TEST_F(UsageReport, BadArgumentsExplainThemselves) {
    const struct {
        std::vector<std::string> Args;
        const char* Says;
    } cases[] = {
        {{"/w", "--since"}, "--since needs a time"},
        {{"--since", "2025-01-01T00:00:00Z"}, "--since needs a directory"},
        {{"/w", "--since", "last tuesday"}, "not an ISO 8601 time"},
        {{"/w", "/v"}, "only one directory"},
        {{"--verbose"}, "unknown option --verbose"},
        {{"/w", "--since", "2025-01-01", "--since", "2025-01-02"}, "--since given twice"},
    };
    // Each bad command line exits with code 2, prints nothing to Out and names its fault in Err.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Says);
        const TRun r = Run(c.Args);
        EXPECT_EQ(r.Code, 2);
        EXPECT_EQ(r.Out, "");
        EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
    }
    // --help is not an error: it exits with 0 and prints the usage line to Out.
    const TRun help = Run({"--help"});
    EXPECT_EQ(help.Code, 0);
    EXPECT_NE(help.Out.find("--usage-report [DIR] [--since TIME]"), std::string::npos);
}

// Cases, in order: a byte order mark, then lowercase section and key with spaces around the value;
// quotes removed; an unknown plan falls back to max20. A Plan in another section, or one commented
// out with ';', is ignored. When the key repeats, the first value wins. An empty file gives max20.
TEST(UsageSettings, ReadsThePlanLikeTheProgramDoes) {
    const struct {
        const char* Ini;
        const char* Plan;
    } cases[] = {
        {"[Usage]\nPlan=pro\n", "pro"},
        {"\xEF\xBB\xBF[usage]\r\n plan = Free \r\n", "free"},
        {"[Usage]\nPlan=\"max5\"\n", "max5"},
        {"[Usage]\nPlan=ultra\n", "max20"},
        {"[UI]\nPlan=pro\n[Usage]\nBlockTokenLimit=0\n", "max20"},
        {"; Plan=pro\n[Usage]\n;Plan=pro\n", "max20"},
        {"[Usage]\nPlan=pro\nPlan=free\n", "pro"},
        {"", "max20"},
    };
    test::TTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ini);
        test::WriteAll(dir / "settings.ini", c.Ini);
        const TUsageSettings s = ReadUsageSettings(dir / "settings.ini");
        EXPECT_EQ(s.PlanName, c.Plan);
        // MessageLimit always equals PlanMessageLimit of the name read.
        EXPECT_EQ(s.MessageLimit, PlanMessageLimit(c.Plan));
    }
    // A missing file gives the same default as an empty one.
    EXPECT_EQ(ReadUsageSettings(dir / "missing.ini").PlanName, "max20");
}

} // namespace
} // namespace tsr
