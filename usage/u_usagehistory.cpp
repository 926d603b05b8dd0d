/*
 * Sums usage records into report rows and works out a running block's pace. TUsageHistory takes
 * records one at a time through Add, which files each one under a key picked by the grouping:
 * local day, Sunday-started week, project, project plus session, or model. It keeps per-model
 * token parts beside each row. Table then drops rows with no reply, prices each model through the
 * optional price table, builds the totals and orders the rows. UsageTable drives this over a
 * tracker's counted records. BlockBurn turns a block's counts into rates and a projected limit
 * time.
 */
#include "u_usagehistory.h"

#include "u_usagecount.h"
#include "u_usagetime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tsr {

namespace {

using std::chrono::milliseconds;

// Integer division rounded toward minus infinity rather than toward zero. For -1500 / 1000, C++
// gives -1; the remainder is nonzero and the signs differ, so the result becomes -2. This keeps
// moments before the epoch on the right day.
std::int64_t FloorDiv(std::int64_t A, std::int64_t B) {
    std::int64_t q = A / B;
    if ((A % B != 0) && ((A < 0) != (B < 0)))
        --q;
    return q;
}

// The local calendar day of a moment, as days since 1970-01-01.
std::chrono::sys_days LocalDay(TUsageTime ATime) {
    // Milliseconds are floored to whole seconds, the zone's offset at that moment is added, and
    // the seconds are floored to days. For example, 86399 seconds with an offset of +3600 gives
    // 90000, which falls in day 1.
    const std::int64_t unix = FloorDiv(ATime.time_since_epoch().count(), 1000);
    return std::chrono::sys_days{std::chrono::days{FloorDiv(unix + LocalUtcOffsetSeconds(unix), 86400)}};
}

// Adds two counts in 64 bits and clamps the sum at the int32 maximum instead of letting it wrap.
std::int32_t AddCount(std::int32_t A, std::int32_t B) {
    const std::int64_t sum = std::int64_t(A) + B;
    return sum > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                         : std::int32_t(sum);
}

std::string DateText(std::chrono::sys_days ADay) {
    const std::chrono::year_month_day ymd{ADay};
    // A four-digit year gives ten characters, which fit in sixteen bytes with the terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
    return buf;
}

} // namespace

std::string LocalDateText(TUsageTime ATime) {
    return DateText(LocalDay(ATime));
}

TUsageTime LocalDayStart(TUsageTime ATime) {
    const std::chrono::year_month_day ymd{LocalDay(ATime)};
    // Local midnight comes from the zone's own rules. When LocalWallClockToUnix gives nothing
    // back, the fallback is midnight UTC of the same calendar day number.
    if (const auto t = LocalWallClockToUnix(int(ymd.year()), int(unsigned(ymd.month())),
                                            int(unsigned(ymd.day())), 0, 0, 0))
        return TUsageTime(milliseconds(*t * 1000));
    return TUsageTime(std::chrono::duration_cast<milliseconds>(LocalDay(ATime).time_since_epoch()));
}

TUsageHistory::TUsageHistory(TUsageGrouping AGrouping, const TPriceTable* APrices)
    : FGrouping(AGrouping), FPrices(APrices) {}

std::string TUsageHistory::KeyOf(const TUsageRecord& ARecord) const {
    switch (FGrouping) {
    case TUsageGrouping::Day:
        return LocalDateText(ARecord.Time);
    case TUsageGrouping::Week: {
        // Weeks start on Sunday, as the calendars of the reports scripts already read do.
        const auto day = LocalDay(ARecord.Time);
        const std::chrono::weekday wd{day};
        // c_encoding counts Sunday as 0, so subtracting it lands on the Sunday at or before the
        // day. A Wednesday (3) steps back three days.
        return DateText(day - std::chrono::days{wd.c_encoding()});
    }
    case TUsageGrouping::Project:
        return std::string(ARecord.Project);
    case TUsageGrouping::Session:
        // Two projects may hold logs of one name; the project keeps them apart.
        return std::string(ARecord.Project) + '/' + std::string(ARecord.Session);
    case TUsageGrouping::Model:
        return std::string(ARecord.Model);
    }
    return {};
}

