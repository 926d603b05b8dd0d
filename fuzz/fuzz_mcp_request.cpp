// libFuzzer target for everything the session MCP server reads from a socket: the request
// reader on its head (which sees bytes from any local process, before the token is checked) and
// on a chunked body, and the JSON-RPC handler (which sees the body of a request with the token).
// Each input goes through all three. Besides the sanitizers it checks what the callers rely on.
#include "u_mcphttp.h"
#include "u_mcpjsonrpc.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

void Require(bool ACondition) {
    if (!ACondition)
        __builtin_trap();
}

void JsonRpc(const std::string& AText) {
    std::string answer;
    try {
        answer = tsr::McpJsonRpcAnswer(AText, [](const std::string& AName, const tsr::TJson* AArguments) {
            if (AName == "fail")
                throw std::runtime_error("tool failed");
            return tsr::TextToolResult(AName + (AArguments ? tsr::JsonText(*AArguments) : ""));
        });
    } catch (const std::runtime_error&) {
        return; // "params" or "arguments" not an object: answered with 500 by the HTTP side
    }
    if (answer.empty())
        return; // a notification
    // One JSON-RPC object in 7-bit ASCII.
    for (const char c : answer)
        Require(static_cast<unsigned char>(c) < 0x80);
    const tsr::TJson parsed = tsr::TJson::parse(answer, nullptr, false);
    Require(parsed.is_object() && parsed.contains("jsonrpc") && parsed.contains("id"));
}

void HttpHead(const std::string& AText) {
    tsr::THttpRequest request;
    size_t headBytes = 0;
    if (tsr::ParseRequestHead(AText, request, headBytes) == tsr::THeadParse::Complete) {
        Require(headBytes > 0 && headBytes <= AText.size());
        Require(headBytes <= tsr::TMcpHttpTuning::MaxHeadBytes);
        Require(request.Headers.size() <= tsr::TMcpHttpTuning::MaxHeaderLines);
        Require(!request.Method.empty() && request.Path.size() <= request.Target.size());
    }
}

void Chunked(const std::string& AText) {
    // Behind an admitted head, fed in two steps as bytes arrive, to exercise picking up where
    // it stopped.
    tsr::THttpRequestReader reader;
    std::string in = "POST /mcp HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    in.erase(0, reader.Feed(in));
    Require(reader.State() == tsr::THttpRequestReader::TState::HeadDone);
    reader.AllowBody();
    size_t used = 0;
    in = AText.substr(0, AText.size() / 2);
    used = reader.Feed(in);
    Require(used <= in.size());
    in.erase(0, used);
    if (reader.State() == tsr::THttpRequestReader::TState::More) {
        in += AText.substr(AText.size() / 2);
        Require(reader.Feed(in) <= in.size());
    }
    if (reader.State() == tsr::THttpRequestReader::TState::Done)
        Require(reader.Request().Body.size() <= AText.size());
    if (reader.State() == tsr::THttpRequestReader::TState::Refused)
        Require(reader.RefusalStatus() == 400 || reader.RefusalStatus() == 413);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const std::string text(reinterpret_cast<const char*>(AData), ASize);
    JsonRpc(text);
    HttpHead(text);
    Chunked(text);
    return 0;
}
