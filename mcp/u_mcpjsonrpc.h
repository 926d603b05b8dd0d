// The JSON-RPC side of the session MCP server: one request text in, one response text out.
// It knows the MCP methods, the tool list and the JSON shapes of results and errors; running a
// tool is handed to a callback. It knows nothing about HTTP, sockets or threads, so it can be
// fed any bytes at all (the fuzz target does exactly that).
#pragma once

#include "u_json.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tsr {

struct TMcpJsonTuning {
    // JSON-RPC messages of MCP nest a handful of levels (params, arguments, a schema). Deeper
    // requests are refused before they are parsed, because copying and printing a JSON value
    // recurse once per level and 50,000 levels overflow a connection thread's stack.
    static constexpr int MaxDepth = 64;
};

// Whether arrays and objects in AText nest deeper than AMaxDepth, counting brackets outside
// strings. It does not validate; the parser does that afterwards.
bool JsonNestsDeeperThan(std::string_view AText, int AMaxDepth);

// Runs the named tool with its arguments object (null when absent) and returns its tool
// result object. May throw: the message becomes a "Tool error: " result.
using TMcpToolRunner = std::function<TJson(const std::string& AName, const TJson* AArguments)>;

// The response text for one request text; empty for a notification (HTTP 202). Throws
// std::runtime_error when "params" or "arguments" is present but not an object: the HTTP side
// answers that with 500 and the message.
std::string McpJsonRpcAnswer(const std::string& ARequest, const TMcpToolRunner& ARunTool);

// A member of AObject (which may be null) read as text the lenient way: missing or null gives
// nothing, a string its value, any other value its JSON text.
std::optional<std::string> JsonTextMember(const TJson* AObject, const char* AName);

// Tool result objects, for the tool runner.
TJson TextToolResult(const std::string& AText, bool AIsError = false);
TJson ImageToolResult(const std::string& ABase64, const std::string& AMimeType);

} // namespace tsr