void TUsageHistory::Add(const TUsageRecord& ARecord) {
    // Records before the since moment are dropped before they can create a row.
    if (FSince && ARecord.Time < *FSince)
        return;
    // Prompts are not counted when grouping by model, so they never make a row of their own there.
    if (ARecord.IsPrompt && FGrouping == TUsageGrouping::Model)
        return;
    const std::string key = KeyOf(ARecord);
    auto it = FRows.find(key);
    if (it == FRows.end()) {
        // A new row takes its first record's time as both First and Last. For sessions, the row's
        // Key is only the session id, while the map key also carries the project.
        it = FRows.try_emplace(key).first;
        TUsageRow& row = it->second.Row;
        row.Key = FGrouping == TUsageGrouping::Session ? std::string(ARecord.Session) : key;
        row.Project = std::string(ARecord.Project);
        row.First = row.Last = ARecord.Time;
    }
    TRowSum& sum = it->second;
    sum.Row.First = std::min(sum.Row.First, ARecord.Time);
    sum.Row.Last = std::max(sum.Row.Last, ARecord.Time);
    // A prompt is counted and widens the time span, but it adds no tokens and no model.
    if (ARecord.IsPrompt) {
        sum.Row.Prompts = SaturatingIncrement(sum.Row.Prompts);
        return;
    }
    sum.Row.Replies = SaturatingIncrement(sum.Row.Replies);
    sum.Row.Tokens += ARecord.Parts;
    // The transparent comparator lets find take the record's model without building a string. A
    // string is built only when the model is new to this row.
    auto model = sum.Models.find(ARecord.Model);
    if (model == sum.Models.end())
        model = sum.Models.try_emplace(std::string(ARecord.Model)).first;
    model->second += ARecord.Parts;
}

TUsageTable TUsageHistory::Table() const {
    TUsageTable table;
    std::map<std::string, TTokenParts, std::less<>> allModels;
    // Makes one model's figures. The cost stays empty when there is no price table or the table
    // has no entry for the model.
    const auto priced = [this](const std::string& AModel, const TTokenParts& ATokens) {
        TUsageModelFigures f{AModel, ATokens, std::nullopt};
        if (FPrices)
            if (const auto price = FPrices->Find(AModel))
                f.Cost = UsageCost(*price, ATokens);
        return f;
    };
    // Appends every model of the map to the row, adds the known costs into Row.Cost, and clears
    // CostComplete for any unpriced model. The stable sort puts the highest cost first, with
    // unpriced counting as 0, then the most tokens. Ties stay in the map's name order.
    const auto fill = [&](TUsageRow& ARow, const std::map<std::string, TTokenParts, std::less<>>& AModels) {
        for (const auto& [name, tokens] : AModels) {
            ARow.Models.push_back(priced(name, tokens));
            if (ARow.Models.back().Cost)
                ARow.Cost += *ARow.Models.back().Cost;
            else
                ARow.CostComplete = false;
        }
        std::stable_sort(ARow.Models.begin(), ARow.Models.end(),
                         [](const TUsageModelFigures& A, const TUsageModelFigures& B) {
                             const double ca = A.Cost.value_or(0), cb = B.Cost.value_or(0);
                             if (ca != cb)
                                 return ca > cb;
                             return A.Tokens.Total() > B.Tokens.Total();
                         });
    };
    bool any = false;
    for (const auto& [key, sum] : FRows) {
        // Rows with prompts but no replies are left out of both the table and the totals.
        if (sum.Row.Replies == 0)
            continue;
        TUsageRow row = sum.Row;
        fill(row, sum.Models);
        for (const auto& [name, tokens] : sum.Models)
            allModels[name] += tokens;
        table.Totals.Tokens += row.Tokens;
        table.Totals.Replies = AddCount(table.Totals.Replies, row.Replies);
        table.Totals.Prompts = AddCount(table.Totals.Prompts, row.Prompts);
        // The first kept row sets the totals' span and later rows only widen it, so the zero
        // default time never enters a minimum.
        table.Totals.First = any ? std::min(table.Totals.First, row.First) : row.First;
        table.Totals.Last = any ? std::max(table.Totals.Last, row.Last) : row.Last;
        any = true;
        table.Rows.push_back(std::move(row));
    }
    // The totals are priced from each model's tokens summed across all rows, not by adding up the
    // rows' costs.
    fill(table.Totals, allModels);
    for (const auto& m : table.Totals.Models)
        if (!m.Cost)
            table.UnpricedModels.push_back(m.Model);
    std::sort(table.UnpricedModels.begin(), table.UnpricedModels.end());
    switch (FGrouping) {
    case TUsageGrouping::Day:
    case TUsageGrouping::Week:
        break; // the keys are dates, already in order
    case TUsageGrouping::Session:
        // Oldest last reply first; because the sort is stable, equal times keep key order.
        std::stable_sort(table.Rows.begin(), table.Rows.end(),
                         [](const TUsageRow& A, const TUsageRow& B) { return A.Last < B.Last; });
        break;
    case TUsageGrouping::Project:
    case TUsageGrouping::Model:
        // Most tokens first; equal totals keep the map's key order.
        std::stable_sort(table.Rows.begin(), table.Rows.end(), [](const TUsageRow& A, const TUsageRow& B) {
            return A.Tokens.Total() > B.Tokens.Total();
        });
        break;
    }
    return table;
}

