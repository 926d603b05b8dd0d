#include "u_mcphttp.h"

#include "u_text.h"

#include <charconv>

namespace tsr {

namespace {

bool IsTokenChar(char AChar) {
    const unsigned char c = static_cast<unsigned char>(AChar);
    if (c >= '0' && c <= '9')
        return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(AChar) != std::string_view::npos;
}

std::string_view TrimSpaceTab(std::string_view AText) {
    while (!AText.empty() && (AText.front() == ' ' || AText.front() == '\t'))
        AText.remove_prefix(1);
    while (!AText.empty() && (AText.back() == ' ' || AText.back() == '\t'))
        AText.remove_suffix(1);
    return AText;
}

// The next line of AText from APos, without its line end; npos in ANext when none is complete.
std::string_view NextLine(std::string_view AText, size_t APos, size_t& ANext) {
    const size_t lf = AText.find('\n', APos);
    if (lf == std::string_view::npos) {
        ANext = std::string_view::npos;
        return {};
    }
    ANext = lf + 1;
    std::string_view line = AText.substr(APos, lf - APos);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

bool ParseRequestLine(std::string_view ALine, THttpRequest& AOut) {
    const size_t sp1 = ALine.find(' ');
    if (sp1 == 0 || sp1 == std::string_view::npos)
        return false;
    const size_t sp2 = ALine.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || sp2 == sp1 + 1)
        return false;
    const std::string_view method = ALine.substr(0, sp1);
    const std::string_view target = ALine.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = ALine.substr(sp2 + 1);
    for (char c : method)
        if (!IsTokenChar(c))
            return false;
    for (char c : target)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
            return false;
    if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || version[7] < '0' ||
        version[7] > '9')
        return false;
    AOut.Method = std::string(method);
    for (auto& c : AOut.Method)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    AOut.Target = std::string(target);
    AOut.Path = AOut.Target.substr(0, AOut.Target.find('?'));
    AOut.MinorVersion = version[7] - '0';
    return true;
}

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

size_t THttpRequest::HeaderCount(std::string_view AName) const {
    size_t n = 0;
    for (const auto& h : Headers)
        if (SameIgnoringCase(h.first, AName))
            ++n;
    return n;
}

const std::string* THttpRequest::Header(std::string_view AName) const {
    for (const auto& h : Headers)
        if (SameIgnoringCase(h.first, AName))
            return &h.second;
    return nullptr;
}

THttpResponse PlainResponse(int AStatus, const std::string& AText) {
    return THttpResponse{AStatus, "text/plain", AText};
}

THeadParse ParseRequestHead(std::string_view ABytes, THttpRequest& AOut, size_t& AHeadBytes) {
    // Only what the caps allow is looked at, so a head never costs more than they say.
    const std::string_view bytes = ABytes.substr(0, TMcpHttpTuning::MaxHeadBytes);
    AOut = THttpRequest();
    size_t pos = 0;
    // Empty lines before a request line are tolerated, as RFC 9112 asks.
    for (;;) {
        size_t next;
        const std::string_view line = NextLine(bytes, pos, next);
        if (next == std::string_view::npos)
            return ABytes.size() > bytes.size() ? THeadParse::TooLarge : THeadParse::Incomplete;
        pos = next;
        if (line.empty())
            continue;
        if (!ParseRequestLine(line, AOut))
            return THeadParse::Bad;
        break;
    }
    for (;;) {
        size_t next;
        const std::string_view line = NextLine(bytes, pos, next);
        if (next == std::string_view::npos)
            return ABytes.size() > bytes.size() ? THeadParse::TooLarge : THeadParse::Incomplete;
        pos = next;
        if (line.empty()) {
            AHeadBytes = pos;
            return THeadParse::Complete;
        }
        if (AOut.Headers.size() >= TMcpHttpTuning::MaxHeaderLines)
            return THeadParse::TooLarge;
        const size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos)
            return THeadParse::Bad; // also a folded line, which starts with a blank
        const std::string_view name = line.substr(0, colon);
        for (char c : name)
            if (!IsTokenChar(c))
                return THeadParse::Bad;
        const std::string_view value = TrimSpaceTab(line.substr(colon + 1));
        for (char c : value)
            if ((static_cast<unsigned char>(c) < ' ' && c != '\t') || c == 0x7F)
                return THeadParse::Bad;
        AOut.Headers.emplace_back(std::string(name), std::string(value));
    }
}

TChunkedBody::TState TChunkedBody::Feed(std::string_view AWire, std::string& ABody,
                                        size_t AMaxBody) {
    for (;;) {
        switch (FPart) {
        case TPart::Size: {
            size_t next;
            const std::string_view line = NextLine(AWire, FPos, next);
            if (next == std::string_view::npos)
                return AWire.size() - FPos > 1024 ? TState::Bad : TState::More;
            const std::string_view digits = TrimSpaceTab(line.substr(0, line.find(';')));
            size_t size = 0;
            const auto [end, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
            if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
                return TState::Bad;
            if (size > AMaxBody - ABody.size())
                return TState::TooLarge;
            FPos = next;
            FLeft = size;
            FPart = size == 0 ? TPart::Trailer : TPart::Data;
            break;
        }
        case TPart::Data: {
            const size_t take = std::min(FLeft, AWire.size() - FPos);
            ABody.append(AWire.substr(FPos, take));
            FPos += take;
            FLeft -= take;
            if (FLeft > 0)
                return TState::More;
            FPart = TPart::DataEnd;
            break;
        }
        case TPart::DataEnd: {
            size_t next;
            const std::string_view line = NextLine(AWire, FPos, next);
            if (next == std::string_view::npos)
                return AWire.size() - FPos > 2 ? TState::Bad : TState::More;
            if (!line.empty())
                return TState::Bad;
            FPos = next;
            FPart = TPart::Size;
            break;
        }
        case TPart::Trailer: {
            size_t next;
            const std::string_view line = NextLine(AWire, FPos, next);
            if (next == std::string_view::npos)
                return AWire.size() - FPos > TMcpHttpTuning::MaxHeadBytes ? TState::Bad
                                                                           : TState::More;
            FPos = next;
            if (line.empty())
                return TState::Done; // trailer fields are read past and ignored
            break;
        }
        }
    }
}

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
