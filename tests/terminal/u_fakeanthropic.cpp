/*
 * Serves a scripted imitation of the messages endpoint on a loopback port from a background
 * thread, answering each request by looking at its last user turn. The constructor registers two
 * POST handlers, binds a free port and starts listening. The destructor releases held replies
 * before it stops the server and joins the thread, so a waiting handler cannot hold up shutdown
 * for a minute. Requests that list tools count as conversation requests: their arrival times are
 * recorded under FLock, and the prompt picks a tool call, a "Done." after a tool result, or a
 * numbered reply. Each answer is either one JSON message or an event stream built by StreamText.
 */
#include "u_fakeanthropic.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <regex>

namespace tsr::test {

namespace {

using nlohmann::json;

// The text of the last user message and whether it carries a tool result.
void LastUserMessage(const json& ARequest, std::string& AText, bool& AToolResult) {
    // Both outputs are reset first, so a request with no user message yields empty text and no
    // tool result.
    AText.clear();
    AToolResult = false;
    const auto& messages = ARequest.value("messages", json::array());
    // Claude Code puts notes of its own (role "system") after the user's turn.
    const json* last = nullptr;
    for (const json& m : messages)
        if (m.value("role", "") == "user")
            last = &m;
    if (!last)
        return;
    const json& content = last->value("content", json());
    // Content is either a plain string or an array of typed blocks. Any other shape leaves the
    // outputs empty.
    if (content.is_string()) {
        AText = content.get<std::string>();
        return;
    }
    if (!content.is_array())
        return;
    // Text blocks are joined, each followed by a newline, so blocks "a" and "b" give "a\nb\n". A
    // single tool_result block anywhere in the array sets the flag, whatever text sits beside it.
    for (const json& block : content) {
        const std::string type = block.value("type", "");
        if (type == "tool_result")
            AToolResult = true;
        else if (type == "text")
            AText += block.value("text", "") + "\n";
    }
}

// One server-sent event: an event line, a data line holding compact JSON, then a blank line that
// ends the event.
std::string Event(const char* AName, const json& AData) {
    return std::string("event: ") + AName + "\ndata: " + AData.dump() + "\n\n";
}

// One reply: either a text or a tool use, streamed as Claude Code reads it.
std::string StreamText(const std::string& AModel, const std::string& AText, const std::string& ATool,
                       int AOutputTokens, int AId) {
    const std::string id = "msg_fake_" + std::to_string(AId);
    // The usage here is fixed at 12 input and 1 output token. The real output count arrives later,
    // in message_delta.
    std::string s = Event("message_start", {{"type", "message_start"},
                                            {"message",
                                             {{"id", id},
                                              {"type", "message"},
                                              {"role", "assistant"},
                                              {"model", AModel},
                                              {"content", json::array()},
                                              {"stop_reason", nullptr},
                                              {"stop_sequence", nullptr},
                                              {"usage", {{"input_tokens", 12}, {"output_tokens", 1}}}}}});
    // A text reply sends its whole text in a single delta at block index 0.
    if (ATool.empty()) {
        s += Event("content_block_start",
                   {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}});
        s += Event("content_block_delta",
                   {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", AText}}}});
    } else {
        // A tool call has an empty input object. Its one input delta is the JSON text "{}".
        s += Event("content_block_start", {{"type", "content_block_start"},
                                           {"index", 0},
                                           {"content_block",
                                            {{"type", "tool_use"},
                                             {"id", "toolu_fake_" + std::to_string(AId)},
                                             {"name", ATool},
                                             {"input", json::object()}}}});
        s += Event("content_block_delta", {{"type", "content_block_delta"},
                                           {"index", 0},
                                           {"delta", {{"type", "input_json_delta"}, {"partial_json", "{}"}}}});
    }
    s += Event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
    // The stop reason tells the client whether to run a tool, and the usage carries the scripted
    // output token count.
    s += Event("message_delta", {{"type", "message_delta"},
                                 {"delta", {{"stop_reason", ATool.empty() ? "end_turn" : "tool_use"}, {"stop_sequence", nullptr}}},
                                 {"usage", {{"output_tokens", AOutputTokens}}}});
    s += Event("message_stop", {{"type", "message_stop"}});
    return s;
}

} // namespace

TFakeAnthropic::TFakeAnthropic(std::string AToolName)
    : FServer(std::make_unique<httplib::Server>()), FToolName(std::move(AToolName)) {
    FServer->Post("/v1/messages", [this](const httplib::Request& AReq, httplib::Response& ARes) {
        // Parsed without exceptions, so a malformed body does not throw here.
        const json request = json::parse(AReq.body, nullptr, false);
        // When the variable names a file, each raw body is appended to it on its own line.
        if (const char* dump = std::getenv("TSR_FAKEAPI_DUMP")) {
            std::ofstream(dump, std::ios::app) << AReq.body << "\n";
        }
        const std::string model = request.value("model", "claude-fake");
        // Only requests with a non-empty tools array follow the script. All others get "ok" with 3
        // output tokens.
        const bool conversation = request.contains("tools") && request["tools"].is_array() && !request["tools"].empty();
        std::string text = "ok";
        std::string tool;
        int tokens = 3;
        if (conversation) {
            {
                // The vector is shared with ConversationRequests, which is called from the test's
                // thread.
                std::lock_guard<std::mutex> g(FLock);
                FConversation.push_back(std::chrono::steady_clock::now());
            }
            std::string prompt;
            bool toolResult = false;
            LastUserMessage(request, prompt, toolResult);
            std::smatch m;
            // The first match sets the output tokens, so "tokens 250" in the prompt yields 250.
            if (std::regex_search(prompt, m, std::regex("tokens (\\d+)")))
                tokens = std::stoi(m[1].str());
            // A tool result takes precedence over the phrases below, even when the prompt text
            // contains them.
            if (toolResult) {
                ++FToolResults;
                text = "Done.";
            } else if (prompt.find("use the tool") != std::string::npos) {
                tool = FToolName;
            } else {
                // FReplies counts every request so far, side requests included. With two requests
                // already answered, this gives "Reply 3".
                text = "Reply " + std::to_string(FReplies + 1);
                if (prompt.find("take your time") != std::string::npos) {
                    // wait_for releases FLock while it waits, so other handlers and
                    // ConversationRequests keep working. The wait ends when the destructor sets
                    // FReleased or after a minute.
                    std::unique_lock<std::mutex> g(FLock);
                    FRelease.wait_for(g, std::chrono::minutes(1), [this] { return FReleased; });
                }
            }
        }
        // The atomic increment gives each concurrent handler a distinct id.
        const int id = ++FReplies;
        if (request.value("stream", false)) {
            const std::string body = StreamText(model, text, tool, tokens, id);
            ARes.set_content(body, "text/event-stream");
            return;
        }
        // The non-streamed form carries a single text block with end_turn. It uses the same id,
        // model and output tokens as the stream.
        json reply = {{"id", "msg_fake_" + std::to_string(id)},
                      {"type", "message"},
                      {"role", "assistant"},
                      {"model", model},
                      {"content", json::array({{{"type", "text"}, {"text", text}}})},
                      {"stop_reason", "end_turn"},
                      {"stop_sequence", nullptr},
                      {"usage", {{"input_tokens", 12}, {"output_tokens", tokens}}}};
        ARes.set_content(reply.dump(), "application/json");
    });
    // Token counting always reports 100 input tokens.
    FServer->Post("/v1/messages/count_tokens", [](const httplib::Request&, httplib::Response& ARes) {
        ARes.set_content(R"({"input_tokens":100})", "application/json");
    });
    // Binding happens here, before the thread starts, so FPort and BaseUrl are valid once the
    // constructor returns.
    FPort = FServer->bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServer->listen_after_bind(); });
}

// FReleased is set under the lock, then waiters are woken, then the server stops. In this order a
// held reply returns at once instead of keeping listen_after_bind, and the join, busy.
TFakeAnthropic::~TFakeAnthropic() {
    {
        std::lock_guard<std::mutex> g(FLock);
        FReleased = true;
    }
    FRelease.notify_all();
    FServer->stop();
    FThread.join();
}

std::string TFakeAnthropic::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort); }

// Returns a copy taken under the lock, so the caller can read it while handlers keep appending.
std::vector<std::chrono::steady_clock::time_point> TFakeAnthropic::ConversationRequests() const {
    std::lock_guard<std::mutex> g(FLock);
    return FConversation;
}

} // namespace tsr::test
