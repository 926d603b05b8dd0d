/*
 * One worker thread, started by the first Post, drains a deque of colour items guarded by FLock.
 * Post appends or merges an item and wakes the worker through FWake. The worker sends each item
 * with the lock released. FDone tells Flush when the deque is empty and no send is running. FStop,
 * set by the destructor, ends both the worker and any waiting Flush.
 */
#include "u_blinkstickqueue.h"

namespace tsr {

TBlinkStickQueue::~TBlinkStickQueue() {
    {
        std::lock_guard<std::mutex> g(FLock);
        FStop = true;
        FItems.clear();
    }
    FWake.notify_all();
    if (FThread.joinable())
        FThread.join();
}

void TBlinkStickQueue::Post(THidBackend& ABackend, const std::string& APath, TBlinkStickColor AColor) {
    if (APath.empty())
        return;
    {
        std::lock_guard<std::mutex> g(FLock);
        if (FStop)
            return;
        TItem* newest = nullptr;
        int waiting = 0;
        // Once four items wait for the same backend and path, the newest of them takes the new
        // colour instead of a fifth entry, so the last colour posted still goes out last.
        for (TItem& i : FItems)
            if (i.Backend == &ABackend && SameHidPath(i.Path, APath)) {
                newest = &i;
                ++waiting;
            }
        if (newest && waiting >= TBlinkStickQueueTuning::MaxWaitingPerStick)
            newest->Color = AColor;
        else
            FItems.push_back({&ABackend, APath, AColor});
        if (!FThread.joinable())
            FThread = std::thread([this] { Run(); });
    }
    FWake.notify_all();
}

void TBlinkStickQueue::Flush() {
    std::unique_lock<std::mutex> l(FLock);
    FDone.wait(l, [this] { return (FItems.empty() && !FSending) || FStop; });
}

void TBlinkStickQueue::Run() {
    std::unique_lock<std::mutex> l(FLock);
    for (;;) {
        FWake.wait(l, [this] { return FStop || !FItems.empty(); });
        if (FStop)
            break;
        const TItem item = FItems.front();
        FItems.pop_front();
        // FSending covers the unlocked send, so Flush cannot return between the pop and the end of
        // the send.
        FSending = true;
        l.unlock();
        // The result is not shown: an unplugged stick keeps its place and gets the next colour.
        SetBlinkStickColor(*item.Backend, item.Path, item.Color.Red, item.Color.Green, item.Color.Blue);
        l.lock();
        FSending = false;
        FDone.notify_all();
    }
    // Wakes any Flush still waiting after a stop.
    FSending = false;
    FDone.notify_all();
}

TBlinkStickQueue& AppBlinkStickQueue() {
    static TBlinkStickQueue queue;
    return queue;
}

} // namespace tsr
