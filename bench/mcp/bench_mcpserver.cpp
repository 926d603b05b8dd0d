// How fast the session MCP server answers on this machine: ping round trips on one keep-alive
// connection and on a fresh connection each, a tool call through the UI thread, requests per
// second from several keep-alive clients at once, and how long closing takes while a client
// holds an idle connection, and a ping among two thousand idle or trickling connections. The
// main thread plays the UI thread. Last, the anchor: the same calls against the MCP
// TypeScript SDK's own server (Node), alternated with ours over several rounds.
#include "u_mcpserver.h"
#include "u_mcphttp.h"
#include "u_uiqueue.h"

#include <httplib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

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
        // Both kinds the protocol allows: the SDK's server refuses a request without them.
        Headers = {{"Authorization", "Bearer " + AToken}, {"Accept", "application/json, text/event-stream"}};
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

// The SDK's server as a child process; its port is its first line of output.
struct TSdkServer {
    pid_t Pid = -1;
    int Port = 0;
    TSdkServer() {
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string script = TSR_SDK_SERVER, folder = TSR_SDK_FOLDER, node = "node";
        char* argv[] = {node.data(), script.data(), folder.data(), nullptr};
        const int rc = posix_spawnp(&Pid, "node", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            Pid = -1;
            ::close(out[0]);
            return;
        }
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        Port = std::atoi(line.c_str());
    }
    ~TSdkServer() {
        if (Pid > 0) {
            ::kill(Pid, SIGTERM);
            ::waitpid(Pid, nullptr, 0);
        }
    }
};

// Requests per second of AClients keep-alive clients calling ABody for AWindow.
double Throughput(int APort, const std::string& AToken, int AClients, const std::string& ABody,
                  std::chrono::milliseconds AWindow) {
    std::atomic<long> done{0};
    std::vector<std::thread> threads;
    const auto t0 = Clock::now();
    for (int c = 0; c < AClients; ++c)
        threads.emplace_back([&] {
            TClient client(APort, AToken, true);
            while (Clock::now() - t0 < AWindow) {
                client.Call(ABody);
                ++done;
            }
        });
    for (auto& t : threads)
        t.join();
    return done / std::chrono::duration<double>(Clock::now() - t0).count();
}

struct TFigures {
    double Ping = 0, Tool = 0, One = 0, Eight = 0;
};

TFigures Measure(int APort, const std::string& AToken) {
    TClient c(APort, AToken, true);
    for (int i = 0; i < 200; ++i)
        c.Call(kPing);
    TFigures f;
    f.Ping = RoundTrips([&] { c.Call(kPing); }, 2000).first;
    f.Tool = RoundTrips([&] { c.Call(kCurrentUrl); }, 1000).first;
    f.One = Throughput(APort, AToken, 1, kPing, std::chrono::milliseconds(1500));
    f.Eight = Throughput(APort, AToken, 8, kPing, std::chrono::milliseconds(1500));
    return f;
}

double Median(std::vector<double> AValues) {
    std::sort(AValues.begin(), AValues.end());
    return AValues[AValues.size() / 2];
}

void PrintAgainstAnchor(const char* AWhat, const std::vector<double>& AOurs, const std::vector<double>& AAnchor,
                        bool ALowerIsBetter, const char* AUnit) {
    std::vector<double> ratios;
    for (size_t i = 0; i < AOurs.size(); ++i)
        ratios.push_back(ALowerIsBetter ? AAnchor[i] / AOurs[i] : AOurs[i] / AAnchor[i]);
    std::printf("%-34s ours %9.1f %s (%.1f-%.1f), SDK %9.1f %s (%.1f-%.1f): %.1fx faster (%.1f-%.1f)\n", AWhat,
                Median(AOurs), AUnit, *std::min_element(AOurs.begin(), AOurs.end()),
                *std::max_element(AOurs.begin(), AOurs.end()), Median(AAnchor), AUnit,
                *std::min_element(AAnchor.begin(), AAnchor.end()), *std::max_element(AAnchor.begin(), AAnchor.end()),
                Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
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
        const double rate = WhileServingUi<double>(ui, [&] {
            return Throughput(port, token, clients, kPing, std::chrono::milliseconds(1500));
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

    // The anchor, alternated with ours; the first of each round changes so neither always
    // meets a warmer or colder machine.
    TSdkServer sdk;
    if (sdk.Port <= 0) {
        std::printf("the SDK's server did not start (node and %s needed)\n", TSR_SDK_FOLDER);
        return 1;
    }
    constexpr int kAnchorRounds = 5;
    std::vector<double> oursPing, sdkPing, oursTool, sdkTool, oursOne, sdkOne, oursEight, sdkEight;
    const auto ours = [&] {
        const TFigures f = WhileServingUi<TFigures>(ui, [&] { return Measure(again.Port(), again.Token()); });
        oursPing.push_back(f.Ping), oursTool.push_back(f.Tool), oursOne.push_back(f.One), oursEight.push_back(f.Eight);
    };
    const auto theirs = [&] {
        const TFigures f = Measure(sdk.Port, "");
        sdkPing.push_back(f.Ping), sdkTool.push_back(f.Tool), sdkOne.push_back(f.One), sdkEight.push_back(f.Eight);
    };
    for (int round = 0; round < kAnchorRounds; ++round) {
        if (round % 2) {
            theirs();
            ours();
        } else {
            ours();
            theirs();
        }
    }
    std::printf("against the MCP TypeScript SDK's server (median and range of %d alternated rounds):\n",
                kAnchorRounds);
    PrintAgainstAnchor("ping, keep-alive", oursPing, sdkPing, true, "us");
    PrintAgainstAnchor("current_url, keep-alive", oursTool, sdkTool, true, "us");
    PrintAgainstAnchor("ping throughput, 1 client", oursOne, sdkOne, false, "/s");
    PrintAgainstAnchor("ping throughput, 8 clients", oursEight, sdkEight, false, "/s");
    return 0;
}
