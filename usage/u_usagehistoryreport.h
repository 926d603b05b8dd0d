// "--usage-report --daily | --weekly | --sessions | --projects | --models": the usage history
// as a table for people, JSON for scripts (with the member names other usage reports use for
// the same figures, so scripts written for those read ours) or CSV. Reads every log and the
// prices in settings.ini; writes nothing.
#pragma once

#include "u_usagehistory.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace tsr {

// Whether the arguments ask for a history report (one of the grouping or format options).
bool IsUsageHistoryReport(const std::vector<std::string>& AArgs);

// AArgs as for RunUsageReport. Returns 0, or 2 for arguments it cannot use (reason on AErr).
int RunUsageHistoryReport(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr);

enum class TUsageReportFormat { Table, Json, Csv };

// The table as text for people, JSON or CSV.
void WriteUsageTable(std::ostream& AOut, const TUsageTable& ATable, TUsageGrouping AGrouping,
                     TUsageReportFormat AFormat);

} // namespace tsr
