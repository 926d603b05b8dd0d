// The colours for the BlinkSticks, sent off the caller's thread. Each colour change opens the
// stick, sends its reports and closes it: a few USB control transfers that would otherwise
// stall the UI thread every 600 ms per stick while a tab waits. Colours go out one at a time,
// in the order they were posted, on one thread of their own.
#pragma once

#include "u_blinkstick.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace tsr {

class TBlinkStickQueue {
public:
    TBlinkStickQueue() = default;
    // Colours not yet sent are dropped; the one being sent finishes first.
    ~TBlinkStickQueue();
    TBlinkStickQueue(const TBlinkStickQueue&) = delete;
    TBlinkStickQueue& operator=(const TBlinkStickQueue&) = delete;

    // Queues the colour for the stick at APath; returns at once. ABackend must outlive the
    // send (Flush before it goes). A stick that takes long to answer does not let its colours
    // pile up: beyond a few waiting ones, the newest waiting colour is replaced.
    void Post(THidBackend& ABackend, const std::string& APath, TBlinkStickColor AColor);
    // Waits until every colour posted before the call has been sent.
    void Flush();

private:
    struct TItem {
        THidBackend* Backend;
        std::string Path;
        TBlinkStickColor Color;
    };
    void Run();

    std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FDone;
    std::deque<TItem> FItems;
    bool FSending = false;
    bool FStop = false;
    std::thread FThread;
};

struct TBlinkStickQueueTuning {
    // Colours that may wait for one stick before the newest waiting one is replaced.
    static constexpr int MaxWaitingPerStick = 4;
};

// The program's queue, made on first use.
TBlinkStickQueue& AppBlinkStickQueue();

} // namespace tsr
