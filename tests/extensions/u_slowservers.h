// Server behaviour the downloads have to survive, for handlers of the local fixture servers:
// zeros streamed without a declared length, for as long as wanted or without end, and a
// response that sends a first part and then stalls until the test lets it go.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <string>

namespace tsr::test {

// ATotal bytes of zeros in chunks, no length declared; ATotal 0: until the client hangs up.
inline void ServeZeros(httplib::Response& ARes, uint64_t ATotal) {
    ARes.set_chunked_content_provider(
        "application/octet-stream", [ATotal](size_t AOffset, httplib::DataSink& ASink) {
            static const std::string chunk(64 * 1024, '\0');
            if (ATotal != 0 && AOffset >= ATotal) {
                ASink.done();
                return true;
            }
            uint64_t n = chunk.size();
            if (ATotal != 0)
                n = std::min<uint64_t>(n, ATotal - AOffset);
            return ASink.write(chunk.data(), static_cast<size_t>(n));
        });
}

// Responses that send their first part and then nothing until Release or the gate's end.
// Declared after the server, the gate goes first and lets the stalled responses end, so the
// server can stop; its state is shared with the handlers, which may still be looking at it.
class TStallGate {
public:
    ~TStallGate() { Release(); }
    void Serve(httplib::Response& ARes, size_t AFirstBytes = 64 * 1024) {
        const std::shared_ptr<TState> s = FState;
        ARes.set_chunked_content_provider(
            "application/octet-stream", [s, AFirstBytes](size_t AOffset, httplib::DataSink& ASink) {
                if (AOffset == 0) {
                    const std::string first(AFirstBytes, 'P');
                    const bool ok = ASink.write(first.data(), first.size());
                    std::lock_guard<std::mutex> g(s->Lock);
                    ++s->Started;
                    s->Changed.notify_all();
                    return ok;
                }
                std::unique_lock<std::mutex> g(s->Lock);
                s->Changed.wait(g, [&] { return s->Released; });
                ASink.done();
                return true;
            });
    }
    // True once AResponses responses have sent their first part (false after AWait).
    bool WaitStarted(int AResponses = 1, std::chrono::milliseconds AWait = std::chrono::seconds(15)) {
        std::unique_lock<std::mutex> g(FState->Lock);
        return FState->Changed.wait_for(g, AWait, [&] { return FState->Started >= AResponses; });
    }
    void Release() {
        std::lock_guard<std::mutex> g(FState->Lock);
        FState->Released = true;
        FState->Changed.notify_all();
    }

private:
    struct TState {
        std::mutex Lock;
        std::condition_variable Changed;
        int Started = 0;
        bool Released = false;
    };
    std::shared_ptr<TState> FState = std::make_shared<TState>();
};

} // namespace tsr::test