TUsageTable UsageTable(const TUsageTracker& ATracker, TUsageGrouping AGrouping,
                       const TPriceTable* APrices, std::optional<TUsageTime> ASince) {
    TUsageHistory history(AGrouping, APrices);
    if (ASince)
        history.SetSince(*ASince);
    ATracker.ForEachCounted([&](const TUsageRecord& ARecord) { history.Add(ARecord); });
    return history.Table();
}

// An inactive block gives the all-zero default. Otherwise the rates use the minutes since the
// block start. With a positive limit, the result either marks the limit as reached or projects the
// remaining messages at the present pace.
TBlockBurn BlockBurn(const TBlockStats& ABlock, TUsageTime ANow, int AMessageLimit) {
    TBlockBurn burn;
    if (!ABlock.Active)
        return burn;
    burn.Active = true;
    // At least a minute, so the first reply of a block does not read as an endless pace.
    const double minutes = std::max<double>(
        1.0, std::chrono::duration<double, std::ratio<60>>(ANow - ABlock.BlockStart).count());
    burn.TokensPerMinute = double(ABlock.Tokens) / minutes;
    burn.PromptsPerHour = double(ABlock.Messages) * 60.0 / minutes;
    if (AMessageLimit <= 0)
        return burn;
    if (ABlock.Messages >= AMessageLimit) {
        burn.LimitReached = true;
        return burn;
    }
    // With no messages yet there is no pace to project from, and the division below would be by
    // zero.
    if (ABlock.Messages == 0)
        return burn;
    // Minutes still needed for the messages left, at the present minutes per message. For example,
    // 10 messages in 30 minutes with a limit of 45 leave 35 × 3 = 105 minutes. LimitAt is then now
    // plus 105 minutes, kept only when that is not after the block's end.
    const double left = double(AMessageLimit - ABlock.Messages) * minutes / double(ABlock.Messages);
    const TUsageTime at = ANow + milliseconds(std::llround(left * 60000.0));
    if (at <= ABlock.BlockEnd)
        burn.LimitAt = at;
    return burn;
}

} // namespace tsr
