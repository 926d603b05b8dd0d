// The HTTP side of the session MCP server: cpp-httplib's request parser and router, driven by
// a connection loop of our own. The loop gives every connection a thread (a tool call may wait
// a minute for the UI thread without holding up anybody else), reads the verb of a request line
// without regard to case, and drops idle keep-alive connections as soon as the server stops, so
// a closing tab never waits for its clients. It knows nothing about JSON-RPC.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace tsr {

// Limits of the HTTP side, in one place.
struct TMcpHttpTuning {
    // Connections are kept open this long between requests; Claude Code's HTTP client keeps
    // its connections alive and reuses them for the next tool call.
    static constexpr int KeepAliveSeconds = 5;
    // Requests per connection before it is closed; high enough that clients rarely reconnect.
    static constexpr size_t KeepAliveRequests = 10000;
    // A connection holds a thread for as long as it is open, and one tool call may hold it
    // for a minute. Claude Code opens a handful; the cap only stops a runaway local client from
    // making unbounded threads (further connections wait for a thread to come free).
    static constexpr size_t MaxConnectionThreads = 64;
    // Tool arguments are URLs and scripts; anything larger is refused with 413 before it is
    // buffered whole.
    static constexpr size_t MaxRequestBytes = 8u << 20;
    // How often a connection waiting for data looks whether the server is stopping.
    static constexpr int StopCheckMs = 25;
};
static_assert(TMcpHttpTuning::StopCheckMs < TMcpHttpTuning::KeepAliveSeconds * 1000);

class TMcpHttpServer : public httplib::Server {
public:
    TMcpHttpServer();
    // Closes the listening socket (the port is free when this returns) and makes every
    // connection end after the request it is busy with. Safe to call more than once, and
    // before or after listen_after_bind has started.
    void Shutdown();
    bool Stopping() const { return svr_sock_ == INVALID_SOCKET; }

private:
    bool process_and_close_socket(socket_t ASock) override;
};

// One accepted connection as a stream for the request parser; buffers what it reads.
// One implementation per operating system.
class TConnectionStream : public httplib::Stream {
public:
    TConnectionStream(socket_t ASock, std::function<bool()> AStopping, int AReadTimeoutMs,
                      int AWriteTimeoutMs);
    // Shuts the connection down and closes the socket.
    ~TConnectionStream() override;
    TConnectionStream(const TConnectionStream&) = delete;
    TConnectionStream& operator=(const TConnectionStream&) = delete;

    // Waits up to AMs for the first byte of another request; false when the peer has gone,
    // the time has run out or the server is stopping.
    bool WaitForRequest(int AMs);
    // The next bytes begin a request line: its verb is upper-cased as it is read, because
    // the parser only knows verbs in capitals.
    void BeginRequest() { FInVerb = true; }

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* APtr, size_t ASize) override;
    ssize_t write(const char* APtr, size_t ASize) override;
    void get_remote_ip_and_port(std::string& AIp, int& APort) const override;
    void get_local_ip_and_port(std::string& AIp, int& APort) const override;
    socket_t socket() const override { return FSock; }

private:
    // Waits until the socket can be read (or written); false on timeout, error or stop.
    bool WaitReady(bool AForWrite, int AMs, bool AGiveUpOnStop) const;
    // Upper-cases the verb part of freshly read request bytes.
    void NormaliseVerb(char* APtr, size_t ACount);

    socket_t FSock;
    std::function<bool()> FStopping;
    int FReadTimeoutMs;
    int FWriteTimeoutMs;
    std::vector<char> FBuffer;
    size_t FBufferPos = 0;
    size_t FBufferEnd = 0;
    bool FInVerb = false;
};

// Closes a listening socket so that a blocked accept returns and the port is free again.
void CloseListeningSocket(socket_t ASock);
// The library opens its sockets inheritable; marks one so no process we start holds it
// (a session's child would otherwise keep our port or a client's connection alive).
void KeepSocketFromChildren(socket_t ASock);

} // namespace tsr
