// The usage history over a small log tree whose figures were counted by hand.
#include "u_usagehistory.h"
#include "u_usagepage.h"
#include "usage_history_tree.h"

#include <gtest/gtest.h>

namespace tsr {
namespace {

namespace fs = std::filesystem;
using test::At;
using test::kOpus;
using test::kSonnet;
using test::kUnpriced;

// Writes the log tree under a temporary folder and builds a tracker whose clock always returns
// FNow. RecentWindow is 60*24*365*30 minutes, about thirty years, far wider than the tree's span.
class UsageHistory : public ::testing::Test {
protected:
    UsageHistory() {
        test::WriteHistoryTree(FDir / "projects");
        TUsageTrackerOptions options;
        options.ProjectsFolders = [this] { return std::vector<fs::path>{FDir / "projects"}; };
        options.Now = [this] { return FNow; };
        options.RecentWindow = std::chrono::minutes(60 * 24 * 365 * 30);
        FTracker = std::make_unique<TUsageTracker>(options);
        FTracker->Refresh();
    }
    TUsageTable Table(TUsageGrouping AGrouping, std::optional<TUsageTime> ASince = std::nullopt) {
        return UsageTable(*FTracker, AGrouping, &FPrices, ASince);
    }

    // Members are built in declaration order, so FZone is set before the constructor body reads
    // any dates, and it outlives the tracker.
    test::TFixedZone FZone{test::kCentralEurope};
    test::TTempDir FDir;
    TUsageTime FNow = At("2026-12-02T04:30:00Z");
    TPriceTable FPrices = TPriceTable::Pinned();
    std::unique_ptr<TUsageTracker> FTracker;
};

TEST_F(UsageHistory, DaysFollowTheLocalCalendarAndCountADuplicateOnce) {
    const TUsageTable t = Table(TUsageGrouping::Day);
    ASSERT_EQ(t.Rows.size(), 2u);
    EXPECT_EQ(t.Rows[0].Key, "2026-12-01");
    // The parts run input, output, cache write, cache read. This day holds one reply of
    // 10+20+30+40 = 100 tokens.
    EXPECT_EQ(t.Rows[0].Tokens, (TTokenParts{10, 20, 30, 40}));
    EXPECT_EQ(t.Rows[0].Replies, 1);
    EXPECT_EQ(t.Rows[0].Prompts, 1);
    // 00:30 local on the 2nd, though 23:30 on the 1st in UTC.
    EXPECT_EQ(t.Rows[1].Key, "2026-12-02");
    // 1106+707+8+2009 = 3830. Adding the first day's 100 gives the 3930 total.
    EXPECT_EQ(t.Rows[1].Tokens, (TTokenParts{1106, 707, 8, 2009}));
    EXPECT_EQ(t.Rows[1].Tokens.Total(), 3830);
    EXPECT_EQ(t.Totals.Tokens.Total(), 3930);

    // The same moments in UTC put the opus reply on the first day.
    test::TFixedZone utc("UTC0");
    const TUsageTable u = Table(TUsageGrouping::Day);
    ASSERT_EQ(u.Rows.size(), 2u);
    // The first UTC day now adds the opus reply's 1, 2, 3, 4 to the 10, 20, 30, 40 already there.
    EXPECT_EQ(u.Rows[0].Tokens, (TTokenParts{11, 22, 33, 44}));
}

TEST_F(UsageHistory, ModelsAreKeptApartWithCostsWhereAPriceIsKnown) {
    const TUsageTable t = Table(TUsageGrouping::Day);
    const TUsageRow& day = t.Rows[1];
    ASSERT_EQ(day.Models.size(), 3u);
    // Largest cost first; the model without a price has tokens and no cost.
    EXPECT_EQ(day.Models[0].Model, kSonnet);
    EXPECT_EQ(day.Models[0].Tokens, (TTokenParts{1005, 505, 5, 2005}));
    ASSERT_TRUE(day.Models[0].Cost.has_value());
    // Prices are per million tokens. 3015 + 7575 + 18.75 + 601.5 = 11210.25, which gives
    // 0.01121025.
    EXPECT_NEAR(*day.Models[0].Cost, (1005 * 3 + 505 * 15 + 5 * 3.75 + 2005 * 0.3) / 1e6, 1e-12);
    EXPECT_EQ(day.Models[1].Model, kOpus);
    // For opus, 15 + 150 + 56.25 + 6 = 227.25, which gives 0.00022725.
    EXPECT_NEAR(*day.Models[1].Cost, (1 * 15 + 2 * 75 + 3 * 18.75 + 4 * 1.5) / 1e6, 1e-12);
    EXPECT_EQ(day.Models[2].Model, kUnpriced);
    EXPECT_EQ(day.Models[2].Tokens, (TTokenParts{100, 200, 0, 0}));
    EXPECT_FALSE(day.Models[2].Cost.has_value());
    EXPECT_FALSE(day.CostComplete);
    // The day's cost sums only the priced models, and CostComplete records that one model was left
    // out.
    EXPECT_NEAR(day.Cost, *day.Models[0].Cost + *day.Models[1].Cost, 1e-12);
    EXPECT_TRUE(t.Rows[0].CostComplete);
    EXPECT_EQ(t.UnpricedModels, std::vector<std::string>{kUnpriced});

    const TUsageTable models = Table(TUsageGrouping::Model);
    ASSERT_EQ(models.Rows.size(), 3u);
    EXPECT_EQ(models.Rows[0].Key, kSonnet); // most tokens first
    // Sonnet's total over both days is 100 on the 1st plus 3520 on the 2nd, which is 3620.
    EXPECT_EQ(models.Rows[0].Tokens.Total(), 100 + 3500 + 20);
}

TEST_F(UsageHistory, SessionsProjectsAndWeeks) {
    const TUsageTable s = Table(TUsageGrouping::Session);
    ASSERT_EQ(s.Rows.size(), 2u);
    EXPECT_EQ(s.Rows[0].Key, "a1");
    EXPECT_EQ(s.Rows[0].Project, "-home-u-alpha");
    // Session a1 holds everything except b1's 20 tokens: 3930 - 20 = 3910, the same figure as
    // project alpha.
    EXPECT_EQ(s.Rows[0].Tokens, (TTokenParts{1111, 722, 33, 2044}));
    EXPECT_EQ(s.Rows[0].First, At("2026-12-01T22:00:00Z"));
    EXPECT_EQ(s.Rows[0].Last, At("2026-12-02T04:10:00Z"));
    EXPECT_EQ(s.Rows[1].Key, "b1");
    EXPECT_EQ(s.Rows[1].Tokens.Total(), 20);

    const TUsageTable p = Table(TUsageGrouping::Project);
    ASSERT_EQ(p.Rows.size(), 2u);
    EXPECT_EQ(p.Rows[0].Key, "-home-u-alpha");
    EXPECT_EQ(p.Rows[0].Tokens.Total(), 3910);

    // Tuesday the 1st and Wednesday the 2nd are in the week that began on Sunday the 29th.
    const TUsageTable w = Table(TUsageGrouping::Week);
    ASSERT_EQ(w.Rows.size(), 1u);
    EXPECT_EQ(w.Rows[0].Key, "2026-11-29");
    EXPECT_EQ(w.Rows[0].Tokens.Total(), 3930);
}

TEST_F(UsageHistory, SinceLeavesOutWhatCameBefore) {
    // At 12:00Z it is 13:00 local, so the local day began at 23:00Z on the 1st. Only the 22:00Z
    // reply falls before that, so 10, 20, 30, 40 are subtracted from a1.
    const TUsageTable t = Table(TUsageGrouping::Session, LocalDayStart(At("2026-12-02T12:00:00Z")));
    ASSERT_EQ(t.Rows.size(), 2u);
    EXPECT_EQ(t.Rows[0].Tokens, (TTokenParts{1101, 702, 3, 2004})); // without the 1st's reply
    EXPECT_EQ(LocalDayStart(At("2026-12-02T12:00:00Z")), At("2026-12-01T23:00:00Z"));
}

TEST_F(UsageHistory, TheSessionsSecondBlockRunsWithItsOwnTokens) {
    // At FNow (04:30Z) the active block began at 04:00Z. It counts only the 3500 and 20 tokens
    // from later replies.
    const TBlockStats block = FTracker->BlockStats(FNow);
    ASSERT_TRUE(block.Active);
    EXPECT_EQ(block.BlockStart, At("2026-12-02T04:00:00Z"));
    EXPECT_EQ(block.Tokens, 3500 + 20);
}

// The thirty days end on FNow's local day, the 2nd. Days without replies are still listed, with an
// empty model list.
TEST_F(UsageHistory, ThePageDataCoversThirtyDaysWithoutGaps) {
    TUsageSettings settings;
    settings.PlanName = "pro";
    settings.MessageLimit = 45;
    const auto j = nlohmann::json::parse(UsagePageJson(*FTracker, FNow, settings, FPrices, {"a warning"}));
    ASSERT_EQ(j["days"].size(), 30u);
    EXPECT_EQ(j["days"][0]["date"], "2026-11-03");
    EXPECT_EQ(j["days"][28]["date"], "2026-12-01");
    EXPECT_EQ(j["days"][29]["date"], "2026-12-02");
    EXPECT_TRUE(j["days"][27]["models"].empty());
    ASSERT_EQ(j["days"][28]["models"].size(), 1u);
    EXPECT_EQ(j["days"][28]["models"][0]["tokens"],
              (nlohmann::json{{"input", 10}, {"output", 20}, {"cacheWrite", 30}, {"cacheRead", 40}, {"total", 100}}));
    EXPECT_EQ(j["days"][29]["models"].size(), 3u);
    EXPECT_EQ(j["projects"][0]["name"], "-home-u-alpha");
    EXPECT_EQ(j["projects"][0]["tokens"]["total"], 3910);
    EXPECT_EQ(j["sessions"].size(), 2u);
    EXPECT_EQ(j["block"]["active"], true);
    EXPECT_EQ(j["block"]["tokens"], 3520);
    // The plan name is shown with a capital letter.
    EXPECT_EQ(j["block"]["plan"], "Pro");
    EXPECT_EQ(j["block"]["promptLimit"], 45);
    // The pace is 3520 tokens over the 30 minutes from 04:00Z to 04:30Z.
    EXPECT_DOUBLE_EQ(j["block"]["tokensPerMinute"].get<double>(), 3520.0 / 30);
    EXPECT_EQ(j["unpricedModels"], nlohmann::json{kUnpriced});
    EXPECT_EQ(j["warnings"], nlohmann::json{"a warning"});
}

TEST(UsageBurn, PaceAndProjection) {
    TBlockStats b;
    b.Active = true;
    b.BlockStart = At("2026-12-02T10:00:00Z");
    b.BlockEnd = At("2026-12-02T15:00:00Z");
    b.Tokens = 60000;
    b.Messages = 30;
    // One hour in: 1000 tokens and half a prompt a minute; 45 prompts make the limit at 10:30
    // more minutes.
    TBlockBurn burn = BlockBurn(b, At("2026-12-02T11:00:00Z"), 45);
    EXPECT_DOUBLE_EQ(burn.TokensPerMinute, 1000);
    EXPECT_DOUBLE_EQ(burn.PromptsPerHour, 30);
    ASSERT_TRUE(burn.LimitAt.has_value());
    EXPECT_EQ(*burn.LimitAt, At("2026-12-02T11:30:00Z"));
    EXPECT_FALSE(burn.LimitReached);
    // At that pace a larger plan lasts past the block's end: no projection.
    EXPECT_FALSE(BlockBurn(b, At("2026-12-02T11:00:00Z"), 900).LimitAt.has_value());
    // Already at the limit.
    b.Messages = 45;
    EXPECT_TRUE(BlockBurn(b, At("2026-12-02T11:00:00Z"), 45).LimitReached);
    // No block, no pace.
    EXPECT_EQ(BlockBurn(TBlockStats{}, At("2026-12-02T11:00:00Z"), 45), TBlockBurn{});
}

TEST(UsagePrices, PinnedFamiliesSettingsAndMistakes) {
    TPriceTable t = TPriceTable::Pinned();
    const struct {
        const char* Model;
        std::optional<double> Input;
    } cases[] = {
        {"claude-sonnet-4-20250514", 3},
        {"claude-sonnet-4-5-20250929", 3},
        {"claude-opus-4-5-20251101", 5},
        {"claude-opus-4-1-20250805", 15},
        {"claude-opus-4", 15},
        {"claude-3-5-haiku-latest", 0.8},
        {"claude-sonnet-4-9", std::nullopt}, // a later version: its price is not known
        {"claude-unknown-9", std::nullopt},
        {"<synthetic>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Model);
        const auto p = t.Find(c.Model);
        EXPECT_EQ(p.has_value(), c.Input.has_value());
        if (p && c.Input) {
            EXPECT_DOUBLE_EQ(p->Input, *c.Input);
        }
    }
    // Entries are separated by semicolons and written as "model: input, output, cacheWrite,
    // cacheRead". Spaces and a trailing semicolon are accepted. The three errors are a malformed
    // entry, an entry with only three numbers, and a negative price. The negative entry is not
    // applied.
    const auto errors = t.Override(" claude-unknown-9: 1, 2, 0.5, 0.1 ; claude-opus-4: 10,50,12.5,1;"
                                   "bad entry; claude-x: 1,2,3; claude-y: 1,2,3,-4");
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[0].find("bad entry"), std::string::npos);
    EXPECT_NE(errors[1].find("claude-x"), std::string::npos);
    EXPECT_EQ(t.Find("claude-unknown-9"), (TModelPrice{1, 2, 0.5, 0.1}));
    // The override for claude-opus-4 also applies to a dated name of that model.
    EXPECT_EQ(t.Find("claude-opus-4-20250514"), (TModelPrice{10, 50, 12.5, 1}));
    EXPECT_FALSE(t.Find("claude-y").has_value());
    // The price is per million tokens: 1M*1 + 1M*2 + 2M*0.5 + 10M*0.1 = 5.
    EXPECT_DOUBLE_EQ(UsageCost(TModelPrice{1, 2, 0.5, 0.1}, {1000000, 1000000, 2000000, 10000000}),
                     1 + 2 + 1 + 1);
}

} // namespace
} // namespace tsr
