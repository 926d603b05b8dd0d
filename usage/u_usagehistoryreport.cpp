/*
 * Runs the command-line usage history report and formats a usage table. RunUsageHistoryReport
 * parses the arguments into a grouping, an optional format and an optional since date. It reads
 * the prices from the settings file, refreshes a tracker pinned to one moment, and passes the
 * summed table to WriteUsageTable. That function picks the text table, CSV or JSON writer; all
 * three name rows and columns through the kGroupings entry for the grouping, and the JSON writer
 * shapes each row with RowJson. Bad arguments return 2, with the reason and the help text on the
 * error stream.
 */
#include "u_usagehistoryreport.h"

#include "u_usagereport.h"

#include "u_errorlog.h"
#include "u_json.h"
#include "u_settingskeys.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace tsr {

namespace {

using std::chrono::milliseconds;

constexpr const char* kSinceOption = "--since";
constexpr const char* kJsonOption = "--json";
constexpr const char* kCsvOption = "--csv";

// One row per grouping: the command-line switch, the grouping it selects, and the names the JSON
// and the text table use for it.
struct TGroupingOption {
    const char* Option;
    TUsageGrouping Grouping;
    const char* ListName; // the JSON array
    const char* KeyName;  // the member that names a row
    const char* Title;    // the table's first column
};
constexpr TGroupingOption kGroupings[] = {
    {"--daily", TUsageGrouping::Day, "daily", "date", "Date"},
    {"--weekly", TUsageGrouping::Week, "weekly", "week", "Week"},
    {"--sessions", TUsageGrouping::Session, "sessions", "sessionId", "Session"},
    {"--projects", TUsageGrouping::Project, "projects", "project", "Project"},
    {"--models", TUsageGrouping::Model, "models", "modelName", "Model"},
};

constexpr const char* kHelpText =
    "usage: tessarine --usage-report --daily|--weekly|--sessions|--projects|--models\n"
    "                                [--since DATE] [--json|--csv]\n"
    "  Prints the token usage of every Claude Code log, summed per day or week (in the\n"
    "  local time zone), session, project or model, without a window.\n"
    "  DATE    yyyy-mm-dd or yyyymmdd (local time): leaves out what came before\n"
    "  --json  one JSON object; --csv  comma-separated values with a header line\n"
    "  Costs are estimates from list prices (settings.ini [Usage] ModelPrices adds its own);\n"
    "  a model without a price shows tokens only.\n";

// Writes the reason followed by the whole help text, and returns 2, the exit code for arguments
// that cannot be used.
int BadArguments(std::ostream& AErr, const std::string& AWhy) {
    AErr << "tessarine --usage-report: " << AWhy << "\n" << kHelpText;
    return 2;
}

// Finds the kGroupings entry for a grouping, falling back to the first entry when none matches.
const TGroupingOption& OptionOf(TUsageGrouping AGrouping) {
    for (const auto& g : kGroupings)
        if (g.Grouping == AGrouping)
            return g;
    return kGroupings[0];
}

// "yyyymmdd" as "yyyy-mm-dd"; anything else as it stands.
std::string DateForm(const std::string& AText) {
    // Only the digits are checked, not their values: "12345678" becomes "1234-56-78". Whether it
    // is a real date is left to the parser that follows.
    if (AText.size() == 8 && std::all_of(AText.begin(), AText.end(), [](char C) { return C >= '0' && C <= '9'; }))
        return AText.substr(0, 4) + "-" + AText.substr(4, 2) + "-" + AText.substr(6, 2);
    return AText;
}

// The moment as UTC with milliseconds, "2025-06-01T09:30:00.000Z".
std::string UtcText(TUsageTime ATime) {
    const std::int64_t ms = ATime.time_since_epoch().count();
    // Flooring to days keeps the remainder within one day, from 0 to 86,399,999 milliseconds, even
    // for moments before the epoch. A remainder of 34,200,123 prints as 09:30:00.123.
    const auto day = std::chrono::floor<std::chrono::days>(ATime);
    const std::chrono::year_month_day ymd{std::chrono::sys_days{day}};
    const std::int64_t rest = ms - std::chrono::duration_cast<milliseconds>(day.time_since_epoch()).count();
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(rest / 3600000),
                  int(rest / 60000 % 60), int(rest / 1000 % 60), int(rest % 1000));
    return buf;
}

// Records without a model show a readable label instead of an empty cell.
std::string ModelLabel(const std::string& AModel) {
    return AModel.empty() ? "(no model)" : AModel;
}

