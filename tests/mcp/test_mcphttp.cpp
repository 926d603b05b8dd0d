// The HTTP request head parser and the chunked body decoder of the session MCP server, as
// golden cases: bytes in, the verdict and what was read out.
#include "u_mcphttp.h"

#include <gtest/gtest.h>

using namespace tsr;

namespace {

std::string Lines(size_t ACount) {
    std::string s;
    for (size_t i = 0; i < ACount; ++i)
        s += "H" + std::to_string(i) + ": v\r\n";
    return s;
}

} // namespace

TEST(McpHttpHead, GoldenCases) {
    using P = THeadParse;
    const struct {
        std::string Bytes;
        P Result;
        std::string Method, Path;
        size_t HeadBytes;
        std::vector<std::pair<std::string, std::string>> Headers;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", P::Complete, "GET", "/", 18, {}},
        {"post /Mcp?a=%20&b HTTP/1.0\r\nA: b\r\n\r\n{}", P::Complete, "POST", "/Mcp", 36, {{"A", "b"}}},
        // Values as sent, without the blanks around them; never percent-decoded.
        {"POST /mcp HTTP/1.1\r\nAuthorization: \t Bearer%20x y \r\nX:\r\n\r\n", P::Complete, "POST",
         "/mcp", 58, {{"Authorization", "Bearer%20x y"}, {"X", ""}}},
        // Bare line feeds and empty lines before the request line.
        {"\r\n\nGET /a HTTP/1.1\nHost: h\n\n", P::Complete, "GET", "/a", 28, {{"Host", "h"}}},
        {"GET / HTTP/1.1\r\n" + Lines(64) + "\r\n", P::Complete, "GET", "/", 18 + Lines(64).size(), {}},
        {"", P::Incomplete, "", "", 0, {}},
        {"GET / HTTP/1.1\r\nA: b\r\n", P::Incomplete, "", "", 0, {}},
        {"GET / HTTP/1.1\r\n" + Lines(65) + "\r\n", P::TooLarge, "", "", 0, {}},
        {"GET /" + std::string(TMcpHttpTuning::MaxHeadBytes, 'x'), P::TooLarge, "", "", 0, {}},
        {"GET / HTTP/1.1\r\nX: " + std::string(TMcpHttpTuning::MaxHeadBytes, 'x') + "\r\n\r\n",
         P::TooLarge, "", "", 0, {}},
        {"GET / HTTP/2.0\r\n\r\n", P::Bad, "", "", 0, {}},
        {"GET  / HTTP/1.1\r\n\r\n", P::Bad, "", "", 0, {}},
        {"GET / HTTP/1.1 x\r\n\r\n", P::Bad, "", "", 0, {}},
        {"G(T / HTTP/1.1\r\n\r\n", P::Bad, "", "", 0, {}},
        {"GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", P::Bad, "", "", 0, {}},
        {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", P::Bad, "", "", 0, {}},
        {"GET / HTTP/1.1\r\nName : x\r\n\r\n", P::Bad, "", "", 0, {}},
        {std::string("GET / HTTP/1.1\r\nA: b\0c\r\n\r\n", 27), P::Bad, "", "", 0, {}},
    };
    for (const auto& c : cases) {
        THttpRequest r;
        size_t head = 0;
        const std::string label = c.Bytes.substr(0, 60);
        ASSERT_EQ(ParseRequestHead(c.Bytes, r, head), c.Result) << label;
        if (c.Result != P::Complete)
            continue;
        EXPECT_EQ(r.Method, c.Method) << label;
        EXPECT_EQ(r.Path, c.Path) << label;
        EXPECT_EQ(head, c.HeadBytes) << label;
        if (!c.Headers.empty()) {
            EXPECT_EQ(r.Headers, c.Headers) << label;
        }
    }
}

TEST(McpHttpChunked, GoldenCasesWholeAndByteByByte) {
    using S = TChunkedBody::TState;
    const struct {
        std::string Wire;
        size_t Max;
        S Result;
        std::string Body;
        size_t Consumed;
    } cases[] = {
        {"5\r\nhello\r\n0\r\n\r\nNEXT", 100, S::Done, "hello", 15},
        {"3;ext=1\r\nabc\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n", 100, S::Done, "abc0123456789", 42},
        {"0\r\n\r\n", 100, S::Done, "", 5},
        {"5\r\nhel", 100, S::More, "hel", 0},
        {"5\r\nhello\r\n", 100, S::More, "hello", 0},
        {"z\r\n", 100, S::Bad, "", 0},
        {"\r\n", 100, S::Bad, "", 0},
        {"5\r\nhelloXY\r\n", 100, S::Bad, "hello", 0},
        {"ffffffffffffffffffff\r\n", 100, S::Bad, "", 0},
        {"65\r\n", 100, S::TooLarge, "", 0},
        {"32\r\n" + std::string(50, 'a') + "\r\n33\r\n", 100, S::TooLarge, std::string(50, 'a'), 0},
        {std::string(2000, '1'), 100, S::Bad, "", 0},
    };
    for (const auto& c : cases) {
        const std::string label = c.Wire.substr(0, 40);
        TChunkedBody whole;
        std::string body;
        EXPECT_EQ(whole.Feed(c.Wire, body, c.Max), c.Result) << label;
        EXPECT_EQ(body, c.Body) << label;
        if (c.Result == S::Done) {
            EXPECT_EQ(whole.Consumed(), c.Consumed) << label;
        }
        // The same bytes as they might arrive, one at a time, give the same verdict.
        TChunkedBody slow;
        std::string slowBody;
        S last = S::More;
        for (size_t n = 1; n <= c.Wire.size() && last == S::More; ++n)
            last = slow.Feed(std::string_view(c.Wire).substr(0, n), slowBody, c.Max);
        EXPECT_EQ(last, c.Result) << "byte by byte: " << label;
        EXPECT_EQ(slowBody, c.Body) << "byte by byte: " << label;
    }
}
