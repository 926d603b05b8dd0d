// Drives the usage tracker for the status bar: each tick starts one refresh on a worker thread
// unless one is still running, and the result reaches the UI thread as an immutable snapshot.
// The UI thread never touches the tracker itself, so the two can never overlap. It asks for a
// tick only when there is work: the logs changed (a watch on their folders), the running block
// ends, or the logs cannot be watched and have to be looked at every few seconds. No timer and
// no widget here: the window owns a single-shot timer and shows what OnUpdated delivers.
#pragma once

#include "u_uiqueue.h"
#include "u_usage.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace tsr {

inline constexpr const char* kUsageRefreshContext = "Usage-Refresh";

class TUsageWatch;

class TUsageMonitor {
public:
    using TOnUpdated = std::function<void(std::shared_ptr<const TUsageSnapshot>)>;

    // AWatch: whether to watch the log folders (else every refresh asks for the next one
    // after TUsageTiming::TickMs, as where the system offers no watch).
    explicit TUsageMonitor(TUiQueue& AQueue, TUsageTrackerOptions AOptions = {}, bool AWatch = true);
    // Cancels a running refresh and waits for its thread; snapshots not yet delivered are
    // dropped.
    ~TUsageMonitor();
    TUsageMonitor(const TUsageMonitor&) = delete;
    TUsageMonitor& operator=(const TUsageMonitor&) = delete;

    // UI thread. Starts a refresh unless one is running (ticks never pile up threads);
    // returns whether it started one.
    bool Tick();
    // UI thread. A refresh is running; cleared by the step that delivers its snapshot.
    bool Refreshing() const { return FRefreshing; }
    // UI thread. Whether the last refresh found every log folder watched.
    bool Watching() const { return FWatching; }
    // UI thread. The logs changed while a refresh ran: another follows once it is delivered.
    bool ChangedDuringRefresh() const { return FChangedSince; }
    // UI thread. The last delivered snapshot (an empty one before the first refresh ends).
    std::shared_ptr<const TUsageSnapshot> Snapshot() const { return FSnapshot; }
    // UI thread, after each refresh (also one that failed: it shows what the tracker holds).
    TOnUpdated OnUpdated;
    // UI thread: call Tick in AMs milliseconds (an earlier request still pending wins). The
    // monitor asks for nothing while nothing changes.
    std::function<void(int AMs)> OnWantTick;
    // Set before the first Tick: run on the worker after each refresh, with the tracker to
    // itself, so a view of the figures the snapshot does not hold (the usage page's) is made
    // off the UI thread. Its text reaches OnDigest on the UI thread after OnUpdated.
    std::function<std::string(TUsageTracker&)> Digest;
    std::function<void(const std::string&)> OnDigest;

private:
    struct TShared {
        TUsageTracker Tracker;
        std::function<std::vector<std::filesystem::path>()> Folders;
        std::atomic<bool> Cancel{false};
        explicit TShared(TUsageTrackerOptions AOptions)
            : Tracker(AOptions), Folders(AOptions.ProjectsFolders ? AOptions.ProjectsFolders
                                                                  : ClaudeProjectsFolders) {}
    };
    void Delivered(std::shared_ptr<const TUsageSnapshot> ASnapshot, bool AWatching,
                   const std::string* ADigest);
    void LogsChanged();
    void WantTick(std::int64_t AMs);

    TUiQueue& FQueue;
    std::function<TUsageTime()> FNow;
    std::shared_ptr<TShared> FShared;
    std::shared_ptr<const TUsageSnapshot> FSnapshot;
    bool FRefreshing = false;
    bool FWatching = false;
    // The logs changed since the running refresh began: another one follows it.
    bool FChangedSince = false;
    // A change posted to the UI thread and not yet seen there: the watch posts no second one.
    std::shared_ptr<std::atomic<bool>> FChangePosted = std::make_shared<std::atomic<bool>>(false);
    TLiveness FLive;
    std::unique_ptr<TUsageWatch> FWatch;
    std::thread FWorker;
};

} // namespace tsr
