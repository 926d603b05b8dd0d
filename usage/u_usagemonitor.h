// Drives the usage tracker for the status bar: each tick starts one refresh on a worker thread
// unless one is still running, and the result reaches the UI thread as an immutable snapshot.
// The UI thread never touches the tracker itself, so the two can never overlap. No timer and
// no widget here: the window owns the timer and shows what OnUpdated delivers.
#pragma once

#include "u_uiqueue.h"
#include "u_usage.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace tsr {

inline constexpr const char* kUsageRefreshContext = "Usage-Refresh";

class TUsageMonitor {
public:
    using TOnUpdated = std::function<void(std::shared_ptr<const TUsageSnapshot>)>;

    explicit TUsageMonitor(TUiQueue& AQueue, TUsageTrackerOptions AOptions = {});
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
    // UI thread. The last delivered snapshot (an empty one before the first refresh ends).
    std::shared_ptr<const TUsageSnapshot> Snapshot() const { return FSnapshot; }
    // UI thread, after each refresh (also one that failed: it shows what the tracker holds).
    TOnUpdated OnUpdated;

private:
    struct TShared {
        TUsageTracker Tracker;
        std::atomic<bool> Cancel{false};
        explicit TShared(TUsageTrackerOptions AOptions) : Tracker(std::move(AOptions)) {}
    };
    void Delivered(std::shared_ptr<const TUsageSnapshot> ASnapshot);

    TUiQueue& FQueue;
    std::shared_ptr<TShared> FShared;
    std::shared_ptr<const TUsageSnapshot> FSnapshot;
    bool FRefreshing = false;
    std::thread FWorker;
    TLiveness FLive;
};

} // namespace tsr
