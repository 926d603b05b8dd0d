// A browser controller that records every call (and whether it came on the UI thread) and
// answers with canned texts, for driving the session MCP server without a browser.
#pragma once

#include "u_mcpserver.h"

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tsr::test {

class TRecordingBrowser : public IBrowserController {
public:
    explicit TRecordingBrowser(std::thread::id AUiThread = std::this_thread::get_id())
        : FUiThread(AUiThread) {}

    // Canned answers.
    std::string CurrentUrl, Console = "[]", PageText, Screenshot;
    // Answers eval_js; by default the script comes back as a JSON string.
    std::function<std::string(const std::string&)> OnEvalJs;
    // When set, every call raises std::runtime_error with this message.
    std::string FailWith;

    void McpNavigate(const std::string& AUrl) override { Record("McpNavigate " + AUrl); }
    void McpReload() override { Record("McpReload"); }
    void McpBack() override { Record("McpBack"); }
    void McpForward() override { Record("McpForward"); }
    std::string McpEvalJs(const std::string& AScript) override {
        Record("McpEvalJs " + AScript);
        return OnEvalJs ? OnEvalJs(AScript) : "\"" + AScript + "\"";
    }
    std::string McpGetConsole() override { return Record("McpGetConsole"), Console; }
    std::string McpGetPageText() override { return Record("McpGetPageText"), PageText; }
    std::string McpCurrentUrl() override { return Record("McpCurrentUrl"), CurrentUrl; }
    std::string McpScreenshotPngBase64() override {
        return Record("McpScreenshotPngBase64"), Screenshot;
    }

    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> g(FLock);
        return FCalls;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> g(FLock);
        FCalls.clear();
    }
    // How many calls arrived on some other thread than the UI thread (must stay 0).
    int OffUiThreadCalls() const {
        std::lock_guard<std::mutex> g(FLock);
        return FOffUiThread;
    }

private:
    void Record(const std::string& ACall) {
        {
            std::lock_guard<std::mutex> g(FLock);
            FCalls.push_back(ACall);
            if (std::this_thread::get_id() != FUiThread)
                ++FOffUiThread;
        }
        if (!FailWith.empty())
            throw std::runtime_error(FailWith);
    }

    std::thread::id FUiThread;
    mutable std::mutex FLock;
    std::vector<std::string> FCalls;
    int FOffUiThread = 0;
};

} // namespace tsr::test
