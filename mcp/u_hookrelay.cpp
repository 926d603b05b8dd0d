/*
 * Finds a tab's loopback port and bearer token in its MCP configuration text, builds the raw HTTP
 * POST that carries relay input to that endpoint, and judges the reply by its status line alone.
 * ParseRelayEndpoint's result feeds RelayRequestText, and RelayAnswerAccepted looks at nothing
 * past the first twelve bytes of the answer.
 */
#include "u_hookrelay.h"

#include "u_json.h"
#include "u_text.h"

#include <charconv>

namespace tsr {

std::optional<TRelayEndpoint> ParseRelayEndpoint(std::string_view AConfigText) {
    // The file carries a byte-order mark, as every UTF-8 file the program writes.
    if (AConfigText.substr(0, 3) == "\xEF\xBB\xBF")
        AConfigText.remove_prefix(3);
    // Parsed with exceptions off, so text that is not JSON gives a discarded value instead of a
    // throw.
    const nlohmann::json root = nlohmann::json::parse(AConfigText, nullptr, false);
    const nlohmann::json* servers = JsonMember(root, "mcpServers");
    if (!servers || !servers->is_object())
        return std::nullopt;
    constexpr std::string_view prefix = "http://127.0.0.1:";
    constexpr std::string_view bearer = "Bearer ";
    // Entries are tried in the object's order; one that fails a check is skipped, and the first
    // that passes them all wins.
    for (const auto& server : servers->items()) {
        const nlohmann::json* url = JsonMember(server.value(), "url");
        const nlohmann::json* headers = JsonMember(server.value(), "headers");
        const nlohmann::json* auth = headers ? JsonMember(*headers, "Authorization") : nullptr;
        if (!url || !url->is_string() || !auth || !auth->is_string())
            continue;
        const std::string& u = url->get_ref<const std::string&>();
        const std::string& a = auth->get_ref<const std::string&>();
        if (u.compare(0, prefix.size(), prefix) != 0 || a.compare(0, bearer.size(), bearer) != 0)
            continue;
        int port = 0;
        const char* first = u.data() + prefix.size();
        const char* last = u.data() + u.size();
        // The digits after the prefix must be followed by exactly "/mcp": ":8080/mcp" gives 8080,
        // while ":0/mcp", ":70000/mcp" or ":8080/mcp/" are skipped.
        const auto [end, ec] = std::from_chars(first, last, port);
        if (ec != std::errc() || end == first || port <= 0 || port > 65535 ||
            std::string_view(end, static_cast<size_t>(last - end)) != "/mcp")
            continue;
        const std::string token = a.substr(bearer.size());
        // The token goes into a header line: nothing that could end or split it.
        bool clean = !token.empty();
        // A space, control byte, CR, LF, DEL or any byte from 0x80 up fails this test whether char
        // is signed or not.
        for (const char c : token)
            clean = clean && c > ' ' && c < 0x7F;
        if (!clean)
            continue;
        return TRelayEndpoint{port, token};
    }
    return std::nullopt;
}

std::string RelayRequestText(const TRelayEndpoint& AEndpoint, std::string_view APath,
                             std::string_view ABody) {
    std::string r;
    r.reserve(ABody.size() + 256);
    r += "POST ";
    r += APath;
    r += " HTTP/1.1\r\nHost: 127.0.0.1:";
    r += std::to_string(AEndpoint.Port);
    r += "\r\nAuthorization: Bearer ";
    r += AEndpoint.Token;
    r += "\r\nContent-Type: application/json\r\nContent-Length: ";
    r += std::to_string(ABody.size());
    r += "\r\nConnection: close\r\n\r\n";
    r += ABody;
    return r;
}

// Twelve bytes is the shortest status line, "HTTP/1.1 204"; index 8 is the space after the version
// and index 9 the first status digit, so 401 is refused.
bool RelayAnswerAccepted(std::string_view AAnswer) {
    // "HTTP/1.1 2xx"
    return AAnswer.size() >= 12 && AAnswer.substr(0, 5) == "HTTP/" && AAnswer[8] == ' ' &&
           AAnswer[9] == '2';
}

} // namespace tsr
