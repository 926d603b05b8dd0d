// What the usage page shows, as the JSON text the page reads: tokens per day of the last days
// by model with the kinds apart, the projects and sessions of those days, and the running
// block with its pace and when the plan's limit would be reached. No window, no timer: the
// window's usage monitor makes this on its worker after each refresh.
#pragma once

#include "u_usagehistory.h"
#include "u_usagereport.h"

#include <string>

namespace tsr {

struct TUsagePageTuning {
    // The days the chart and the tables cover, today included.
    static constexpr int Days = 30;
    // The page's tracker reads the files written in that time, and a day more for the zone.
    static constexpr std::chrono::minutes RecentWindow{(Days + 1) * 24 * 60};
};
static_assert(TUsagePageTuning::RecentWindow > TUsageTuning::RecentWindow,
              "the page reads at least what the status bar reads");

// AWarnings (settings the figures could not use) are shown at the top of the page.
std::string UsagePageJson(TUsageTracker& ATracker, TUsageTime ANow, const TUsageSettings& ASettings,
                          const TPriceTable& APrices, const std::vector<std::string>& AWarnings = {});

} // namespace tsr
