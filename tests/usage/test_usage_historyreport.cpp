// "--usage-report --daily | --sessions ..." over the hand-counted log tree in a private
// profile: the JSON and CSV scripts read, the arguments it refuses, the prices from
// settings.ini, and the same figures as the pinned reference report prints for the tree.
#include "u_usagereport.h"
#include "usage_history_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sstream>

extern char** environ;

namespace tsr {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class UsageHistoryReport : public ::testing::Test {
protected:
    // USERPROFILE and HOME both point at the temporary directory and APPDATA at its appdata
    // subfolder, so the report reads logs and settings.ini only from this private profile;
    // CLAUDE_CONFIG_DIR gets null.
    UsageHistoryReport()
        : FProfile("USERPROFILE", FDir.Path().c_str()), FHome("HOME", FDir.Path().c_str()),
          FAppData("APPDATA", (FDir.Path() / "appdata").c_str()), FConfig("CLAUDE_CONFIG_DIR", nullptr) {
        // The hand-counted log tree goes under .claude/projects in that home before any test runs
        // the report, so every test sees the same figures.
        test::WriteHistoryTree(FDir / ".claude" / "projects");
    }
    // Json parses Out with nlohmann, which throws on text that is not JSON, so call it only for
    // runs that printed JSON.
    struct TRun {
        int Code;
        std::string Out, Err;
        json Json() const { return json::parse(Out); }
    };
    // AArgs is taken by value, so prepending kUsageReportOption leaves the caller's list alone and
    // each test names only the history options.
    TRun Run(std::vector<std::string> AArgs) {
        AArgs.insert(AArgs.begin(), kUsageReportOption);
        std::ostringstream out, err;
        const int code = RunUsageReport(AArgs, out, err);
        return {code, out.str(), err.str()};
    }

