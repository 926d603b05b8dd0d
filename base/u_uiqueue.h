// The hand-off from background threads to the UI thread.
// Post queues a closure and never waits; Invoke runs it on the UI thread and waits for it,
// carrying an exception back to the caller. The queue knows nothing about what the closures
// touch: objects guard themselves with a TLiveness token.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tsr {

class TUiQueue {
public:
    virtual ~TUiQueue() = default;
    // Queues the closure for the UI thread; returns at once.
    virtual void Post(std::function<void()> AClosure) = 0;
    // Runs the closure on the UI thread and waits until it has run. Called on the UI thread
    // it runs the closure directly. An exception thrown by the closure is rethrown here.
    void Invoke(const std::function<void()>& AClosure);
    virtual bool IsUiThread() const = 0;
};

// A shared "still alive" flag. The owner clears it first thing in its destructor; every
// closure it posts captures a copy and checks Alive() before touching the owner.
class TLiveness {
public:
    TLiveness() : FFlag(std::make_shared<std::atomic<bool>>(true)) {}
    TLiveness(const TLiveness&) = delete;
    TLiveness& operator=(const TLiveness&) = delete;
    ~TLiveness() { Kill(); }
    void Kill() { FFlag->store(false); }
    std::shared_ptr<std::atomic<bool>> Token() const { return FFlag; }

private:
    std::shared_ptr<std::atomic<bool>> FFlag;
};

// A queue pumped by hand: the thread that constructs it counts as the UI thread. Tests pump
// it to decide exactly when queued work runs.
class TManualUiQueue : public TUiQueue {
public:
    TManualUiQueue();
    void Post(std::function<void()> AClosure) override;
    bool IsUiThread() const override;
    // Runs everything queued so far (and what that queues); returns how many closures ran.
    int Pump();
    // Pumps until APredicate holds or the time runs out; returns whether it holds.
    bool PumpUntil(const std::function<bool()>& APredicate, int ATimeoutMs);
    // Pumps for the given time, running work as it arrives.
    void PumpFor(int AMs);
    size_t Pending() const;

private:
    std::thread::id FUiThread;
    mutable std::mutex FLock;
    std::condition_variable FArrived;
    std::deque<std::function<void()>> FItems;
};

} // namespace tsr
