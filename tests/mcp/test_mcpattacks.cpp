// The session MCP server under attack from other local processes and from web pages: whoever
// lacks the token is refused before any of its body is read, heads and bodies are capped, a
// browser's cross-origin or rebound request is refused, and idle or trickling connections do
// not keep a valid client from its answer.
#include "u_fakebrowser.h"
#include "u_mcphttp.h"
#include "u_mcpserver.h"
#include "u_rawhttp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <sys/resource.h>
#include <thread>

using namespace tsr;
using namespace tsr::test;
using namespace std::chrono_literals;

namespace {

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string kPong = R"({"jsonrpc":"2.0","id":1,"result":{}})";

} // namespace

class McpAttackTest : public ::testing::Test {
protected:
    TManualUiQueue Ui;
    TRecordingBrowser Browser;
    std::unique_ptr<TSessionMcpServer> Server = std::make_unique<TSessionMcpServer>(&Browser, Ui);
    const int Port = Server->Port();
    const std::string Bearer = "Bearer " + Server->Token();
};

// Every request here is answered from its head alone.
TEST_F(McpAttackTest, ForeignOriginsHostsAndDisguisedTokensAreRefused) {
    const std::string token = Server->Token();
    const auto request = [&](const std::string& AHeaders) {
        return "POST /mcp HTTP/1.1\r\n" + AHeaders + "Content-Type: application/json\r\n" +
               "Content-Length: " + std::to_string(kPing.size()) + "\r\nConnection: close\r\n\r\n" +
               kPing;
    };
    const std::string host = std::string("Host: 127.0.0.1:") + kPortHole + "\r\n";
    const std::string auth = "Authorization: " + Bearer + "\r\n";
    const struct {
        std::string Headers;
        int Status;
    } cases[] = {
        {host + auth, 200},
        {std::string("Host: LOCALHOST:") + kPortHole + "\r\n" + auth, 200},
        {host + auth + "Origin: http://127.0.0.1:" + kPortHole + "\r\n", 200},
        {host + auth + "Origin: http://localhost:" + kPortHole + "\r\n", 200},
        // A page elsewhere, or a rebound name, in a browser that sends our token along.
        {host + auth + "Origin: http://evil.example\r\n", 403},
        {host + auth + "Origin: null\r\n", 403},
        {host + auth + "Origin: https://127.0.0.1:" + kPortHole + "\r\n", 403},
        {host + auth + "Origin: http://127.0.0.1:1\r\n", 403},
        {host + auth + "Origin: http://127.0.0.1:" + kPortHole + "\r\nOrigin: http://evil.example\r\n", 403},
        {std::string("Host: evil.example:") + kPortHole + "\r\n" + auth, 403},
        {"Host: 127.0.0.1\r\n" + auth, 403},
        {"Host: 127.0.0.1:1\r\n" + auth, 403},
        {auth, 403},
        {host + host + auth, 403},
        // The header value as sent is compared, never a decoded form of it.
        {host + "Authorization: Bearer%20" + token + "\r\n", 401},
        {host + "Authorization: %42earer " + token + "\r\n", 401},
        {host + auth + "Authorization: Bearer nope\r\n", 401},
        {host + "Authorization: Bearer " + token + "\x01\r\n", 400},
    };
    for (const auto& c : cases) {
        auto reply = std::async(std::launch::async, [&] { return RawHttp(Port, request(c.Headers)); });
        ASSERT_TRUE(Ui.PumpUntil([&] { return reply.wait_for(0s) == std::future_status::ready; }, 30000));
        const THttpReply r = reply.get();
        EXPECT_EQ(r.Status, c.Status) << c.Headers;
        if (c.Status == 200) {
            EXPECT_EQ(r.Body, kPong) << c.Headers;
        }
    }
    EXPECT_TRUE(Browser.Calls().empty());
}

// Without the token nothing is read past the head: the answer comes while the client is still
// to send its body, however it is framed, and the connection ends.
TEST_F(McpAttackTest, BodiesWithoutTheTokenAreNeverRead) {
    const std::string host = std::string("Host: 127.0.0.1:") + kPortHole + "\r\n";
    const struct {
        const char* What;
        std::string Head;
        int Status;
    } cases[] = {
        {"a declared GiB", "POST /mcp HTTP/1.1\r\n" + host + "Content-Length: 1073741824\r\n\r\n", 401},
        {"chunks", "POST /mcp HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n100000\r\n", 401},
        {"wrong path", "POST /x HTTP/1.1\r\n" + host + "Authorization: " + Bearer +
                           "\r\nTransfer-Encoding: chunked\r\n\r\n", 404},
        {"foreign page", "POST /mcp HTTP/1.1\r\n" + host + "Authorization: " + Bearer +
                             "\r\nOrigin: http://evil.example\r\nContent-Length: 1073741824\r\n\r\n", 403},
    };
    for (const auto& c : cases) {
        TRawConnection conn(Port);
        conn.Send(c.Head + std::string(4096, '['));
        const THttpReply r = conn.ReadReply();
        EXPECT_EQ(r.Status, c.Status) << c.What;
        EXPECT_TRUE(conn.ServerClosed()) << c.What;
    }
}