    // Members are built in declaration order, so FZone and FDir exist before the environment
    // guards read FDir.Path() in the constructor's initializer list; they are destroyed in
    // reverse, restoring the environment before the directory goes.
    test::TFixedZone FZone{test::kCentralEurope};
    test::TTempDir FDir;
    test::TScopedEnv FProfile, FHome, FAppData, FConfig;
};

TEST_F(UsageHistoryReport, DailyJsonCarriesTheKindsModelsAndEstimatedCosts) {
    const TRun r = Run({"--daily", "--json"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    const json j = r.Json();
    // The tree spans two local days; index 1 is the later one.
    ASSERT_EQ(j["daily"].size(), 2u);
    const json& day = j["daily"][1];
    EXPECT_EQ(day["date"], "2026-12-02");
    EXPECT_EQ(day["inputTokens"], 1106);
    EXPECT_EQ(day["outputTokens"], 707);
    EXPECT_EQ(day["cacheCreationTokens"], 8);
    EXPECT_EQ(day["cacheReadTokens"], 2009);
    // The total is the four kinds added up: 1106 + 707 + 8 + 2009 = 3830.
    EXPECT_EQ(day["totalTokens"], 3830);
    EXPECT_EQ(day["modelsUsed"], (json{test::kSonnet, test::kOpus, test::kUnpriced}));
    // The unpriced model is the third breakdown, in the same order as modelsUsed.
    const json& unpriced = day["modelBreakdowns"][2];
    EXPECT_EQ(unpriced["modelName"], test::kUnpriced);
    EXPECT_EQ(unpriced["inputTokens"], 100);
    // A model without a price gets a null cost and a missingPricing flag rather than a cost of
    // zero.
    EXPECT_TRUE(unpriced["cost"].is_null());
    EXPECT_EQ(unpriced["missingPricing"], true);
    // totalCost sums only the two priced breakdowns; the unpriced model adds nothing to it.
    EXPECT_NEAR(day["totalCost"].get<double>(),
                day["modelBreakdowns"][0]["cost"].get<double>() + day["modelBreakdowns"][1]["cost"].get<double>(),
                1e-12);
    // The totals are 100 tokens above the second day's 3830, which is what the first day
    // contributes.
    EXPECT_EQ(j["totals"]["totalTokens"], 3930);
    EXPECT_EQ(j["totals"]["unpricedModels"], json{test::kUnpriced});
    EXPECT_EQ(j["costIsEstimate"], true);

    // --since keeps the second day only; yyyymmdd is read as well.
    for (const char* since : {"2026-12-02", "20261202"}) {
        const TRun later = Run({"--daily", "--json", "--since", since});
        ASSERT_EQ(later.Code, 0) << later.Err;
        ASSERT_EQ(later.Json()["daily"].size(), 1u);
        EXPECT_EQ(later.Json()["daily"][0]["date"], "2026-12-02");
    }
}

TEST_F(UsageHistoryReport, CsvForSessionsAndTheTextTable) {
    const TRun r = Run({"--sessions", "--csv"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    // CSV rows end in CRLF, models are joined by semicolons and cost has two decimals; a1 is not
    // costComplete because one of its models has no price, and its total is 1111 + 722 + 33 + 2044
    // = 3910.
    EXPECT_EQ(r.Out,
              "sessionId,projectPath,inputTokens,outputTokens,cacheCreationTokens,cacheReadTokens,"
              "totalTokens,costEstimateUSD,costComplete,models\r\n"
              "a1,-home-u-alpha,1111,722,33,2044,3910,0.01,false,"
              "claude-sonnet-4-20250514;claude-opus-4-20250514;claude-unknown-9\r\n"
              "b1,-home-u-beta,5,5,5,5,20,0.00,true,claude-sonnet-4-20250514\r\n");

    // The text table is read as a header line, a rule line, then the first project row.
    const TRun table = Run({"--projects"});
    ASSERT_EQ(table.Code, 0) << table.Err;
    std::istringstream lines(table.Out);
    std::string header, rule, first;
    std::getline(lines, header);
    std::getline(lines, rule);
    std::getline(lines, first);
    EXPECT_NE(header.find("Cost (USD, estimate)"), std::string::npos);
    // rfind at position 0 checks that the row starts with the project folder name.
    EXPECT_EQ(first.rfind("-home-u-alpha", 0), 0u);
    EXPECT_NE(first.find("3,910"), std::string::npos);
    EXPECT_NE(first.find("$0.01*"), std::string::npos); // a model of it has no price
    EXPECT_NE(table.Out.find("* without the models that have no price: claude-unknown-9"),
              std::string::npos);
}

TEST_F(UsageHistoryReport, PricesFromTheSettingsAndWhatItRefuses) {
    fs::create_directories(FDir / "appdata" / "tessarine");
    // One valid price entry and one malformed entry: the bad one is reported on stderr, the good
    // one is used, and the run still exits with 0.
    test::WriteAll(FDir / "appdata" / "tessarine" / "settings.ini",
                   "[Usage]\nModelPrices=claude-unknown-9: 1000000, 0, 0, 0; nonsense\n");
    const TRun r = Run({"--models", "--json"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Err.find("ModelPrices: \"nonsense\""), std::string::npos) << r.Err;
    const json models = r.Json();
    json unpriced;
    // The model is picked by name because the test does not pin the order of the models array.
    for (const auto& m : models["models"])
        if (m["modelName"] == test::kUnpriced)
            unpriced = m;
    EXPECT_DOUBLE_EQ(unpriced["totalCost"].get<double>(), 100.0); // 100 input tokens at $1 each
    // Once the settings price the unknown model, no model remains unpriced.
    EXPECT_TRUE(models["totals"]["unpricedModels"].empty());

    // Each refused argument list is paired with a piece of the error message it must produce.
    const struct {
        std::vector<std::string> Args;
        const char* Why;
    } bad[] = {
        {{"--daily", "--weekly"}, "one of --daily"},
        {{"--daily", "--json", "--csv"}, "exclude each other"},
        {{"--json"}, "need one of --daily"},
        {{"--daily", "--since", "last week"}, "is not a date"},
        {{"--daily", "--since"}, "--since needs a date"},
        {{"--daily", "--monthly"}, "unknown option --monthly"},
        {{"--daily", "/some/dir"}, "takes no directory"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.Why);
        const TRun refused = Run(c.Args);
        // Every refusal exits with 2 and prints nothing on stdout.
        EXPECT_EQ(refused.Code, 2);
        EXPECT_NE(refused.Err.find(c.Why), std::string::npos) << refused.Err;
        EXPECT_TRUE(refused.Out.empty());
    }
    // Without a history option the report is the block and plan object it always was.
    const TRun plain = Run({});
    ASSERT_EQ(plain.Code, 0);
    EXPECT_TRUE(plain.Json().contains("block"));
}

// The pinned reference report (bench/usage/ccusage), run offline over the same tree.
std::optional<json> ReferenceReport(const fs::path& AHome, const fs::path& AScratch, const char* AKind) {
    const fs::path pinned = fs::path(TSR_CCUSAGE_DIR) / "node_modules" / "@ccusage" /
                            "ccusage-linux-x64" / "bin" / "ccusage";
    // A missing binary or missing zone data yields nullopt, and the caller then skips the test.
    if (!fs::exists(pinned) || !fs::exists("/usr/share/zoneinfo/Europe/Berlin"))
        return std::nullopt;
    // npm unpacks it without the execute bit; a copy of our own gets one.
    const fs::path bin = AScratch / "ccusage";
    // The copy is made once per scratch directory, so the second call, for sessions, reuses it.
    if (!fs::exists(bin)) {
        fs::copy_file(pinned, bin);
        fs::permissions(bin, fs::perms::owner_exec, fs::perm_options::add);
    }
    const fs::path out = AScratch / (std::string(AKind) + ".json");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout, file descriptor 1, goes to a truncated file readable only by the owner,
    // which is parsed once the child exits.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string home = "HOME=" + AHome.string();
    // The child gets only this environment, not environ: HOME at the fixture's directory so it
    // reads the same tree, a minimal PATH and a fixed zone.
    std::vector<std::string> envText = {home, "PATH=/usr/bin:/bin", "TZ=Europe/Berlin"};
    std::vector<char*> env;
    // The pointers point into envText and argText, which must stay alive until posix_spawn
    // returns.
    for (auto& e : envText)
        env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> argText = {bin.string(), "claude", AKind, "--json", "--offline"};
    std::vector<char*> argv;
    for (auto& a : argText)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The file actions are destroyed whether or not the spawn succeeded; a nonzero rc means no
    // child was started.
    const int rc = posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return std::nullopt;
    int status = 0;
    waitpid(pid, &status, 0);
    // A crash or a nonzero exit counts as unavailable, the same as a missing install.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return json::parse(test::ReadAll(out));
}

// Compares the five token totals and the model sets without regard to order, then each of our
// breakdowns with the reference breakdown of the same model name; costs are compared only where
// ours is not null, within 1e-9.
void ExpectSameFigures(const json& AOurs, const json& ATheirs) {
    for (const char* field : {"inputTokens", "outputTokens", "cacheCreationTokens", "cacheReadTokens", "totalTokens"})
        EXPECT_EQ(AOurs[field], ATheirs[field]) << field;
    std::set<std::string> ours(AOurs["modelsUsed"].begin(), AOurs["modelsUsed"].end());
    std::set<std::string> theirs(ATheirs["modelsUsed"].begin(), ATheirs["modelsUsed"].end());
    EXPECT_EQ(ours, theirs);
    for (const auto& b : AOurs["modelBreakdowns"]) {
        for (const auto& t : ATheirs["modelBreakdowns"]) {
            if (t["modelName"] != b["modelName"])
                continue;
            SCOPED_TRACE(b["modelName"].get<std::string>());
            for (const char* field : {"inputTokens", "outputTokens", "cacheCreationTokens", "cacheReadTokens"})
                EXPECT_EQ(b[field], t[field]) << field;
            if (!b["cost"].is_null()) {
                EXPECT_NEAR(b["cost"].get<double>(), t["cost"].get<double>(), 1e-9);
            }
        }
    }
}

// Days are compared by index, so both reports must list them in the same order; sessions are
// matched by id because their order is not compared.
TEST_F(UsageHistoryReport, SameDaysAndSessionsAsThePinnedReference) {
    test::TTempDir scratch;
    const auto daily = ReferenceReport(FDir.Path(), scratch.Path(), "daily");
    const auto sessions = ReferenceReport(FDir.Path(), scratch.Path(), "session");
    if (!daily || !sessions)
        GTEST_SKIP() << "the pinned reference report is not installed (bench/usage/ccusage)";
    const json ours = Run({"--daily", "--json"}).Json();
    ASSERT_EQ(ours["daily"].size(), (*daily)["daily"].size());
    for (std::size_t i = 0; i < ours["daily"].size(); ++i) {
        SCOPED_TRACE(ours["daily"][i]["date"].get<std::string>());
        EXPECT_EQ(ours["daily"][i]["date"], (*daily)["daily"][i]["date"]);
        ExpectSameFigures(ours["daily"][i], (*daily)["daily"][i]);
    }
    const json ourSessions = Run({"--sessions", "--json"}).Json();
    ASSERT_EQ(ourSessions["sessions"].size(), (*sessions)["sessions"].size());
    for (const auto& s : ourSessions["sessions"]) {
        SCOPED_TRACE(s["sessionId"].get<std::string>());
        bool found = false;
        for (const auto& t : (*sessions)["sessions"]) {
            if (t["sessionId"] != s["sessionId"])
                continue;
            found = true;
            EXPECT_EQ(s["projectPath"], t["projectPath"]);
            EXPECT_EQ(s["lastActivity"], t["lastActivity"]);
            ExpectSameFigures(s, t);
        }
        // Each of our sessions must appear in the reference report.
        EXPECT_TRUE(found);
    }
}

} // namespace
} // namespace tsr
