// "--usage-report": the figures of the usage status bar printed as one JSON object, without a
// window, so panel bars and scripts can show the same numbers. Reads the logs and the plan from
// settings.ini; writes nothing.
#pragma once

#include "u_usage.h"
#include "u_usageprices.h"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsr {

inline constexpr const char* kUsageReportOption = "--usage-report";

// AArgs: everything after the program name, starting with "--usage-report"; then optionally a
// working directory and "--since" with an ISO 8601 time. Returns the exit code: 0, or 2 for
// arguments it cannot use (with the reason on AErr).
int RunUsageReport(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr);

// The plan part of settings.ini, read without changing the file.
struct TUsageSettings {
    std::string PlanName = "max20"; // normalised
    int MessageLimit = 900;
    std::string ModelPrices; // as written, read by TPriceTable::Override
};
TUsageSettings ReadUsageSettings(const std::filesystem::path& AIniFile);
// The pinned prices with the settings' own on top; AErrors gets what could not be read.
TPriceTable UsagePrices(const TUsageSettings& ASettings, std::vector<std::string>& AErrors);


} // namespace tsr
