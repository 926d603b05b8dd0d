// How the session MCP server reads a request, as golden cases: bytes in, the verdict and what
// was read out, for heads and for chunked bodies; and its server's timer while it waits.
#include "u_mcphttp.h"
#include "u_mcpserver.h"
#include "u_rawhttp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <tuple>

using namespace tsr;

namespace {

bool WaitUntil(const std::function<bool()>& APredicate, int AMs) {
    for (int i = 0; i < AMs / 10 && !APredicate(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return APredicate();
}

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
        // Lines end in CRLF: a bare line feed, or an empty line before the request line, is
        // where one parser and another disagree about where a request ends.
        {"\r\n\nGET /a HTTP/1.1\nHost: h\n\n", P::Bad, "", "", 0, {}},
        {"GET /a HTTP/1.1\r\nHost: h\n\r\n", P::Bad, "", "", 0, {}},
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
        // A folded line joins the one before it with a blank, as RFC 9112 allows.
        {"GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", P::Complete, "GET", "/", 33, {{"A", "b folded"}}},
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

// A chunked body read behind an admitted head, whole and as it might arrive, a byte at a time.
TEST(McpHttpChunked, GoldenCasesWholeAndByteByByte) {
    using S = THttpRequestReader::TState;
    const std::string head = "POST /mcp HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const size_t cap = TMcpHttpTuning::MaxBodyBytes;
    const struct {
        std::string Wire;
        S Result;
        int Status;
        std::string Body;
        size_t Consumed;
    } cases[] = {
        {"5\r\nhello\r\n0\r\n\r\nNEXT", S::Done, 0, "hello", 15},
        {"3;ext=1\r\nabc\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n", S::Done, 0, "abc0123456789", 42},
        {"0\r\n\r\n", S::Done, 0, "", 5},
        {"5\r\nhel", S::More, 0, "", 0},
        {"5\r\nhello\r\n", S::More, 0, "", 0},
        {"z\r\n", S::Refused, 400, "", 0},
        {"\r\n", S::Refused, 400, "", 0},
        {"5\r\nhelloXY\r\n", S::Refused, 400, "", 0},
        {"ffffffffffffffffffff\r\n", S::Refused, 400, "", 0},
        // A chunk past the cap is refused from its size line, before its data.
        {"800001\r\n", S::Refused, 413, "", 0},
        {"400000\r\n" + std::string(cap / 2, 'a') + "\r\n400001\r\n", S::Refused, 413, "", 0},
        // A size line that never ends.
        {std::string(TMcpHttpTuning::MaxHeadBytes + 10, '1'), S::Refused, 400, "", 0},
    };
    for (const auto& c : cases) {
        const std::string label = c.Wire.substr(0, 40);
        // AStep bytes at a time (0: all at once), as the server feeds what has arrived.
        const auto read = [&](size_t AStep, size_t& AConsumed) {
            THttpRequestReader reader;
            std::string in = head;
            in.erase(0, reader.Feed(in));
            EXPECT_EQ(reader.State(), S::HeadDone) << label;
            reader.AllowBody();
            AConsumed = 0;
            for (size_t sent = 0; sent < c.Wire.size() && reader.State() == S::More;) {
                const size_t n = AStep ? std::min(AStep, c.Wire.size() - sent) : c.Wire.size();
                in.append(c.Wire, sent, n);
                sent += n;
                const size_t used = reader.Feed(in);
                in.erase(0, used);
                AConsumed += used;
            }
            return std::make_tuple(reader.State(), reader.RefusalStatus(),
                                   reader.State() == S::Done ? reader.Request().Body : std::string());
        };
        size_t consumed = 0;
        const auto whole = read(0, consumed);
        EXPECT_EQ(std::get<0>(whole), c.Result) << label;
        EXPECT_EQ(std::get<1>(whole), c.Status) << label;
        EXPECT_EQ(std::get<2>(whole), c.Body) << label;
        if (c.Result == S::Done) {
            EXPECT_EQ(consumed, c.Consumed) << label;
        }
        if (c.Wire.size() > 100000)
            continue; // the large cases once is enough
        EXPECT_EQ(read(1, consumed), whole) << "byte by byte: " << label;
    }
}

// A tab's server waits for Claude all day: while no client is connected, no timer of its own
// may wake it; a connection brings the time limits back, and a silent one is still let go.
TEST(McpHttpServer, KeepsATimerOnlyWhileAConnectionIsOpen) {
    TMcpHttpServer http([](const THttpRequest&) { return std::optional<THttpResponse>(); },
                        [](const THttpRequest&, THttpResponse&) {});
    int port = 0;
    for (int p = kMcpFirstPort; p <= kMcpLastPort && !port; ++p)
        if (http.Bind("127.0.0.1", p))
            port = p;
    ASSERT_NE(port, 0);
    http.Start();
    EXPECT_FALSE(http.KeepingTimeLimits()) << "a timer runs with nobody connected";
    {
        test::TRawConnection silent(port);
        ASSERT_TRUE(WaitUntil([&] { return http.KeepingTimeLimits(); }, 5000));
        EXPECT_TRUE(silent.ServerClosed()) << "the first-request limit no longer holds";
    }
    EXPECT_TRUE(WaitUntil([&] { return !http.KeepingTimeLimits(); }, 5000));
    http.Shutdown();
    http.Join();
}
