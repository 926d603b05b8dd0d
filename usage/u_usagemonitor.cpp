#include "u_usagemonitor.h"

#include "u_crashguard.h"
#include "u_errorlog.h"
#include "u_usagelabels.h"
#include "u_usagewatch.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace tsr {

TUsageMonitor::TUsageMonitor(TUiQueue& AQueue, TUsageTrackerOptions AOptions, bool AWatch)
    : FQueue(AQueue), FNow(AOptions.Now), FShared(std::make_shared<TShared>(std::move(AOptions))),
      FSnapshot(std::make_shared<TUsageSnapshot>()) {
    if (!FNow)
        FNow = [] { return std::chrono::time_point_cast<std::chrono::milliseconds>(TUsageClock::now()); };
    if (!AWatch)
        return;
    // The watch's thread only posts; the UI thread decides what a change means.
    FWatch = std::make_unique<TUsageWatch>(
        [this, alive = FLive.Token(), posted = FChangePosted, queue = &FQueue] {
            if (posted->exchange(true))
                return;
            queue->Post([this, alive, posted] {
                posted->store(false);
                if (alive->load())
                    LogsChanged();
            });
        });
}

TUsageMonitor::~TUsageMonitor() {
    FLive.Kill();
    FShared->Cancel = true;
    if (FWorker.joinable())
        FWorker.join();
    FWatch.reset(); // its thread ends before anything it could post to goes
}

bool TUsageMonitor::Tick() {
    if (FRefreshing)
        return false;
    FRefreshing = true;
    FChangedSince = false;
    // The previous worker has already posted its result; it is at most returning.
    if (FWorker.joinable())
        FWorker.join();
    auto shared = FShared;
    auto alive = FLive.Token();
    TUiQueue* queue = &FQueue;
    TUsageWatch* watch = FWatch.get();
    FWorker = std::thread([this, shared, alive, queue, watch, digest = Digest] {
        EnsureThreadCrashStack();
        std::shared_ptr<const TUsageSnapshot> snapshot;
        bool watching = false;
        try {
            // Watched before the walk, so a log written during it is told and read next time.
            if (watch)
                watching = watch->Watch(shared->Folders());
            shared->Tracker.Refresh(&shared->Cancel);
        } catch (...) {
            LogException(std::current_exception(), kUsageRefreshContext);
        }
        try {
            snapshot = shared->Tracker.Snapshot();
        } catch (...) {
            LogException(std::current_exception(), kUsageRefreshContext);
        }
        std::optional<std::string> digested;
        if (digest) {
            try {
                digested = digest(shared->Tracker);
            } catch (...) {
                LogException(std::current_exception(), kUsageRefreshContext);
            }
        }
        queue->Post([this, alive, snapshot, watching, digested = std::move(digested)] {
            if (!alive->load())
                return;
            Delivered(snapshot, watching, digested ? &*digested : nullptr);
        });
    });
    return true;
}

void TUsageMonitor::Delivered(std::shared_ptr<const TUsageSnapshot> ASnapshot, bool AWatching,
                              const std::string* ADigest) {
    FRefreshing = false;
    FWatching = AWatching;
    if (ASnapshot)
        FSnapshot = std::move(ASnapshot);
    if (OnUpdated)
        OnUpdated(FSnapshot);
    if (ADigest && OnDigest)
        OnDigest(*ADigest);
    if (FChangedSince) {
        WantTick(TUsageTiming::ChangeDelayMs);
    } else if (!FWatching) {
        WantTick(TUsageTiming::TickMs);
    } else {
        // Nothing changes the figures until the logs do, except the running block's end,
        // when the account label has to drop it.
        const TUsageTime now = FNow();
        const TBlockStats block = FSnapshot->BlockStats(now);
        if (block.Active)
            WantTick((block.BlockEnd - now).count() + TUsageTiming::BlockEndSlackMs);
    }
}

void TUsageMonitor::LogsChanged() {
    if (FRefreshing) {
        FChangedSince = true;
        return;
    }
    WantTick(TUsageTiming::ChangeDelayMs);
}

void TUsageMonitor::WantTick(std::int64_t AMs) {
    if (OnWantTick)
        OnWantTick(static_cast<int>(std::clamp<std::int64_t>(AMs, 0, std::numeric_limits<int>::max())));
}

} // namespace tsr
