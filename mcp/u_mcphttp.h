// The HTTP side of the session MCP server on one loopback socket: requests are read by
// Boost.Beast's parser on one Asio I/O thread that never waits on a client. A request's head is
// checked by the gate as soon as it is in, so a caller without the token is refused before any
// of its body is read; only a request that has arrived whole reaches a worker thread. Idle and
// slow clients therefore hold no worker, and a tool call that waits a minute for the UI thread
// holds only its own. Header values are kept as sent (never percent-decoded), heads and bodies
// have hard caps, and request bodies are never decompressed. It knows nothing about JSON-RPC.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tsr {

// Limits of the HTTP side, in one place.
struct TMcpHttpTuning {
    // Connections are kept open this long between requests; Claude Code's HTTP client keeps
    // its connections alive and reuses them for the next tool call. Announced to clients in
    // the Keep-Alive header so they retire a connection before we do.
    static constexpr int KeepAliveSeconds = 5;
    // A new connection must start its first request this soon: real clients connect to send.
    static constexpr int FirstRequestMs = 2000;
    // A request, head and body, must arrive whole this soon after its first byte, so a client
    // that trickles bytes cannot keep a connection open for ever.
    static constexpr int RequestMs = 10000;
    // Requests per connection before it is closed; high enough that clients rarely reconnect.
    static constexpr size_t KeepAliveRequests = 10000;
    // A worker is held by one request from its arrival to the end of its answer, and a tool
    // call may hold it for a minute. Claude Code sends a handful at a time; the cap only stops a
    // runaway client holding the token from making unbounded threads (further requests wait).
    static constexpr size_t MaxWorkerThreads = 64;
    // A request answered on the I/O thread holds every other connection while it is handled;
    // bodies above this go to a worker even when nothing waits (parsing them takes a while).
    static constexpr size_t QuickBodyBytes = 64 * 1024;
    // Open connections; beyond this the one idle the longest is closed. Claude Code opens a
    // few, and the program's descriptors are shared with its terminals and browser.
    static constexpr size_t MaxConnections = 256;
    // A request head (request line and headers). Ours are a few hundred bytes.
    static constexpr size_t MaxHeadBytes = 16 * 1024;
    static constexpr size_t MaxHeaderLines = 64;
    // Tool arguments are URLs and scripts; a larger body is refused with 413, before it is read
    // when its length is declared, as soon as it passes the cap when it comes in chunks.
    static constexpr size_t MaxBodyBytes = 8u << 20;
    // Chunk sizes, extensions and trailers around a chunked body of MaxBodyBytes.
    static constexpr size_t MaxChunkOverheadBytes = 64 * 1024;
    // After a refusal that ends the connection, what the client still sends is read and
    // dropped this long, and up to this much, so that its answer is not lost to a reset. It is
    // the time a client needs to see the answer and stop, not the time to send a large body.
    static constexpr int LingerMs = 1000;
    static constexpr size_t MaxLingerBytes = 1u << 20;
    // A client that does not read its answer loses the connection after this long.
    static constexpr int WriteTimeoutMs = 5000;
    // How often the time limits above are looked at; each is kept to within this.
    static constexpr int SweepMs = 250;
    // When the process is out of descriptors, accepting pauses this long instead of spinning.
    static constexpr int AcceptPauseMs = 250;
    // Refused requests a connection may make before any of its requests passed the gate. A
    // client finding its way (a wrong path, a verb) needs one or two; a connection that only
    // gets refused would otherwise stay open for ever, one refusal per keep-alive period.
    static constexpr size_t MaxRefusalsUnadmitted = 4;
    // One read from a socket.
    static constexpr size_t ReadBytes = 16 * 1024;
};
static_assert(TMcpHttpTuning::FirstRequestMs < TMcpHttpTuning::KeepAliveSeconds * 1000,
              "a connection that never speaks goes before one that has been useful");
static_assert(TMcpHttpTuning::AcceptPauseMs < TMcpHttpTuning::FirstRequestMs);
static_assert(TMcpHttpTuning::SweepMs * 4 <= TMcpHttpTuning::FirstRequestMs);
static_assert(TMcpHttpTuning::MaxWorkerThreads < TMcpHttpTuning::MaxConnections);

struct THttpRequest {
    std::string Method; // upper-cased: verbs are compared without regard to case
    std::string Target; // as sent
    std::string Path;   // the target without its query, not percent-decoded
    int MinorVersion = 1;
    // Names and values as sent, values without the blanks around them.
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;

