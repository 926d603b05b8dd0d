/*
 * Parses the arguments of the usage report and hands history-style arguments to the history
 * report. Otherwise it reads settings.ini and refreshes a usage tracker whose clock is pinned to
 * one moment. It then prints the block, the plan and, when a directory is given, that directory's
 * session figures as one JSON object. ReadUsageSettings and UsagePrices also serve callers that
 * only need the plan or the merged price table.
 */
#include "u_usagereport.h"

#include "u_ini.h"
#include "u_text.h"

#include "u_errorlog.h"
#include "u_filewrite.h"
#include "u_json.h"
#include "u_settingskeys.h"
#include "u_usagelabels.h"
#include "u_usagehistoryreport.h"

#include <ostream>

namespace tsr {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSinceOption = "--since";
constexpr const char* kHelpText =
    "usage: tessarine --usage-report [DIR] [--since TIME]\n"
    "  Prints the current 5-hour usage block and the plan as one JSON object.\n"
    "  DIR     also the session figures of that working directory\n"
    "  TIME    ISO 8601 (e.g. 2025-06-01T09:30:00+02:00; without an offset: local time);\n"
    "          only with DIR; default the start of the current block\n"
    "   or: tessarine --usage-report --daily|--weekly|--sessions|--projects|--models\n"
    "                                [--since DATE] [--json|--csv]\n"
    "  Prints the usage history as a table (see --usage-report --daily --help).\n";

// A block that is not running has no start or end, so those fields become JSON null instead of a
// time.
TJson TimeOrNull(bool AHas, TUsageTime ATime) {
    return AHas ? TJson(FormatIso8601Local(ATime)) : TJson(nullptr);
}

// Returns 2, the exit code for unusable arguments; the reason comes first, then the full help
// text.
int BadArguments(std::ostream& AErr, const std::string& AWhy) {
    AErr << "tessarine " << kUsageReportOption << ": " << AWhy << "\n" << kHelpText;
    return 2;
}

} // namespace

TUsageSettings ReadUsageSettings(const fs::path& AIniFile) {
    TUsageSettings s;
    std::string text;
    try {
        text = ReadFileBytes(AIniFile);
    } catch (...) {
        return s; // a missing file reads as all defaults
    }
    if (const auto plan = TIniDocument(text).Get(TSettingsKeys::UsageSection, TSettingsKeys::Plan))
        s.PlanName = NormalisePlanName(*plan);
    // Derived even when settings.ini has no plan key, so the limit then follows the default plan
    // name.
    s.MessageLimit = PlanMessageLimit(s.PlanName);
    if (const auto prices = TIniDocument(text).Get(TSettingsKeys::UsageSection, TSettingsKeys::ModelPrices))
        s.ModelPrices = *prices;
    return s;
}

TPriceTable UsagePrices(const TUsageSettings& ASettings, std::vector<std::string>& AErrors) {
    TPriceTable prices = TPriceTable::Pinned();
    // Entries Override could read stay set. Each unreadable one is appended with the file, section
    // and key in front, so the user can find it; earlier contents of AErrors are kept.
    for (auto& e : prices.Override(ASettings.ModelPrices))
        AErrors.push_back(std::string("settings.ini [") + TSettingsKeys::UsageSection + "] " +
                          TSettingsKeys::ModelPrices + ": " + e);
    return prices;
}

