// The relay through which Claude Code tells a tab what it does: the program started in a
// small mode of its own ("--hook", "--statusline") as the command of a hook or of the status
// line, reading what Claude Code hands it on standard input and posting it to the tab's own
// endpoint on the session MCP server, with that server's token. It never holds Claude up and
// never speaks to it: every failure ends quietly with exit code 0 within its time limits, and
// a hook prints nothing. It starts no Qt and reads nothing but its input and the tab's MCP
// configuration file, where the address and the token already are.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsr {

struct THookRelayTuning {
    // Hook inputs are a few hundred bytes; a tool call's input (a file written whole) can be
    // megabytes, of which the tab needs nothing. Beyond this the input is read and dropped,
    // and nothing is posted.
    static constexpr size_t MaxInputBytes = 1u << 20;
    // Claude Code writes the input at once and closes it; a relay started by anyone else
    // stops waiting for the end after this long.
    static constexpr int InputMs = 1000;
    // Connecting, posting and reading the answer on the loopback: a live server answers in a
    // millisecond, a busy one is not worth holding a hook for.
    static constexpr int ExchangeMs = 500;
    // Enough of the answer to see its status line.
    static constexpr size_t MaxAnswerBytes = 4096;
};
static_assert(THookRelayTuning::ExchangeMs < THookRelayTuning::InputMs * 2);

// The two options, and the paths beside "/mcp" that the tab's server takes them on.
inline constexpr const char* kHookRelayOption = "--hook";
inline constexpr const char* kStatusRelayOption = "--statusline";
inline constexpr const char* kHookPath = "/hook";
inline constexpr const char* kStatusPath = "/status";

// Where a tab's server listens and the token it asks for, read from its MCP configuration
// file (the first server entry with an "http://127.0.0.1:<port>/mcp" address and a bearer
// header). Nothing when the text is not such a file.
struct TRelayEndpoint {
    int Port = 0;
    std::string Token;
};
std::optional<TRelayEndpoint> ParseRelayEndpoint(std::string_view AConfigText);

// The whole HTTP request that posts ABody to APath on the endpoint.
std::string RelayRequestText(const TRelayEndpoint& AEndpoint, std::string_view APath,
                             std::string_view ABody);

// Whether an answer's first bytes are a 2xx status line.
bool RelayAnswerAccepted(std::string_view AAnswer);

// Runs the relay mode named by AArgs[0] ("--hook CONFIG" or "--statusline CONFIG [COMMAND]")
// on this process's standard input and output. COMMAND is the user's own status line: it is
// run by the shell with the same input and its output printed, so the user's status line stays
// as it was. Always returns 0.
int RunHookRelay(const std::vector<std::string>& AArgs);

} // namespace tsr
