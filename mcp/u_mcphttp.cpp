/*
 * Reads HTTP/1.1 requests for the session MCP server with a Boost.Beast parser in stages, and
 * writes plain responses. THttpRequestReader is fed bytes as they arrive and stops at HeadDone, so
 * the caller can judge the head before AllowBody lets the body be parsed under its cap; Refused
 * carries the status to answer with. ParseRequestHead runs a fresh reader over a head alone, and
 * ResponseText turns a response into wire text. Header lookups ignore case.
 */
#include "u_mcphttp.h"

#include "u_text.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <limits>
#include <optional>

namespace tsr {

namespace http = boost::beast::http;

namespace {

// Any status not listed here still gets a status line, with "Unknown" as its reason.
const char* Reason(int AStatus) {
    switch (AStatus) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "Unknown";
    }
}

} // namespace

// Counts every field with that name, so a repeated header such as two Content-Length lines shows
// up as 2.
size_t THttpRequest::HeaderCount(std::string_view AName) const {
    size_t n = 0;
    for (const auto& h : Headers)
        if (SameIgnoringCase(h.first, AName))
            ++n;
    return n;
}

// The first match only; the pointer is into Headers and stays valid while the request lives
// unchanged.
const std::string* THttpRequest::Header(std::string_view AName) const {
    for (const auto& h : Headers)
        if (SameIgnoringCase(h.first, AName))
            return &h.second;
    return nullptr;
}

