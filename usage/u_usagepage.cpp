/*
 * Turns the tracker's figures into the JSON text of the usage page. It builds one table per
 * grouping (day, project and session), all starting at the same local midnight Days − 1 days
 * before today. It also adds the running block with its pace and the caller's warnings. The day
 * table is walked in step with a calendar of every day in that span, so a day without replies
 * still appears, with an empty model list.
 */
#include "u_usagepage.h"

#include "u_json.h"
#include "u_usagelabels.h"

namespace tsr {

namespace {

// Total comes from the parts' own Total(), so the page never adds the four kinds itself.
TJson Tokens(const TTokenParts& AParts) {
    return {{"input", AParts.Input},
            {"output", AParts.Output},
            {"cacheWrite", AParts.CacheCreation},
            {"cacheRead", AParts.CacheRead},
            {"total", AParts.Total()}};
}

TJson Cost(const TUsageRow& ARow) {
    // A row's cost is shown only if at least one of its models had a price; with no priced model
    // the cost is null rather than a sum that covers nothing.
    bool anyPriced = false;
    for (const auto& m : ARow.Models)
        anyPriced = anyPriced || m.Cost.has_value();
    return anyPriced ? TJson(ARow.Cost) : TJson(nullptr);
}

TJson Rows(const TUsageTable& ATable) {
    TJson rows = TJson::array();
    for (const auto& r : ATable.Rows)
        rows.push_back({{"name", r.Key},
                        {"project", r.Project},
                        {"tokens", Tokens(r.Tokens)},
                        {"replies", r.Replies},
                        {"last", FormatIso8601Local(r.Last)},
                        {"cost", Cost(r)},
                        {"costComplete", r.CostComplete}});
    return rows;
}

} // namespace

// The start steps back 29 times 24 hours from today's midnight, adds 12 hours and takes that day's
// start, so an hour gained or lost to a clock change cannot land it on the wrong day. For example,
// with Days 30 and ANow on the 31st at 15:00, the start is midnight of the 2nd.
std::string UsagePageJson(TUsageTracker& ATracker, TUsageTime ANow, const TUsageSettings& ASettings,
                          const TPriceTable& APrices, const std::vector<std::string>& AWarnings) {
    // The first of the days shown, at local midnight: today and the days before it.
    const TUsageTime since = LocalDayStart(LocalDayStart(ANow) - std::chrono::hours(24 * (TUsagePageTuning::Days - 1)) +
                                           std::chrono::hours(12));
    const TUsageTable days = UsageTable(ATracker, TUsageGrouping::Day, &APrices, since);
    TJson dayList = TJson::array();
    std::size_t next = 0;
    // Every day, also those without a reply, so the chart's axis has no gaps.
    for (TUsageTime d = since; d <= ANow; d = LocalDayStart(d + std::chrono::hours(36))) {
        // d is always a local midnight: adding 36 hours and taking that day's start reaches the
        // next one whether a day has 23, 24 or 25 hours.
        const std::string date = LocalDateText(d);
        TJson models = TJson::array();
        // Day rows are consumed through next, one per matching date, so they are expected in
        // ascending date order; a row whose date is never met is not shown.
        if (next < days.Rows.size() && days.Rows[next].Key == date) {
            for (const auto& m : days.Rows[next].Models)
                models.push_back({{"model", m.Model}, {"tokens", Tokens(m.Tokens)}});
            ++next;
        }
        dayList.push_back({{"date", date}, {"models", std::move(models)}});
    }
    // Projects and sessions cover the same span as the chart, from since on.
    const TUsageTable projects = UsageTable(ATracker, TUsageGrouping::Project, &APrices, since);
    const TUsageTable sessions = UsageTable(ATracker, TUsageGrouping::Session, &APrices, since);
    const TBlockStats block = ATracker.BlockStats(ANow);
    const TBlockBurn burn = BlockBurn(block, ANow, ASettings.MessageLimit);
    // Start, end and limit times are null when they do not apply, rather than a formatted default
    // time.
    const auto timeOrNull = [](bool AHas, TUsageTime ATime) {
        return AHas ? TJson(FormatIso8601Local(ATime)) : TJson(nullptr);
    };
    TJson out;
    out["now"] = FormatIso8601Local(ANow);
    out["days"] = std::move(dayList);
    out["projects"] = Rows(projects);
    out["sessions"] = Rows(sessions);
    // The totals are those of the day table, so they cover exactly the days the chart shows.
    out["totals"] = {{"tokens", Tokens(days.Totals.Tokens)}, {"cost", Cost(days.Totals)}};
    out["unpricedModels"] = days.UnpricedModels;
    out["warnings"] = AWarnings;
    out["block"] = {{"active", block.Active},
                    {"start", timeOrNull(block.Active, block.BlockStart)},
                    {"end", timeOrNull(block.Active, block.BlockEnd)},
                    {"tokens", block.Tokens},
                    {"prompts", block.Messages},
                    {"plan", PlanDisplayName(ASettings.PlanName)},
                    {"promptLimit", ASettings.MessageLimit},
                    {"tokensPerMinute", burn.TokensPerMinute},
                    {"promptsPerHour", burn.PromptsPerHour},
                    {"limitAt", timeOrNull(burn.LimitAt.has_value(), burn.LimitAt.value_or(TUsageTime{}))},
                    {"limitReached", burn.LimitReached}};
    return JsonText(out);
}

} // namespace tsr
