// Fuzz target: Claude Code's log text as the usage tracker reads it. Each input is one log
// file; every line goes through the line parser alone (and must mean the same to the complete
// parse), and the whole file through a tracker
// (in two appends, the split taken from the input) over a file system in memory. Besides the
// sanitizers it stops on figures that cannot be: negative token sums or counts. The figures
// then go through the status bar's texts, which must cope with whatever the logs add up to.
#include "u_usage.h"
#include "u_usagelabels.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using namespace tsr;

void Require(bool ACondition) {
    if (!ACondition)
        std::abort();
}

class TMemoryFile : public IUsageOpenFile {
public:
    explicit TMemoryFile(const std::string& ABytes) : FBytes(ABytes) {}
    std::int64_t Size() override { return static_cast<std::int64_t>(FBytes.size()); }
    std::string Read(std::int64_t AOffset, std::int64_t ACount) override {
        return FBytes.substr(static_cast<std::size_t>(AOffset), static_cast<std::size_t>(ACount));
    }

private:
    const std::string& FBytes;
};

// One project folder with one log, written "now" so the tracker reads it.
class TMemoryFileSystem : public IUsageFileSystem {
public:
    std::vector<TUsageLogFile> ListLogFiles(const fs::path& AFolder) override {
        return {{AFolder / "-w" / "s.jsonl", static_cast<std::int64_t>(Bytes.size()), Now}};
    }
    std::unique_ptr<IUsageOpenFile> Open(const fs::path&) override {
        return std::make_unique<TMemoryFile>(Bytes);
    }
    std::string Bytes;
    TUsageTime Now{};
};

void RequireSane(const TBlockStats& ABlock) {
    Require(ABlock.Tokens >= 0 && ABlock.Messages >= 0);
    Require(ABlock.Active || ABlock == TBlockStats{});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    const std::string text(reinterpret_cast<const char*>(AData), ASize);

    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t lf = rest.find('\n');
        const TParsedUsageLine line = ParseUsageLine(rest.substr(0, lf));
        // The walk that passes over tool results must never change what a line means.
        const TParsedUsageLine full = ParseUsageLineFully(rest.substr(0, lf));
        Require(line.Kind == full.Kind && line.Entry.Time == full.Entry.Time &&
                line.Entry.Tokens == full.Entry.Tokens &&
                line.Entry.IsPrompt == full.Entry.IsPrompt && line.ReplyKey == full.ReplyKey &&
                line.Entry.Parts == full.Entry.Parts && line.Model == full.Model);
        Require(line.Entry.Tokens >= 0);
        Require(line.Kind == TParsedUsageLine::TKind::Entry || line.ReplyKey.empty());
        rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    }

    const auto files = std::make_shared<TMemoryFileSystem>();
    files->Now = TUsageTime(std::chrono::milliseconds(1741594200000LL)); // 2025-03-10 08:10Z
    TUsageTrackerOptions options;
    options.ProjectsFolders = [] { return std::vector<fs::path>{"/p"}; };
    options.FileSystem = files;
    options.Now = [files] { return files->Now; };
    TUsageTracker tracker(options);
    const std::size_t split = ASize == 0 ? 0 : AData[0] % (ASize + 1);
    files->Bytes = text.substr(0, split);
    tracker.Refresh();
    files->Bytes = text;
    tracker.Refresh();

    TUsageTime latest = files->Now;
    for (const auto& e : tracker.EntriesOf(fs::path("/p") / "-w" / "s.jsonl")) {
        Require(e.Tokens >= 0);
        Require(!e.IsPrompt || e.Tokens == 0);
        latest = std::max(latest, e.Time);
    }
    const TBlockStats block = tracker.BlockStats(latest);
    RequireSane(tracker.BlockStats(files->Now));
    RequireSane(block);
    const TSessionStats session = tracker.SessionStats("/w", TUsageTime{});
    Require(session.Tokens >= 0 && session.Messages >= 0);

    const std::locale classic = std::locale::classic();
    for (const char* plan : {"free", "max20"}) {
        const int limit = PlanMessageLimit(plan);
        Require(UsagePercent(block.Messages, limit) >= 0);
        Require(!AccountLabelForms(block, plan, limit, classic).empty());
        AccountLabelColour(block, limit);
    }
    Require(!SessionLabelText(session, classic).empty());
    Require(!SessionLabelShortText(session, classic).empty());
    return 0;
}