// Heads are capped in size and lines, bodies in size however they are framed; a client with the
// token is refused too, without its body being taken in whole.
TEST_F(McpAttackTest, OversizedHeadsAndBodiesAreRefused) {
    const std::string head = std::string("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:") + kPortHole +
                             "\r\nAuthorization: " + Bearer + "\r\n";
    std::string manyLines;
    for (int i = 0; i < 100; ++i)
        manyLines += "X-Filler-" + std::to_string(i) + ": x\r\n";
    const struct {
        const char* What;
        std::string Request;
        int Status;
    } cases[] = {
        {"100 header lines", head + manyLines + "Content-Length: 0\r\n\r\n", 431},
        {"one header of 20 KiB", head + "X-Big: " + std::string(20 << 10, 'x') + "\r\n\r\n", 431},
        {"a request line of 20 KiB", "POST /mcp?" + std::string(20 << 10, 'q') + " HTTP/1.1\r\n", 431},
        {"9 MiB declared", head + "Content-Length: 9437184\r\n\r\n", 413},
        // Read with the head, like any length that is no number a parser can hold.
        {"a length past 64 bits", head + "Content-Length: 99999999999999999999999\r\n\r\n", 400},
        {"a length that is no number", head + "Content-Length: 12abc\r\n\r\n", 400},
        {"two lengths", head + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400},
        {"a compressed body", head + "Content-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}", 415},
        {"an unknown transfer coding", head + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
        {"a chunk of 9 MiB", head + "Transfer-Encoding: chunked\r\n\r\n900000\r\n", 413},
        {"no HTTP at all", "\x16\x03\x01\x02\xfc\x03\x03 \x01\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TRawConnection conn(Port);
        conn.Send(c.Request);
        const THttpReply r = conn.ReadReply();
        EXPECT_EQ(r.Status, c.Status) << c.What;
        EXPECT_TRUE(conn.ServerClosed()) << c.What;
    }

    // Small chunks that add up past the cap: refused once they pass it, not at their end.
    TRawConnection conn(Port);
    conn.Send(head + "Transfer-Encoding: chunked\r\n\r\n");
    const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    try {
        for (int i = 0; i < 1024; ++i) // 64 MiB if all of it were read
            conn.Send(chunk);
    } catch (const std::runtime_error&) {
        // The server closed the connection under our feet: that is the point.
    }
    EXPECT_EQ(conn.ReadReply().Status, 413);
}

// Chunked bodies and the interim answer to "Expect: 100-continue" work for those who send them.
TEST_F(McpAttackTest, ChunkedBodiesAndExpectContinueAreServed) {
    const std::string head = std::string("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:") + kPortHole +
                             "\r\nAuthorization: " + Bearer + "\r\n";
    auto replies = std::async(std::launch::async, [&] {
        std::vector<THttpReply> got;
        TRawConnection chunked(Port);
        chunked.Send(head + "Transfer-Encoding: Chunked\r\n\r\n" + "5;ext=1\r\n" + kPing.substr(0, 5) +
                     "\r\n");
        // The size line in hex, the rest of the text, the last chunk and a trailer.
        char size[16];
        std::snprintf(size, sizeof size, "%zx", kPing.size() - 5);
        chunked.Send(std::string(size) + "\r\n" + kPing.substr(5) + "\r\n0\r\nX-Trailer: 1\r\n\r\n");
        got.push_back(chunked.ReadReply());

        TRawConnection expect(Port);
        expect.Send(head + "Expect: 100-continue\r\nContent-Length: " + std::to_string(kPing.size()) +
                    "\r\n\r\n");
        got.push_back(expect.ReadReply()); // 100 Continue before the body is sent
        expect.Send(kPing);
        got.push_back(expect.ReadReply());
        return got;
    });
    ASSERT_TRUE(Ui.PumpUntil([&] { return replies.wait_for(0s) == std::future_status::ready; }, 30000));
    const auto got = replies.get();
    EXPECT_EQ(got[0].Body, kPong);
    EXPECT_EQ(got[1].Status, 100);
    EXPECT_EQ(got[2].Body, kPong);
}

// Two thousand connections that never send a byte, and a hundred that trickle an endless head,
// do not keep a valid client waiting: it is answered while they are all open. (Connections each
// used to hold one of 64 workers for the whole keep-alive time; the ping took 97 s.)
TEST_F(McpAttackTest, IdleAndTricklingConnectionsDoNotDelayAValidRequest) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 5000 && files.rlim_max > files.rlim_cur) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 5000);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // Both ends of every connection live in this process.
    const size_t idleCount = std::min<size_t>(2000, (files.rlim_cur - 300) / 2);
    ASSERT_GE(idleCount, 500u) << "too few descriptors for the test";

    std::vector<std::unique_ptr<TRawConnection>> idle;
    for (size_t i = 0; i < idleCount; ++i)
        idle.push_back(std::make_unique<TRawConnection>(Port));
    std::vector<std::unique_ptr<TRawConnection>> trickling;
    for (int i = 0; i < 100; ++i) {
        trickling.push_back(std::make_unique<TRawConnection>(Port));
        trickling.back()->Send(std::string("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:") + kPortHole + "\r\n");
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        for (int n = 0; !stop; ++n) {
            for (auto& t : trickling)
                try {
                    t->Send("X-" + std::to_string(n) + ": y\r\n");
                } catch (const std::runtime_error&) {
                }
            std::this_thread::sleep_for(200ms);
        }
    });

    const auto t0 = std::chrono::steady_clock::now();
    auto reply = std::async(std::launch::async, [&] {
        return RawHttp(Port, HttpRequest("POST", "/mcp", Bearer, kPing));
    });
    const bool answered =
        Ui.PumpUntil([&] { return reply.wait_for(0s) == std::future_status::ready; }, 15000);
    const auto took = std::chrono::steady_clock::now() - t0;
    stop = true;
    trickle.join();
    // A generous bound that only catches the hang; the bench prints the actual delay.
    ASSERT_TRUE(answered) << "no answer within 15 s";
    EXPECT_EQ(reply.get().Body, kPong);
    EXPECT_LT(took, 10s);
    // The server lets go of the connection that never spoke, without waiting for the client.
    EXPECT_TRUE(idle.back()->ServerClosed());
}

