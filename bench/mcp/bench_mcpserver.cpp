// How fast the session MCP server answers on this machine: ping round trips on one keep-alive
// connection and on a fresh connection each, a tool call through the UI thread, requests per
// second from several keep-alive clients at once, and how long closing takes while a client
// holds an idle connection, and a ping among two thousand idle or trickling connections. The
// main thread plays the UI thread.
#include "u_mcpserver.h"
#include "u_mcphttp.h"
#include "u_uiqueue.h"

#include <httplib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace tsr;
using Clock = std::chrono::steady_clock;

namespace {

class TQuietBrowser : public IBrowserController {
public:
    void McpNavigate(const std::string&) override {}
    void McpReload() override {}
    void McpBack() override {}
    void McpForward() override {}
    void McpEvalJs(const std::string&, TMcpAnswer ADone) override { ADone("null"); }
    void McpGetConsole(TMcpAnswer ADone) override { ADone("[]"); }
    void McpGetPageText(TMcpAnswer ADone) override { ADone(""); }
    std::string McpCurrentUrl() override { return "https://example.org/"; }
    void McpScreenshotPngBase64(TMcpAnswer ADone) override { ADone(""); }
};

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string kCurrentUrl =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"current_url","arguments":{}}})";

double Micros(Clock::duration ADuration) {
    return std::chrono::duration<double, std::micro>(ADuration).count();
}

struct TClient {
    TClient(int APort, const std::string& AToken, bool AKeepAlive) : Http("127.0.0.1", APort) {
        Http.set_keep_alive(AKeepAlive);
        // As Claude Code's HTTP client does; otherwise Nagle's algorithm holds the request
        // body back behind the head and every call waits for a delayed acknowledgement.
        Http.set_tcp_nodelay(true);
        Headers = {{"Authorization", "Bearer " + AToken}};
    }
    void Call(const std::string& ABody) {
        const auto r = Http.Post("/mcp", Headers, ABody, "application/json");
        if (!r || r->status != 200)
            throw std::runtime_error("request failed");
    }
    httplib::Client Http;
    httplib::Headers Headers;
};

// Median and mean of ACount sequential calls, in microseconds.
std::pair<double, double> RoundTrips(const std::function<void()>& ACall, int ACount) {
    std::vector<double> times;
    times.reserve(static_cast<size_t>(ACount));
    for (int i = 0; i < ACount; ++i) {
        const auto t0 = Clock::now();
        ACall();
        times.push_back(Micros(Clock::now() - t0));
    }
    double sum = 0;
    for (double t : times)
        sum += t;
    std::nth_element(times.begin(), times.begin() + ACount / 2, times.end());
    return {times[static_cast<size_t>(ACount / 2)], sum / ACount};
}

// Runs AWork on another thread while this thread serves the UI queue.
template <typename T> T WhileServingUi(TManualUiQueue& AUi, std::function<T()> AWork) {
    auto done = std::async(std::launch::async, std::move(AWork));
    AUi.PumpUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                  600000);
    return done.get();
}

} // namespace

int main() {
    TManualUiQueue ui;
    TQuietBrowser browser;
    auto server = std::make_unique<TSessionMcpServer>(&browser, ui);
    const int port = server->Port();
    const std::string token = server->Token();
    std::printf("session MCP server on 127.0.0.1:%d, %u hardware threads\n", port,
                std::thread::hardware_concurrency());

    constexpr int kRounds = 3000;
    TClient warm(port, token, true);
    for (int i = 0; i < 200; ++i)
        warm.Call(kPing);

    const auto keepAlive = RoundTrips([&] { warm.Call(kPing); }, kRounds);
    std::printf("ping, keep-alive connection:   median %7.1f us, mean %7.1f us (%d calls)\n",
                keepAlive.first, keepAlive.second, kRounds);

    const auto fresh = RoundTrips(
        [&] {
            TClient once(port, token, false);
            once.Call(kPing);
        },
        kRounds / 3);
    std::printf("ping, new connection each:     median %7.1f us, mean %7.1f us (%.1fx keep-alive)\n",
                fresh.first, fresh.second, fresh.first / keepAlive.first);

    const auto tool = WhileServingUi<std::pair<double, double>>(
        ui, [&] { return RoundTrips([&] { warm.Call(kCurrentUrl); }, kRounds); });
    std::printf("current_url via the UI thread: median %7.1f us, mean %7.1f us (%.1fx ping)\n",
                tool.first, tool.second, tool.first / keepAlive.first);

    for (int clients : {1, 2, 4, 8, 16}) {
        const auto window = std::chrono::milliseconds(1500);
        const double rate = WhileServingUi<double>(ui, [&] {
            std::atomic<long> done{0};
            std::vector<std::thread> threads;
            const auto t0 = Clock::now();
            for (int c = 0; c < clients; ++c)
                threads.emplace_back([&] {
                    TClient client(port, token, true);
                    while (Clock::now() - t0 < window) {
                        client.Call(kPing);
                        ++done;
                    }
                });
            for (auto& t : threads)
                t.join();
            return done / std::chrono::duration<double>(Clock::now() - t0).count();
        });
        std::printf("ping throughput, %2d keep-alive clients: %9.0f requests/s\n", clients, rate);
    }

    // A valid client among many that connect and say nothing, or trickle a head that never ends:
    // the ping on a new connection should take about as long as with nobody else there.
    {
        const auto openIdle = [&](size_t ACount, bool ATrickle) {
            std::vector<int> socks;
            for (size_t i = 0; i < ACount; ++i) {
                const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<uint16_t>(port));
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (s < 0 || ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) {
                    if (s >= 0)
                        ::close(s);
                    break;
                }
                if (ATrickle) {
                    const std::string start = "POST /mcp HTTP/1.1\r\nX-Slow: ";
                    [[maybe_unused]] auto n = ::send(s, start.data(), start.size(), MSG_NOSIGNAL);
                }
                socks.push_back(s);
            }
            return socks;
        };
        const auto pingOnce = [&] {
            const auto t0 = Clock::now();
            TClient once(port, token, false);
            once.Call(kPing);
            return Micros(Clock::now() - t0);
        };
        const double alone = RoundTrips([&] { pingOnce(); }, 50).first;
        for (const bool trickle : {false, true}) {
            const std::vector<int> others = openIdle(2000, trickle);
            // Right after they connected, while the server still holds every one of them.
            const double crowded = pingOnce();
            for (int s : others)
                ::close(s);
            std::printf("ping on a new connection with %zu %s connections open: %9.1f us "
                        "(%.1fx alone, %.1f us)\n",
                        others.size(), trickle ? "trickling" : "idle", crowded, crowded / alone,
                        alone);
        }
    }

    // Closing must not wait out the keep-alive time of a connection that is merely idle.
    TClient idle(port, token, true);
    idle.Call(kPing);
    const auto t0 = Clock::now();
    server.reset();
    const double closeMs = Micros(Clock::now() - t0) / 1000;
    TSessionMcpServer again(&browser, ui);
    std::printf("close with an idle keep-alive client: %.1f ms (keep-alive time %d s); "
                "next server on port %d (closed one: %d)\n",
                closeMs, TMcpHttpTuning::KeepAliveSeconds, again.Port(), port);
    return 0;
}
