/*
 * Runs jobs on threads started as needed. Enqueue queues a job under FLock and starts a new thread
 * while queued jobs outnumber idle ones and FCap allows; otherwise it wakes one waiting thread.
 * Work counts itself idle while it waits. Shutdown sets FStopping and joins every thread.
 */
#include "u_mcpworkers.h"

#include "u_crashguard.h"

#include <system_error>

namespace tsr {

void TWorkers::Enqueue(std::function<void()> AJob) {
    std::lock_guard<std::mutex> g(FLock);
    FJobs.push_back(std::move(AJob));
    // With two jobs queued and one idle thread, 2 > 1 starts a thread, which takes a job on its
    // own, so no notify is needed.
    if (FJobs.size() > FIdle && FThreads.size() < FCap) {
        try {
            FThreads.emplace_back([this] { Work(); });
            return;
        } catch (const std::system_error&) {
            // Out of threads: the request waits for a running one to come free.
        }
    }
    FWake.notify_one();
}

void TWorkers::Shutdown() {
    {
        std::lock_guard<std::mutex> g(FLock);
        FStopping = true;
    }
    FWake.notify_all();
    for (auto& t : FThreads)
        if (t.joinable())
            t.join();
}

void TWorkers::Work() {
    EnsureThreadCrashStack();
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> g(FLock);
            ++FIdle;
            FWake.wait(g, [this] { return !FJobs.empty() || FStopping; });
            --FIdle;
            // Only an empty queue ends a thread, so jobs queued before Shutdown still run.
            if (FJobs.empty())
                return;
            job = std::move(FJobs.front());
            FJobs.pop_front();
        }
        job();
    }
}

} // namespace tsr