void PutTokens(TJson& AOut, const TTokenParts& ATokens) {
    AOut["inputTokens"] = ATokens.Input;
    AOut["outputTokens"] = ATokens.Output;
    AOut["cacheCreationTokens"] = ATokens.CacheCreation;
    AOut["cacheReadTokens"] = ATokens.CacheRead;
    AOut["totalTokens"] = ATokens.Total();
}

// Builds one row's JSON object. Sessions also carry their project and their first and last
// activity in UTC. Rows of every grouping except Model list their models and a per-model
// breakdown, where an unpriced model has a null cost and missingPricing set. A model row has no
// breakdown, so when its price is missing its totalCost becomes null and missingPricing is set on
// the row.
TJson RowJson(const TUsageRow& ARow, const TGroupingOption& AOption) {
    TJson j;
    j[AOption.KeyName] = ARow.Key;
    if (AOption.Grouping == TUsageGrouping::Session)
        j["projectPath"] = ARow.Project;
    PutTokens(j, ARow.Tokens);
    j["totalCost"] = ARow.Cost;
    if (AOption.Grouping == TUsageGrouping::Session) {
        j["firstActivity"] = UtcText(ARow.First);
        j["lastActivity"] = UtcText(ARow.Last);
    }
    j["replies"] = ARow.Replies;
    if (AOption.Grouping != TUsageGrouping::Model) {
        TJson used = TJson::array();
        TJson breakdowns = TJson::array();
        for (const auto& m : ARow.Models) {
            used.push_back(m.Model);
            TJson b;
            b["modelName"] = m.Model;
            PutTokens(b, m.Tokens);
            // Each breakdown carries only the four token parts, so the total that PutTokens added
            // is removed again.
            b.erase("totalTokens");
            if (m.Cost) {
                b["cost"] = *m.Cost;
            } else {
                b["cost"] = nullptr;
                b["missingPricing"] = true;
            }
            breakdowns.push_back(std::move(b));
        }
        j["modelsUsed"] = std::move(used);
        j["modelBreakdowns"] = std::move(breakdowns);
    } else if (!ARow.CostComplete) {
        j["totalCost"] = nullptr;
        j["missingPricing"] = true;
    }
    return j;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles each quote
// inside: a"b,c becomes "a""b,c".
std::string CsvField(const std::string& AText) {
    if (AText.find_first_of(",\"\r\n") == std::string::npos)
        return AText;
    std::string out = "\"";
    for (char c : AText) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string Dollars(double ACost) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", ACost);
    return buf;
}

// The row's cost as a table shows it: "-" when no model had a price, a "*" when some had none.
std::string CostCell(const TUsageRow& ARow) {
    const bool anyPriced = std::any_of(ARow.Models.begin(), ARow.Models.end(),
                                       [](const TUsageModelFigures& M) { return M.Cost.has_value(); });
    if (!anyPriced)
        return "-";
    return "$" + Dollars(ARow.Cost) + (ARow.CostComplete ? "" : "*");
}

// Puts a comma before every group of three digits counted from the right. 1234567 has seven
// digits, so commas follow positions 0 and 3, giving 1,234,567.
std::string Grouped(std::int64_t AValue) {
    std::string digits = std::to_string(AValue);
    std::string out;
    const int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) {
        out += digits[i];
        if (i + 1 < n && (n - i - 1) % 3 == 0)
            out += ',';
    }
    return out;
}

