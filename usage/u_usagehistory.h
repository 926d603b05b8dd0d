// The usage history: the tracker's counted entries summed per day and week (in the user's time
// zone), per project, per session or per model, with the four kinds of tokens apart and the
// cost estimated where a price is known; and the running block's burn rate with a projection
// of when the plan's limit is reached. It reads nothing itself and prints nothing.
#pragma once

#include "u_usage.h"
#include "u_usageprices.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tsr {

enum class TUsageGrouping { Day, Week, Project, Session, Model };

struct TUsageModelFigures {
    std::string Model;
    TTokenParts Tokens;
    std::optional<double> Cost; // empty: the model has no price
};

struct TUsageRow {
    // "yyyy-mm-dd" of the day or of the week's first day (a Sunday), the project folder's name,
    // the session id (its log's name) or the model.
    std::string Key;
    std::string Project; // the project folder a session belongs to
    TTokenParts Tokens;
    std::int32_t Replies = 0;
    std::int32_t Prompts = 0;
    TUsageTime First{};
    TUsageTime Last{};
    // Largest estimated cost first, then most tokens, then by name.
    std::vector<TUsageModelFigures> Models;
    double Cost = 0;         // estimate over the models that have a price
    bool CostComplete = true; // every model of the row had one
};

struct TUsageTable {
    // Days and weeks oldest first; sessions by their last reply, oldest first; projects and
    // models most tokens first. Only rows with at least one reply.
    std::vector<TUsageRow> Rows;
    TUsageRow Totals; // Key "", all models of all rows
    std::vector<std::string> UnpricedModels; // sorted
};

// "yyyy-mm-dd" of a moment in the user's time zone.
std::string LocalDateText(TUsageTime ATime);
// Local midnight at the start of the day that holds ATime.
TUsageTime LocalDayStart(TUsageTime ATime);

class TUsageHistory {
public:
    // APrices may be null (no costs); it must outlive the history.
    explicit TUsageHistory(TUsageGrouping AGrouping, const TPriceTable* APrices = nullptr);
    // Entries before ASince are left out.
    void SetSince(TUsageTime ASince) { FSince = ASince; }
    void Add(const TUsageRecord& ARecord);
    TUsageTable Table() const;

private:
    struct TRowSum {
        TUsageRow Row;
        std::map<std::string, TTokenParts, std::less<>> Models;
    };
    std::string KeyOf(const TUsageRecord& ARecord) const;

    TUsageGrouping FGrouping;
    const TPriceTable* FPrices;
    std::optional<TUsageTime> FSince;
    std::map<std::string, TRowSum, std::less<>> FRows;
};

// Every counted entry of the tracker, summed.
TUsageTable UsageTable(const TUsageTracker& ATracker, TUsageGrouping AGrouping,
                       const TPriceTable* APrices = nullptr,
                       std::optional<TUsageTime> ASince = std::nullopt);

// How fast the running block uses the plan and when it would reach the plan's limit.
struct TBlockBurn {
    bool Active = false;
    double TokensPerMinute = 0;  // over the block so far
    double PromptsPerHour = 0;
    // The moment the prompts reach the plan's limit at this pace, when that is before the
    // block ends; LimitReached when they already have.
    std::optional<TUsageTime> LimitAt;
    bool LimitReached = false;
    bool operator==(const TBlockBurn&) const = default;
};
TBlockBurn BlockBurn(const TBlockStats& ABlock, TUsageTime ANow, int AMessageLimit);

} // namespace tsr
