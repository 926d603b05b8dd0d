// When the monitor asks for a refresh: when the logs change (a real watch on real folders),
// when the running block ends, and every few seconds only where the logs cannot be watched.
#include "u_usagelabels.h"
#include "u_usagemonitor.h"
#include "usage_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <mutex>

namespace tsr {
namespace {

namespace fs = std::filesystem;
using test::AppendText;
using test::AssistantLine;
using test::PromptLine;

constexpr int kWaitMs = 10000;

class UsageMonitorTicks : public ::testing::Test {
protected:
    UsageMonitorTicks() {
        FOptions.ProjectsFolders = [this] { return std::vector<fs::path>{Root()}; };
        FOptions.Now = [this] { return FNow; };
        fs::create_directories(Root());
    }
    fs::path Root() const { return FDir.Path() / "projects"; }
    std::string Stamp() const { return FormatIso8601Local(FNow); }
    std::unique_ptr<TUsageMonitor> Monitor(bool AWatch = true) {
        auto m = std::make_unique<TUsageMonitor>(FQueue, FOptions, AWatch);
        m->OnUpdated = [this](auto) { ++FUpdates; };
        m->OnWantTick = [this](int AMs) { FWants.push_back(AMs); };
        return m;
    }
    // One refresh to its delivery; returns the ticks asked for after it.
    std::vector<int> Refreshed(TUsageMonitor& AMonitor) {
        FWants.clear();
        const int before = FUpdates;
        EXPECT_TRUE(AMonitor.Tick());
        EXPECT_TRUE(FQueue.PumpUntil([&] { return FUpdates > before; }, kWaitMs));
        return FWants;
    }
    bool WaitForWant(int AMs) {
        return FQueue.PumpUntil(
            [&] { return std::find(FWants.begin(), FWants.end(), AMs) != FWants.end(); }, kWaitMs);
    }