    // How often a header named AName (any case) occurs, and the value of its first occurrence.
    size_t HeaderCount(std::string_view AName) const;
    const std::string* Header(std::string_view AName) const;
};

struct THttpResponse {
    int Status = 200;
    std::string ContentType; // empty: no Content-Type header
    std::string Body;
};

THttpResponse PlainResponse(int AStatus, const std::string& AText);
// Whether the client wants the connection kept after this request (HTTP/1.1 unless it says
// "close", HTTP/1.0 when it asks), and whether the request says a body follows its head.
bool ClientKeepsAlive(const THttpRequest& ARequest);
bool HasBody(const THttpRequest& ARequest);

// Reads one request from the bytes of a connection with Beast's parser: the head first, then,
// only once the caller has admitted it, the body, framed by Content-Length or chunks. Bytes are
// handed in as they arrive; what belongs to the next request is left to the caller.
class THttpRequestReader {
public:
    enum class TState {
        More,     // needs more bytes
        HeadDone, // the head is in Request(); the body waits for AllowBody()
        Done,     // the whole request is in Request()
        Refused,  // not a request this server reads; RefusalStatus() says why
    };
    THttpRequestReader();
    ~THttpRequestReader();
    THttpRequestReader(const THttpRequestReader&) = delete;
    THttpRequestReader& operator=(const THttpRequestReader&) = delete;

    // Parses from the start of ABytes and returns how many of them it has taken; the rest must
    // be handed in again, with more behind it.
    size_t Feed(std::string_view ABytes);
    TState State() const { return FState; }
    // 400 for a malformed request, 413 for a body past the cap, 431 for a head past its caps.
    int RefusalStatus() const { return FRefusal; }
    // Valid from HeadDone on; the body is filled in by Done.
    THttpRequest& Request() { return FRequest; }
    // The body as declared by Content-Length, when it is.
    std::optional<unsigned long long> DeclaredLength() const;
    bool Chunked() const;
    // Goes on with the body, capped at TMcpHttpTuning::MaxBodyBytes of data and that plus
    // MaxChunkOverheadBytes on the wire.
    void AllowBody();
    // Forgets the request, ready for the next one on the same connection.
    void Reset();

private:
    void Refuse(int AStatus);
    void MakeParser();
    struct TParser;
    std::unique_ptr<TParser> FParser;
    TState FState = TState::More;
    int FRefusal = 0;
    size_t FBodyWire = 0;
    THttpRequest FRequest;
};

enum class THeadParse { Incomplete, Complete, TooLarge, Bad };
// Parses the request head at the start of ABytes into AOut with the reader above; on Complete,
// AHeadBytes is its length up to and with the empty line.
THeadParse ParseRequestHead(std::string_view ABytes, THttpRequest& AOut, size_t& AHeadBytes);

// The status line, headers and body of a response. AHead leaves the body out (HEAD).
std::string ResponseText(const THttpResponse& AResponse, bool AKeepAlive, bool AHead);

// Answers a request head before its body is read: a refusal, or nothing to let it through.
using THttpGate = std::function<std::optional<THttpResponse>(const THttpRequest& AHead)>;
// Answers a whole request on a worker thread. An exception becomes status 500 with its message.
using THttpHandler = std::function<void(const THttpRequest&, THttpResponse&)>;
// Whether the handler answers a request without waiting for anything (no tool call): such a
// request of at most TMcpHttpTuning::QuickBodyBytes is answered on the I/O thread itself.
using THttpQuick = std::function<bool(const THttpRequest&)>;

class TMcpHttpServer {
public:
    TMcpHttpServer(THttpGate AGate, THttpHandler AHandler, THttpQuick AQuick = {});
    // Shuts down and joins.
    ~TMcpHttpServer();
    TMcpHttpServer(const TMcpHttpServer&) = delete;
    TMcpHttpServer& operator=(const TMcpHttpServer&) = delete;

    // Binds and listens; false when the address cannot be had (another program holds it).
    bool Bind(const char* AIp, int APort);
    // Starts serving on the bound socket.
    void Start();
    // Stops accepting and makes every connection end after the request it is busy with; idle
    // ones close at once. Does not wait. Safe to call more than once, from any thread.
    void Shutdown();
    // Waits until every connection is closed and every thread has ended; the port is free
    // when this returns.
    void Join();
    // A timer keeps the connections' time limits; only while there is a connection.
    bool KeepingTimeLimits() const;

private:
    class TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace tsr
