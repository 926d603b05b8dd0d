// A stand-in for the Anthropic Messages API on 127.0.0.1, for running the real Claude Code
// offline (ANTHROPIC_BASE_URL). It answers every POST /v1/messages, streamed or not, from a
// small script: the conversation's requests (those that offer tools) get
//   - a tool_use of AToolName when the last prompt contains "use the tool",
//   - "Done." once the tool's result comes back,
//   - otherwise "Reply <n>", with "tokens N" in the prompt setting the reply's output tokens,
//     held back (at most a minute, or until the stand-in ends) when the prompt contains
//     "take your time", so that a turn can be interrupted;
// Claude Code's side requests (titles, quota checks) get a short text. It records when each
// conversation request arrived.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace tsr::test {

class TFakeAnthropic {
public:
    explicit TFakeAnthropic(std::string AToolName);
    ~TFakeAnthropic();
    TFakeAnthropic(const TFakeAnthropic&) = delete;
    TFakeAnthropic& operator=(const TFakeAnthropic&) = delete;

    std::string BaseUrl() const;
    // When the conversation requests arrived, in order.
    std::vector<std::chrono::steady_clock::time_point> ConversationRequests() const;
    int ToolResultsSeen() const { return FToolResults; }

private:
    std::unique_ptr<httplib::Server> FServer;
    std::thread FThread;
    int FPort = 0;
    std::string FToolName;
    mutable std::mutex FLock;
    std::vector<std::chrono::steady_clock::time_point> FConversation;
    std::atomic<int> FToolResults{0};
    std::atomic<int> FReplies{0};
    // Held replies wait for this.
    std::condition_variable FRelease;
    bool FReleased = false;
};

} // namespace tsr::test
