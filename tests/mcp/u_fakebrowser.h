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
    // When set, answers are kept until AnswerLater() hands them over, as a page script's
    // answer arrives after the call has returned.
    bool DeferAnswers = false;

    void McpNavigate(const std::string& AUrl) override { Record("McpNavigate " + AUrl); }
    void McpReload() override { Record("McpReload"); }
    void McpBack() override { Record("McpBack"); }
    void McpForward() override { Record("McpForward"); }
    void McpEvalJs(const std::string& AScript, TMcpAnswer ADone) override {
        Record("McpEvalJs " + AScript);
        Answer(std::move(ADone), OnEvalJs ? OnEvalJs(AScript) : "\"" + AScript + "\"");
    }
    void McpGetConsole(TMcpAnswer ADone) override {
        Record("McpGetConsole");
        Answer(std::move(ADone), Console);
    }
    void McpGetPageText(TMcpAnswer ADone) override {
        Record("McpGetPageText");
        Answer(std::move(ADone), PageText);
    }
    std::string McpCurrentUrl() override { return Record("McpCurrentUrl"), CurrentUrl; }
    void McpScreenshotPngBase64(TMcpAnswer ADone) override {
        Record("McpScreenshotPngBase64");
        Answer(std::move(ADone), Screenshot);
    }

    // Hands over the answers kept back so far; returns how many.
    int AnswerLater() {
        std::vector<std::function<void()>> owed;
        owed.swap(FOwed);
        for (auto& o : owed)
            o();
        return static_cast<int>(owed.size());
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
    void Answer(TMcpAnswer ADone, std::string AText) {
        if (DeferAnswers)
            FOwed.push_back([done = std::move(ADone), text = std::move(AText)] { done(text); });
        else
            ADone(std::move(AText));
    }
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
    std::vector<std::function<void()>> FOwed; // UI thread only
};

} // namespace tsr::test