// Lays out the table as text: a header, one line per row, then the totals. Each column is as wide
// as its widest cell. The name and model columns are left-aligned, the figures are right-aligned,
// and columns sit two spaces apart.
void WriteText(std::ostream& AOut, const TUsageTable& ATable, const TGroupingOption& AOption) {
    std::vector<std::vector<std::string>> cells;
    cells.push_back({AOption.Title, "Models", "Input", "Output", "Cache write", "Cache read", "Total",
                     "Cost (USD, estimate)"});
    const auto line = [&](const TUsageRow& ARow, const std::string& AName) {
        std::string models;
        for (const auto& m : ARow.Models)
            models += (models.empty() ? "" : ", ") + ModelLabel(m.Model);
        // In the model grouping each row is a model itself, so the models column stays empty.
        if (AOption.Grouping == TUsageGrouping::Model)
            models.clear();
        cells.push_back({AName, models, Grouped(ARow.Tokens.Input), Grouped(ARow.Tokens.Output),
                         Grouped(ARow.Tokens.CacheCreation), Grouped(ARow.Tokens.CacheRead),
                         Grouped(ARow.Tokens.Total()), CostCell(ARow)});
    };
    for (const auto& row : ATable.Rows) {
        std::string name = AOption.Grouping == TUsageGrouping::Model ? ModelLabel(row.Key) : row.Key;
        // A session row's Key is only the session id, so the project is put in front to tell apart
        // sessions that share a name.
        if (AOption.Grouping == TUsageGrouping::Session)
            name = row.Project + "/" + row.Key;
        line(row, name);
    }
    line(ATable.Totals, "Total");
    std::vector<std::size_t> width(cells[0].size(), 0);
    for (const auto& r : cells)
        for (std::size_t i = 0; i < r.size(); ++i)
            width[i] = std::max(width[i], r[i].size());
    for (std::size_t n = 0; n < cells.size(); ++n) {
        const auto& r = cells[n];
        std::string text;
        for (std::size_t i = 0; i < r.size(); ++i) {
            const std::string pad(width[i] - r[i].size(), ' ');
            text += i < 2 ? r[i] + pad : pad + r[i];
            if (i + 1 < r.size())
                text += "  ";
        }
        // Trailing spaces left by padding the last cells are dropped.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        AOut << text << "\n";
        // A dashed rule follows the header and the last data row, just above the totals. With no
        // rows, both conditions hold on the header, so only one rule is printed. The rule spans
        // all column widths plus the two-space gaps between them.
        if (n == 0 || n + 2 == cells.size()) {
            std::size_t total = 0;
            for (auto w : width)
                total += w + 2;
            AOut << std::string(total - 2, '-') << "\n";
        }
    }
    // This note explains the asterisk that CostCell adds to incomplete costs.
    if (!ATable.UnpricedModels.empty()) {
        AOut << "* without the models that have no price:";
        for (const auto& m : ATable.UnpricedModels)
            AOut << " " << ModelLabel(m);
        AOut << "\n";
    }
}

// Writes CSV with CRLF line ends and a header line; unlike the other forms, it has no totals line.
// The cost cell stays empty when no model of the row had a price, and models are joined with
// semicolons.
void WriteCsv(std::ostream& AOut, const TUsageTable& ATable, const TGroupingOption& AOption) {
    AOut << AOption.KeyName;
    if (AOption.Grouping == TUsageGrouping::Session)
        AOut << ",projectPath";
    AOut << ",inputTokens,outputTokens,cacheCreationTokens,cacheReadTokens,totalTokens,"
            "costEstimateUSD,costComplete,models\r\n";
    for (const auto& row : ATable.Rows) {
        AOut << CsvField(row.Key);
        if (AOption.Grouping == TUsageGrouping::Session)
            AOut << "," << CsvField(row.Project);
        std::string models;
        for (const auto& m : row.Models)
            models += (models.empty() ? "" : ";") + m.Model;
        const bool anyPriced = std::any_of(row.Models.begin(), row.Models.end(),
                                           [](const TUsageModelFigures& M) { return M.Cost.has_value(); });
        AOut << "," << row.Tokens.Input << "," << row.Tokens.Output << "," << row.Tokens.CacheCreation
             << "," << row.Tokens.CacheRead << "," << row.Tokens.Total() << ","
             << (anyPriced ? Dollars(row.Cost) : std::string()) << ","
             << (row.CostComplete ? "true" : "false") << ","
             << CsvField(AOption.Grouping == TUsageGrouping::Model ? std::string() : models) << "\r\n";
    }
}

} // namespace

// True as soon as any argument is a format or grouping option, wherever it stands.
bool IsUsageHistoryReport(const std::vector<std::string>& AArgs) {
    for (const auto& a : AArgs) {
        if (a == kJsonOption || a == kCsvOption)
            return true;
        for (const auto& g : kGroupings)
            if (a == g.Option)
                return true;
    }
    return false;
}

void WriteUsageTable(std::ostream& AOut, const TUsageTable& ATable, TUsageGrouping AGrouping,
                     TUsageReportFormat AFormat) {
    const TGroupingOption& option = OptionOf(AGrouping);
    if (AFormat == TUsageReportFormat::Csv) {
        WriteCsv(AOut, ATable, option);
        return;
    }
    if (AFormat == TUsageReportFormat::Table) {
        WriteText(AOut, ATable, option);
        return;
    }
    // JSON puts the rows under the grouping's list name, then totals with the four token parts,
    // the total cost and the sorted unpriced models. It is written with an indent of 2.
    TJson out;
    TJson rows = TJson::array();
    for (const auto& row : ATable.Rows)
        rows.push_back(RowJson(row, option));
    out[option.ListName] = std::move(rows);
    TJson totals;
    PutTokens(totals, ATable.Totals.Tokens);
    totals["totalCost"] = ATable.Totals.Cost;
    totals["unpricedModels"] = ATable.UnpricedModels;
    out["totals"] = std::move(totals);
    out["costIsEstimate"] = true;
    AOut << JsonText(out, 2) << "\n";
}

