// The worker threads of the session MCP server: a request gets a new thread unless one is
// idle, so a long tool call never keeps a later request waiting. Threads stay for reuse until
// the server stops; at most ACap exist. Knows nothing of sockets or HTTP.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tsr {

class TWorkers {
public:
    explicit TWorkers(size_t ACap) : FCap(ACap) {}
    ~TWorkers() { Shutdown(); }
    TWorkers(const TWorkers&) = delete;
    TWorkers& operator=(const TWorkers&) = delete;

    void Enqueue(std::function<void()> AJob);
    // Runs what is queued, then joins every thread.
    void Shutdown();

private:
    void Work();

    const size_t FCap;
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FJobs;
    std::vector<std::thread> FThreads;
    size_t FIdle = 0;
    bool FStopping = false;
};

} // namespace tsr