    test::TTempDir FDir;
    TUsageTime FNow = std::chrono::time_point_cast<std::chrono::milliseconds>(TUsageClock::now());
    TUsageTrackerOptions FOptions;
    TManualUiQueue FQueue;
    int FUpdates = 0;
    std::vector<int> FWants;
};

TEST_F(UsageMonitorTicks, AWatchedTreeAsksForRefreshesOnlyWhenALogChangesOrTheBlockEnds) {
    const fs::path log = Root() / "-w" / "s.jsonl";
    AppendText(log, PromptLine(Stamp()) + "\n");
    auto monitor = Monitor();
    const std::vector<int> afterFirst = Refreshed(*monitor);
    EXPECT_TRUE(monitor->Watching());
    // No periodic tick: only one at the end of the block that the prompt opened.
    const TBlockStats block = monitor->Snapshot()->BlockStats(FNow);
    ASSERT_TRUE(block.Active);
    EXPECT_EQ(afterFirst, (std::vector<int>{static_cast<int>((block.BlockEnd - FNow).count()) +
                                            TUsageTiming::BlockEndSlackMs}));

    // A reply written to the log asks for a refresh soon, which reads it.
    FWants.clear();
    AppendText(log, AssistantLine(Stamp(), "m1", "r1", 40, 2) + "\n");
    ASSERT_TRUE(WaitForWant(TUsageTiming::ChangeDelayMs));
    Refreshed(*monitor);
    EXPECT_EQ(monitor->Snapshot()->BlockStats(FNow).Tokens, 42);

    // A project folder made after the watch began is watched too: its new log is told, and
    // so is a later line in it.
    FWants.clear();
    const fs::path other = Root() / "-v" / "t.jsonl";
    AppendText(other, AssistantLine(Stamp(), "m2", "r2", 100, 0) + "\n");
    ASSERT_TRUE(WaitForWant(TUsageTiming::ChangeDelayMs));
    Refreshed(*monitor);
    EXPECT_TRUE(monitor->Watching());
    FWants.clear();
    AppendText(other, AssistantLine(Stamp(), "m3", "r3", 1000, 0) + "\n");
    ASSERT_TRUE(WaitForWant(TUsageTiming::ChangeDelayMs));
    Refreshed(*monitor);
    EXPECT_EQ(monitor->Snapshot()->BlockStats(FNow).Tokens, 1142);
}

TEST_F(UsageMonitorTicks, WithoutABlockRunningNothingIsAskedFor) {
    auto monitor = Monitor();
    EXPECT_EQ(Refreshed(*monitor), std::vector<int>{});
    EXPECT_TRUE(monitor->Watching());
}

// Where the logs cannot be watched the monitor looks every few seconds, as it always did.
TEST_F(UsageMonitorTicks, UnwatchableLogsAreLookedAtEveryFewSeconds) {
    const struct {
        const char* Why;
        bool Watch;
        bool FolderExists;
    } cases[] = {{"no watch", false, true}, {"no projects folder yet", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Why);
        if (!c.FolderExists)
            fs::remove_all(Root());
        auto monitor = Monitor(c.Watch);
        EXPECT_EQ(Refreshed(*monitor), std::vector<int>{TUsageTiming::TickMs});
        EXPECT_FALSE(monitor->Watching());
    }
    // Once the folder is there, the next look watches it and the looking stops.
    AppendText(Root() / "-w" / "s.jsonl", AssistantLine(Stamp(), "m", "r", 5, 0) + "\n");
    auto monitor = Monitor();
    EXPECT_NE(Refreshed(*monitor), std::vector<int>{TUsageTiming::TickMs});
    EXPECT_TRUE(monitor->Watching());
}

// Holds a refresh inside the file listing until the test lets it go.
class TGate : public IUsageFileSystem {
public:
    std::vector<TUsageLogFile> ListLogFiles(const fs::path& AFolder) override {
        std::unique_lock<std::mutex> g(FLock);
        FEntered = true;
        FChanged.notify_all();
        FChanged.wait(g, [this] { return FReleased; });
        return RealUsageFileSystem()->ListLogFiles(AFolder);
    }
    std::unique_ptr<IUsageOpenFile> Open(const fs::path& APath) override {
        return RealUsageFileSystem()->Open(APath);
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> g(FLock);
        return FChanged.wait_for(g, std::chrono::seconds(10), [this] { return FEntered; });
    }
    void Release() {
        std::lock_guard<std::mutex> g(FLock);
        FReleased = true;
        FChanged.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FEntered = false, FReleased = false;
};

// A log written while a refresh runs may have been walked past already: another refresh
// follows the running one, and a tick while it runs starts nothing.
TEST_F(UsageMonitorTicks, AChangeDuringARefreshBringsAnotherOne) {
    const fs::path log = Root() / "-w" / "s.jsonl";
    AppendText(log, PromptLine(Stamp()) + "\n");
    auto gate = std::make_shared<TGate>();
    FOptions.FileSystem = gate;
    auto monitor = Monitor();
    ASSERT_TRUE(monitor->Tick());
    ASSERT_TRUE(gate->WaitEntered());
    AppendText(log, AssistantLine(Stamp(), "m1", "r1", 7, 0) + "\n");
    ASSERT_TRUE(FQueue.PumpUntil([&] { return monitor->ChangedDuringRefresh(); }, kWaitMs));
    EXPECT_TRUE(FWants.empty()) << "nothing is asked for while the refresh runs";
    EXPECT_FALSE(monitor->Tick());
    gate->Release();
    ASSERT_TRUE(FQueue.PumpUntil([&] { return FUpdates == 1; }, kWaitMs));
    EXPECT_EQ(FWants, std::vector<int>{TUsageTiming::ChangeDelayMs});
}

} // namespace
} // namespace tsr

namespace tsr {
namespace {

// The usage page's figures are made on the worker after each refresh and follow new lines.
TEST_F(UsageMonitorTicks, TheDigestFollowsTheLogsOffTheUiThread) {
    const fs::path log = Root() / "-w" / "s.jsonl";
    AppendText(log, AssistantLine(Stamp(), "m1", "r1", 40, 2) + "\n");
    auto monitor = Monitor();
    const std::thread::id ui = std::this_thread::get_id();
    std::atomic<bool> onWorker{true};
    monitor->Digest = [&](TUsageTracker& ATracker) {
        onWorker = onWorker && std::this_thread::get_id() != ui;
        std::int64_t output = 0;
        ATracker.ForEachCounted([&](const TUsageRecord& R) { output += R.Parts.Output; });
        return std::to_string(output);
    };
    std::vector<std::string> digests;
    monitor->OnDigest = [&](const std::string& AText) { digests.push_back(AText); };
    Refreshed(*monitor);
    EXPECT_EQ(digests, std::vector<std::string>{"2"});
    AppendText(log, AssistantLine(Stamp(), "m2", "r2", 1, 5) + "\n");
    ASSERT_TRUE(WaitForWant(TUsageTiming::ChangeDelayMs));
    Refreshed(*monitor);
    EXPECT_EQ(digests, (std::vector<std::string>{"2", "7"}));
    EXPECT_TRUE(onWorker);
}

} // namespace
} // namespace tsr