int RunUsageHistoryReport(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
    std::optional<TUsageGrouping> grouping;
    std::optional<TUsageReportFormat> format;
    std::optional<std::string> sinceText;
    // A leading usage-report switch is skipped, so AArgs may come with or without it.
    for (std::size_t i = (!AArgs.empty() && AArgs[0] == kUsageReportOption) ? 1 : 0; i < AArgs.size(); ++i) {
        const std::string& a = AArgs[i];
        // Help wins only over what follows it; a bad argument before it has already returned 2.
        if (a == "--help" || a == "-h") {
            AOut << kHelpText;
            return 0;
        }
        // Repeating the same format is allowed; only mixing the two formats is refused.
        if (a == kJsonOption || a == kCsvOption) {
            const auto f = a == kJsonOption ? TUsageReportFormat::Json : TUsageReportFormat::Csv;
            if (format && *format != f)
                return BadArguments(AErr, "--json and --csv exclude each other");
            format = f;
            continue;
        }
        // Accepts both "--since DATE" and "--since=DATE".
        if (a == kSinceOption || a.rfind(std::string(kSinceOption) + "=", 0) == 0) {
            if (sinceText)
                return BadArguments(AErr, "--since given twice");
            if (a == kSinceOption) {
                if (i + 1 >= AArgs.size())
                    return BadArguments(AErr, "--since needs a date");
                sinceText = AArgs[++i];
            } else {
                sinceText = a.substr(std::string(kSinceOption).size() + 1);
            }
            continue;
        }
        const TGroupingOption* match = nullptr;
        for (const auto& g : kGroupings)
            if (a == g.Option)
                match = &g;
        // A word that is not an option is taken for a directory, which this report does not
        // accept.
        if (!match)
            return BadArguments(AErr, a.rfind('-', 0) == 0 ? "unknown option " + a
                                                           : "\"" + a + "\": a history report takes no directory");
        // The same grouping twice is fine; two different groupings are refused.
        if (grouping && *grouping != match->Grouping)
            return BadArguments(AErr, "one of --daily, --weekly, --sessions, --projects, --models");
        grouping = match->Grouping;
    }
    if (!grouping)
        return BadArguments(AErr, "--json and --csv need one of --daily, --weekly, --sessions, --projects, --models");
    std::optional<TUsageTime> since;
    if (sinceText) {
        // A date without a UTC offset is read as local time, so a bare date means local midnight.
        since = ParseIso8601(DateForm(*sinceText), /*ANoOffsetIsLocal=*/true);
        if (!since)
            return BadArguments(AErr, "--since \"" + *sinceText + "\" is not a date (yyyy-mm-dd)");
    }

    const TUsageSettings settings = ReadUsageSettings(AppDataFolder() / TSettingsKeys::FileName);
    std::vector<std::string> priceErrors;
    // Price errors are reported but do not stop the report; the prices that could be read are
    // still used.
    const TPriceTable prices = UsagePrices(settings, priceErrors);
    for (const auto& e : priceErrors)
        AErr << "tessarine --usage-report: " << e << "\n";

    // One fixed moment serves the whole run, so every read of the tracker's clock agrees.
    const TUsageTime now = std::chrono::time_point_cast<milliseconds>(TUsageClock::now());
    TUsageTrackerOptions options;
    // The tracker reads this frozen moment as its clock. Its recent window then reaches back to
    // the since moment: 90.5 minutes back rounds up to 91 minutes, plus one more, 92 in all. A
    // since at or after now, or no since at all, gives about 200 years in minutes.
    options.Now = [now] { return now; };
    // A file last written before the first day asked for holds nothing of it; without --since
    // every file is read, however old.
    options.RecentWindow = since && *since < now
                               ? std::chrono::ceil<std::chrono::minutes>(now - *since) + std::chrono::minutes(1)
                               : std::chrono::minutes(std::int64_t(200) * 366 * 24 * 60);
    TUsageTracker tracker(options);
    tracker.Refresh();
    WriteUsageTable(AOut, UsageTable(tracker, *grouping, &prices, since), *grouping,
                    format.value_or(TUsageReportFormat::Table));
    AOut.flush();
    // Returns 1 when writing to the output stream failed.
    return AOut.good() ? 0 : 1;
}

} // namespace tsr
