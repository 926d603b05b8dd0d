#include "u_usagemonitor.h"

#include "u_crashguard.h"
#include "u_errorlog.h"

namespace tsr {

TUsageMonitor::TUsageMonitor(TUiQueue& AQueue, TUsageTrackerOptions AOptions)
    : FQueue(AQueue), FShared(std::make_shared<TShared>(std::move(AOptions))),
      FSnapshot(std::make_shared<TUsageSnapshot>()) {}

TUsageMonitor::~TUsageMonitor() {
    FLive.Kill();
    FShared->Cancel = true;
    if (FWorker.joinable())
        FWorker.join();
}

bool TUsageMonitor::Tick() {
    if (FRefreshing)
        return false;
    FRefreshing = true;
    // The previous worker has already posted its result; it is at most returning.
    if (FWorker.joinable())
        FWorker.join();
    auto shared = FShared;
    auto alive = FLive.Token();
    TUiQueue* queue = &FQueue;
    FWorker = std::thread([this, shared, alive, queue] {
        EnsureThreadCrashStack();
        std::shared_ptr<const TUsageSnapshot> snapshot;
        try {
            shared->Tracker.Refresh(&shared->Cancel);
        } catch (...) {
            LogException(std::current_exception(), kUsageRefreshContext);
        }
        try {
            snapshot = shared->Tracker.Snapshot();
        } catch (...) {
            LogException(std::current_exception(), kUsageRefreshContext);
        }
        queue->Post([this, alive, snapshot] {
            if (!alive->load())
                return;
            Delivered(snapshot);
        });
    });
    return true;
}

void TUsageMonitor::Delivered(std::shared_ptr<const TUsageSnapshot> ASnapshot) {
    FRefreshing = false;
    if (ASnapshot)
        FSnapshot = std::move(ASnapshot);
    if (OnUpdated)
        OnUpdated(FSnapshot);
}

} // namespace tsr
