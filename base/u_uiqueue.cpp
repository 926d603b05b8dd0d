/*
 * Hands closures to a UI thread. Invoke runs a closure in place or posts a wrapper and blocks on a
 * future. TManualUiQueue keeps closures in a deque behind a mutex and wakes a condition variable,
 * so its owning thread decides when they run by pumping.
 */
#include "u_uiqueue.h"

#include <chrono>
#include <exception>
#include <future>

namespace tsr {

void TUiQueue::Invoke(const std::function<void()>& AClosure) {
    if (IsUiThread()) {
        AClosure();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto result = done->get_future();
    Post([AClosure, done] {
        try {
            AClosure();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    // Blocks until the wrapper has run; get() rethrows any exception it stored.
    result.get();
}

TManualUiQueue::TManualUiQueue() : FUiThread(std::this_thread::get_id()) {}

void TManualUiQueue::Post(std::function<void()> AClosure) {
    {
        std::lock_guard<std::mutex> g(FLock);
        FItems.push_back(std::move(AClosure));
    }
    FArrived.notify_all();
}

bool TManualUiQueue::IsUiThread() const { return std::this_thread::get_id() == FUiThread; }

int TManualUiQueue::Pump() {
    int ran = 0;
    for (;;) {
        std::function<void()> item;
        {
            std::lock_guard<std::mutex> g(FLock);
            if (FItems.empty())
                return ran;
            // Running the item outside the lock lets it Post more work without deadlock, and this
            // same loop runs that work.
            item = std::move(FItems.front());
            FItems.pop_front();
        }
        item();
        ++ran;
    }
}

bool TManualUiQueue::PumpUntil(const std::function<bool()>& APredicate, int ATimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    for (;;) {
        Pump();
        if (APredicate())
            return true;
        std::unique_lock<std::mutex> g(FLock);
        if (std::chrono::steady_clock::now() >= deadline)
            return APredicate();
        // Waits at most 20 ms at a time, so a predicate that another thread makes true without
        // posting is still seen soon.
        FArrived.wait_until(g, std::min(deadline, std::chrono::steady_clock::now() +
                                                      std::chrono::milliseconds(20)),
                            [this] { return !FItems.empty(); });
    }
}

void TManualUiQueue::PumpFor(int AMs) {
    PumpUntil([] { return false; }, AMs);
}

size_t TManualUiQueue::Pending() const {
    std::lock_guard<std::mutex> g(FLock);
    return FItems.size();
}

} // namespace tsr