// A client that has passed the token check keeps its connection while silent connections flood
// the server past its cap: the ones that never got in go first, however recent.
TEST_F(McpAttackTest, AnAdmittedClientKeepsItsConnectionUnderAConnectFlood) {
    TRawConnection admitted(Port);
    admitted.Send(HttpRequest("POST", "/mcp", Bearer, kPing, true));
    ASSERT_EQ(admitted.ReadReply().Body, kPong);

    std::vector<std::unique_ptr<TRawConnection>> flood;
    for (size_t i = 0; i < TMcpHttpTuning::MaxConnections + 50; ++i)
        flood.push_back(std::make_unique<TRawConnection>(Port));
    // Connections are taken in turn: once this one is answered, the flood has been taken in.
    EXPECT_EQ(RawHttp(Port, HttpRequest("POST", "/mcp", Bearer, kPing)).Body, kPong);

    admitted.Send(HttpRequest("POST", "/mcp", Bearer, kPing, true));
    THttpReply again;
    EXPECT_NO_THROW(again = admitted.ReadReply()) << "the admitted client lost its connection";
    EXPECT_EQ(again.Body, kPong);
}

// A connection that only ever gets refused is not kept alive for ever: after a few refusals
// its last answer closes it, even for requests without a body.
TEST_F(McpAttackTest, AConnectionThatIsOnlyRefusedIsClosed) {
    TRawConnection conn(Port);
    std::string requests;
    for (size_t i = 0; i < TMcpHttpTuning::MaxRefusalsUnadmitted; ++i)
        requests += HttpRequest("POST", "/mcp", "Bearer nope", "", true);
    conn.Send(requests);
    for (size_t i = 0; i < TMcpHttpTuning::MaxRefusalsUnadmitted; ++i) {
        const THttpReply r = conn.ReadReply();
        EXPECT_EQ(r.Status, 401);
        const bool last = i + 1 == TMcpHttpTuning::MaxRefusalsUnadmitted;
        EXPECT_EQ(r.Headers.at("connection"), last ? "close" : "keep-alive") << i;
    }
    EXPECT_TRUE(conn.ServerClosed());
}

// A body sent a byte per chunk is six times its size on the wire: it is refused as soon as the
// wire passes the cap, long before the data does or the request's time runs out.
TEST_F(McpAttackTest, ABodyInTinyChunksIsRefusedWhenTheWirePassesTheCap) {
    TRawConnection conn(Port);
    conn.Send(std::string("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:") + kPortHole +
              "\r\nAuthorization: " + Bearer + "\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::string block;
    while (block.size() < 60000)
        block += "1\r\n \r\n";
    const size_t wireCap = TMcpHttpTuning::MaxBodyBytes + TMcpHttpTuning::MaxChunkOverheadBytes;
    try {
        for (size_t sent = 0; sent < wireCap + (4u << 20); sent += block.size())
            conn.Send(block);
    } catch (const std::runtime_error&) {
        // The server closed the connection under our feet: that is the point.
    }
    EXPECT_EQ(conn.ReadReply().Status, 413);
}
