#include "u_mcphttp.h"

#include "u_crashguard.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace tsr {

namespace {

// Worker threads started on demand: a new connection gets a new thread unless one is idle,
// so a long tool call never keeps a later connection waiting in the queue. Threads stay for
// reuse until the server stops; at most ACap exist.
class TConnectionThreads : public httplib::TaskQueue {
public:
    explicit TConnectionThreads(size_t ACap) : FCap(ACap) {}

    ~TConnectionThreads() override { shutdown(); }

    void enqueue(std::function<void()> AJob) override {
        std::lock_guard<std::mutex> g(FLock);
        FJobs.push_back(std::move(AJob));
        if (FJobs.size() > FIdle && FThreads.size() < FCap) {
            try {
                FThreads.emplace_back([this] { Work(); });
                return;
            } catch (const std::system_error&) {
                // Out of threads: the connection waits for a running one to come free.
            }
        }
        FWake.notify_one();
    }

    // Runs what is queued, then joins every thread.
    void shutdown() override {
        {
            std::lock_guard<std::mutex> g(FLock);
            FStopping = true;
        }
        FWake.notify_all();
        for (auto& t : FThreads)
            if (t.joinable())
                t.join();
    }

private:
    void Work() {
        EnsureThreadCrashStack();
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> g(FLock);
                ++FIdle;
                FWake.wait(g, [this] { return !FJobs.empty() || FStopping; });
                --FIdle;
                if (FJobs.empty())
                    return;
                job = std::move(FJobs.front());
                FJobs.pop_front();
            }
            job();
        }
    }

    const size_t FCap;
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FJobs;
    std::vector<std::thread> FThreads;
    size_t FIdle = 0;
    bool FStopping = false;
};

int ToMs(time_t ASec, time_t AUsec) { return static_cast<int>(ASec * 1000 + AUsec / 1000); }

} // namespace

TMcpHttpServer::TMcpHttpServer() {
    new_task_queue = [] { return new TConnectionThreads(TMcpHttpTuning::MaxConnectionThreads); };
    set_keep_alive_max_count(TMcpHttpTuning::KeepAliveRequests);
    set_keep_alive_timeout(TMcpHttpTuning::KeepAliveSeconds);
    set_payload_max_length(TMcpHttpTuning::MaxRequestBytes);
    // The library's default also sets SO_REUSEPORT, which lets a second server bind a port
    // that is already listening; the port scan relies on a taken port failing to bind.
    // SO_REUSEADDR alone still allows rebinding a port whose old connections linger.
    set_socket_options([](socket_t ASock) {
        int yes = 1;
        ::setsockopt(ASock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        KeepSocketFromChildren(ASock);
    });
}

void TMcpHttpServer::Shutdown() {
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET)
        CloseListeningSocket(sock);
}

bool TMcpHttpServer::process_and_close_socket(socket_t ASock) {
    KeepSocketFromChildren(ASock);
    TConnectionStream strm(ASock, [this] { return Stopping(); },
                           ToMs(read_timeout_sec_, read_timeout_usec_),
                           ToMs(write_timeout_sec_, write_timeout_usec_));
    bool ok = false;
    for (size_t left = keep_alive_max_count_; left > 0; --left) {
        if (!strm.WaitForRequest(static_cast<int>(keep_alive_timeout_sec_ * 1000)))
            break;
        strm.BeginRequest();
        bool clientCloses = false;
        ok = process_request(strm, left == 1 || Stopping(), clientCloses, nullptr);
        if (!ok || clientCloses || Stopping())
            break;
    }
    return ok;
}

void TConnectionStream::NormaliseVerb(char* APtr, size_t ACount) {
    for (size_t i = 0; i < ACount && FInVerb; ++i) {
        const char c = APtr[i];
        if (c == ' ' || c == '\r' || c == '\n')
            FInVerb = false;
        else if (c >= 'a' && c <= 'z')
            APtr[i] = static_cast<char>(c - 'a' + 'A');
    }
}

} // namespace tsr