int RunUsageReport(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
    if (IsUsageHistoryReport(AArgs))
        return RunUsageHistoryReport(AArgs, AOut, AErr);
    std::optional<std::string> dir;
    std::optional<std::string> sinceText;
    // Starts after the option itself when it is the first argument, so callers may pass the list
    // with or without it.
    for (std::size_t i = (AArgs.empty() || AArgs[0] != kUsageReportOption) ? 0 : 1;
         i < AArgs.size(); ++i) {
        const std::string& a = AArgs[i];
        if (a == "--help" || a == "-h") {
            AOut << kHelpText;
            return 0;
        }
        // Accepts both "--since TIME" and "--since=TIME"; a second --since in either form is
        // refused.
        if (a == kSinceOption || a.rfind(std::string(kSinceOption) + "=", 0) == 0) {
            if (sinceText)
                return BadArguments(AErr, "--since given twice");
            if (a == kSinceOption) {
                if (i + 1 >= AArgs.size())
                    return BadArguments(AErr, "--since needs a time");
                sinceText = AArgs[++i];
            } else {
                sinceText = a.substr(std::string(kSinceOption).size() + 1);
            }
            continue;
        }
        // A lone "-" is not taken as an option here and falls through to become the directory.
        if (a.size() > 1 && a[0] == '-' && a != "-")
            return BadArguments(AErr, "unknown option " + a);
        if (dir)
            return BadArguments(AErr, "only one directory, got \"" + *dir + "\" and \"" + a + "\"");
        if (a.empty())
            return BadArguments(AErr, "the directory is empty");
        dir = a;
    }
    std::optional<TUsageTime> since;
    if (sinceText) {
        if (!dir)
            return BadArguments(AErr, "--since needs a directory");
        since = ParseIso8601(*sinceText, /*ANoOffsetIsLocal=*/true);
        if (!since)
            return BadArguments(AErr, "--since \"" + *sinceText + "\" is not an ISO 8601 time");
    }

    const TUsageSettings settings = ReadUsageSettings(AppDataFolder() / TSettingsKeys::FileName);
    const TUsageTime now =
        std::chrono::time_point_cast<std::chrono::milliseconds>(TUsageClock::now());
    TUsageTrackerOptions options;
    // Every figure is computed at this one captured moment, so the block and the session cannot
    // straddle two different "now"s.
    options.Now = [now] { return now; };
    TUsageTracker tracker(options);
    tracker.Refresh();
    const TBlockStats block = tracker.BlockStats(now);

    TJson out;
    out["block"] = {{"active", block.Active},
                    {"start", TimeOrNull(block.Active, block.BlockStart)},
                    {"end", TimeOrNull(block.Active, block.BlockEnd)},
                    {"tokens", block.Tokens},
                    {"messages", block.Messages}};
    out["plan"] = {{"name", settings.PlanName},
                   {"display", PlanDisplayName(settings.PlanName)},
                   {"messageLimit", settings.MessageLimit}};
    if (dir) {
        std::error_code ec;
        // If the path cannot be made absolute, the text as given is used; either way it is
        // normalised and trailing slashes dropped, except for a lone "/". Example:
        // "/home/u/proj/./" becomes "/home/u/proj".
        fs::path workDir = fs::absolute(fs::path(*dir), ec);
        if (ec)
            workDir = fs::path(*dir);
        workDir = workDir.lexically_normal();
        std::string workDirText = workDir.string();
        while (workDirText.size() > 1 && workDirText.back() == '/')
            workDirText.pop_back();
        // Without a block running nothing after "now" can be in the logs yet.
        const TUsageTime from = since ? *since : (block.Active ? block.BlockStart : now);
        TSessionStats session;
        if (from < now - TUsageTuning::RecentWindow) {
            // The status bar reads only recent files; a question about an earlier moment
            // needs the files written since then as well (but the block stays as it shows it).
            TUsageTrackerOptions wide = options;
            // The window reaches back past from by rounding up to whole minutes plus one. For from
            // 90 min 20 s before now, that is 91 + 1 = 92 minutes.
            wide.RecentWindow =
                std::chrono::ceil<std::chrono::minutes>(now - from) + std::chrono::minutes(1);
            TUsageTracker older(wide);
            older.Refresh();
            session = older.SessionStats(workDirText, from);
        } else {
            session = tracker.SessionStats(workDirText, from);
        }
        out["session"] = {{"workDir", workDirText},
                          {"since", FormatIso8601Local(from)},
                          {"tokens", session.Tokens},
                          {"messages", session.Messages}};
    }
    AOut << JsonText(out) << "\n";
    // 1 when writing to AOut failed.
    return AOut.good() ? 0 : 1;
}

} // namespace tsr