namespace {

// Splits a comma list, trims each item and compares it ignoring case: "Upgrade, Keep-Alive" holds
// "keep-alive". No header means false.
bool HasToken(const std::string* AList, std::string_view AToken) {
    if (!AList)
        return false;
    std::string_view rest = *AList;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        if (SameIgnoringCase(TrimBlanks(rest.substr(0, comma)), AToken))
            return true;
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

bool ClientKeepsAlive(const THttpRequest& ARequest) {
    const std::string* connection = ARequest.Header("Connection");
    if (HasToken(connection, "close"))
        return false;
    return ARequest.MinorVersion >= 1 || HasToken(connection, "keep-alive");
}

// Any Transfer-Encoding counts as a body, and so does any Content-Length but the exact text "0"
// ("00" counts).
bool HasBody(const THttpRequest& ARequest) {
    if (ARequest.Header("Transfer-Encoding"))
        return true;
    const std::string* length = ARequest.Header("Content-Length");
    return length && *length != "0";
}

THttpResponse PlainResponse(int AStatus, const std::string& AText) {
    return THttpResponse{AStatus, "text/plain", AText};
}

struct THttpRequestReader::TParser {
    http::request_parser<http::string_body> Beast;
};

THttpRequestReader::THttpRequestReader() { Reset(); }

THttpRequestReader::~THttpRequestReader() = default;

void THttpRequestReader::Reset() {
    // A parser is made when the first byte comes: a connection that never sends one (a flood
    // of them is what the server must shrug off) costs no allocation for it.
    FParser.reset();
    FState = TState::More;
    FRefusal = 0;
    FBodyWire = 0;
    FRequest = THttpRequest();
}

void THttpRequestReader::MakeParser() {
    FParser = std::make_unique<TParser>();
    auto& p = FParser->Beast;
    p.header_limit(static_cast<std::uint32_t>(TMcpHttpTuning::MaxHeadBytes));
    // The declared length is judged after the gate, so a caller without the token hears 401
    // for a huge body, not 413; until then no body byte is parsed at all (eager off). The
    // largest number, not "none": Beast compares the length with it, and none is below all.
    p.body_limit(std::numeric_limits<std::uint64_t>::max());

    // With eager off, put stops once the head is parsed and takes no body bytes.
    p.eager(false);
}

void THttpRequestReader::Refuse(int AStatus) {
    FState = TState::Refused;
    FRefusal = AStatus;
}

// Nothing before the head is parsed, or when the head has no Content-Length (a chunked body).
std::optional<unsigned long long> THttpRequestReader::DeclaredLength() const {
    if (!FParser || !FParser->Beast.is_header_done())
        return std::nullopt;
    const auto n = FParser->Beast.content_length();
    if (!n)
        return std::nullopt;
    return static_cast<unsigned long long>(*n);
}

bool THttpRequestReader::Chunked() const {
    return FParser && FParser->Beast.is_header_done() && FParser->Beast.chunked();
}

// Acts only at HeadDone; a head that declares no body is Done at once, otherwise Feed goes on
// reading the body.
void THttpRequestReader::AllowBody() {
    if (FState != TState::HeadDone)
        return;
    auto& p = FParser->Beast;
    p.body_limit(TMcpHttpTuning::MaxBodyBytes);
    p.eager(true);
    if (p.is_done()) {
        FState = TState::Done;
        return;
    }
    FState = TState::More;
}

// Returns how many bytes were taken; the caller drops those and passes the rest again with the
// next bytes. Finished or refused readers take nothing.
size_t THttpRequestReader::Feed(std::string_view ABytes) {
    if (FState == TState::HeadDone || FState == TState::Done || FState == TState::Refused)
        return 0;
    if (!FParser) {
        if (ABytes.empty())
            return 0;
        MakeParser();
    }
    auto& p = FParser->Beast;
    // Taken before put: whether this call parses body bytes or is still on the head.
    const bool inBody = p.is_header_done();
    boost::system::error_code ec;
    const size_t used = ABytes.empty() ? 0 : p.put(boost::asio::buffer(ABytes.data(), ABytes.size()), ec);
    // need_more only means the bytes so far end inside a line.
    if (ec == http::error::need_more)
        ec = {};
    if (ec) {
        if (ec == http::error::header_limit)
            Refuse(431);
        else if (ec == http::error::body_limit)
            Refuse(413);
        else
            Refuse(400);
        return used;
    }
    if (inBody) {
        // Chunk sizes and extensions count too: a body sent a byte per chunk is six times its
        // size on the wire, and reading it must end when the wire passes the cap.
        FBodyWire += used;
        // Bytes put left behind are counted too, so a held-back chunk line cannot grow past the
        // cap unnoticed.
        const size_t pending = ABytes.size() - used;
        if (FBodyWire + pending > TMcpHttpTuning::MaxBodyBytes + TMcpHttpTuning::MaxChunkOverheadBytes) {
            Refuse(413);
            return used;
        }
        // Beast left more than a head's worth of bytes it could not finish.
        if (pending > TMcpHttpTuning::MaxHeadBytes) {
            Refuse(400); // a chunk line or trailer that never ends
            return used;
        }
        if (p.is_done()) {
            FRequest.Body = p.release().body();
            FState = TState::Done;
        }
        return used;
    }
    if (!p.is_header_done())
        return used;
    const auto& m = p.get();
    // The field count is checked on its own, since many short lines can stay under the byte limit
    // of the head.
    if (static_cast<size_t>(std::distance(m.begin(), m.end())) > TMcpHttpTuning::MaxHeaderLines) {
        Refuse(431);
        return used;
    }
    // ASCII upper case, so "post" and "POST" compare the same.
    FRequest.Method = std::string(m.method_string());
    for (auto& c : FRequest.Method)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    FRequest.Target = std::string(m.target());
    // "/mcp?x=1" gives "/mcp"; without '?' the whole target is kept.
    FRequest.Path = FRequest.Target.substr(0, FRequest.Target.find('?'));
    // Beast keeps the version as major*10+minor: 11 gives 1, 10 gives 0.
    FRequest.MinorVersion = m.version() % 10;
    for (const auto& f : m)
        FRequest.Headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    FState = TState::HeadDone;
    return used;
}

// AOut and AHeadBytes are written only on Complete; 431 becomes TooLarge, any other refusal Bad.
THeadParse ParseRequestHead(std::string_view ABytes, THttpRequest& AOut, size_t& AHeadBytes) {
    THttpRequestReader reader;
    const size_t used = reader.Feed(ABytes);
    switch (reader.State()) {
    case THttpRequestReader::TState::HeadDone:
        AHeadBytes = used;
        AOut = reader.Request();
        return THeadParse::Complete;
    case THttpRequestReader::TState::Refused:
        return reader.RefusalStatus() == 431 ? THeadParse::TooLarge : THeadParse::Bad;
    default:
        return THeadParse::Incomplete;
    }
}

// Content-Length is the body's size even for HEAD, where the body itself is left off.
std::string ResponseText(const THttpResponse& AResponse, bool AKeepAlive, bool AHead) {
    std::string r = "HTTP/1.1 " + std::to_string(AResponse.Status) + " " +
                    Reason(AResponse.Status) + "\r\n";
    if (!AResponse.ContentType.empty())
        r += "Content-Type: " + AResponse.ContentType + "\r\n";
    r += "Content-Length: " + std::to_string(AResponse.Body.size()) + "\r\n";
    if (AKeepAlive)
        r += "Connection: keep-alive\r\nKeep-Alive: timeout=" +
             std::to_string(TMcpHttpTuning::KeepAliveSeconds) + "\r\n";
    else
        r += "Connection: close\r\n";
    r += "\r\n";
    if (!AHead)
        r += AResponse.Body;
    return r;
}

} // namespace tsr
