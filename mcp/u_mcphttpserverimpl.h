// The HTTP server's connections on Asio, for the server's own files only: one I/O thread
// waits on the listening socket and on every connection that is not being answered, reads what
// has arrived and hands it to the request reader; workers answer whole requests and hand the
// answer back to the I/O thread. Connections and their timers live in u_mcphttpserver.cpp,
// requests and answers in u_mcphttpanswer.cpp.
#pragma once

#include "u_mcphttp.h"
#include "u_mcpworkers.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tsr {

// One client connection and the request it is sending. Touched by the I/O thread only, except
// while InWorker is set: then a worker owns the request and the socket, and the I/O thread
// leaves both alone.
struct TMcpConnection {
    explicit TMcpConnection(boost::asio::io_context& AIo) : Sock(AIo) {}
    boost::asio::ip::tcp::socket Sock;
    std::string In; // received, not yet taken by the reader
    THttpRequestReader Reader;
    std::chrono::steady_clock::time_point LastActive;
    std::chrono::steady_clock::time_point Deadline;
    size_t Served = 0;
    size_t Refusals = 0;
    bool Admitted = false; // a request of this connection has passed the gate
    bool Open = true;
    bool PeerDone = false; // the client will send nothing more
    bool Reading = false;  // a wait for bytes is pending
    bool Started = false;  // the request in progress has its first byte
    bool InWorker = false; // a worker answers it; no time limit applies
    bool Writing = false;
    bool NoDelay = false;  // Nagle's algorithm is off (set before the first answer)
    // Answered and shut for writing; what the client still sends is read and dropped until it
    // closes its side, so its own close does not reset the answer away before it is read.
    bool Draining = false;
    size_t Drained = 0;
};
using TMcpConnectionPtr = std::shared_ptr<TMcpConnection>;

class TMcpHttpServer::TImpl {
    using tcp = boost::asio::ip::tcp;
    using TClock = std::chrono::steady_clock;
    using milliseconds = std::chrono::milliseconds;

public:
    TImpl(THttpGate AGate, THttpHandler AHandler, THttpQuick AQuick)
        : FGate(std::move(AGate)), FHandler(std::move(AHandler)), FQuick(std::move(AQuick)), FAcceptor(FIo), FPause(FIo), FSweep(FIo),
          FGuard(boost::asio::make_work_guard(FIo)), FWorkers(TMcpHttpTuning::MaxWorkerThreads) {}
    ~TImpl();

    bool Bind(const char* AIp, int APort);

    void Start();

    void Shutdown();

    bool Sweeping() const { return FSweeping; }
    void Join();

private:
    void WaitAccept();

    void Accept();

    // Makes room by closing a connection that is not being answered: first those that have
    // never passed the gate, then the ones admitted; within each, the one quiet the longest. A
    // client that has just connected to send a request is the last of its kind to go, and a
    // flood of silent connections never pushes out a client holding the token.
    bool CloseQuietest();

    void Close(const TMcpConnectionPtr& AConn);

    // One timer for every connection's time limit, so setting a limit (several times per
    // request) costs an assignment, not a timer operation; limits are kept to within a tick.
    void SetDeadline(const TMcpConnectionPtr& AConn, TClock::time_point AWhen) { AConn->Deadline = AWhen; }

    // Only while there is a connection: an idle tab's server wakes for nothing else.
    void Sweep();

    void WaitForBytes(const TMcpConnectionPtr& AConn);

    void Receive(const TMcpConnectionPtr& AConn);

    // Before the first answer on a connection. The answer goes out as one write, but a
    // client's next request should not wait for a delayed acknowledgement either. Set here,
    // not on accept: a flood of connections that never get an answer costs one call less each.
    static void NoDelayBeforeWriting(TMcpConnection& AConn);

    // Writes AText, then goes on with AThen; the client must read it within the write limit.
    void Send(const TMcpConnectionPtr& AConn, std::string AText, std::function<void()> AThen);

    void NextRequest(const TMcpConnectionPtr& AConn);

    // Answers from the I/O thread and either ends the connection or goes on with the next
    // request on it.
    void Refuse(const TMcpConnectionPtr& AConn, const THttpResponse& AResponse, bool AClose);

    void Advance(const TMcpConnectionPtr& AConn);

    // Checks how the admitted request's body is framed and lets an "Expect: 100-continue"
    // client go on; false when the connection is taken care of (refused, or the interim
    // answer is on its way).
    bool Frame(const TMcpConnectionPtr& AConn);

    void Dispatch(const TMcpConnectionPtr& AConn);

    // The response to the connection's whole request, and whether the connection goes on.
    std::string Answer(TMcpConnection& AConn, bool& AKeep);

    // Writes what the socket takes at once; the rest, if any, goes out asynchronously.
    void Finish(const TMcpConnectionPtr& AConn, bool AKeep, bool AFailed, std::string ARest);

    // On the I/O thread.
    void ServeHere(const TMcpConnectionPtr& AConn);

    // On a worker: answers one whole request and writes what the socket takes at once (all of
    // it, for an answer of ordinary size), so the client need not wait for the I/O thread to
    // be scheduled; the I/O thread writes the rest and goes on with the connection. While
    // InWorker is set the I/O thread leaves the socket alone, so the worker may use it.
    void Serve(const TMcpConnectionPtr& AConn);

    THttpGate FGate;
    THttpHandler FHandler;
    THttpQuick FQuick;
    boost::asio::io_context FIo{1};
    tcp::acceptor FAcceptor;
    boost::asio::steady_timer FPause;
    boost::asio::steady_timer FSweep;
    std::atomic<bool> FSweeping{false}; // FSweep is armed; set by the I/O thread
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> FGuard;
    std::atomic<bool> FStopping{false};
    std::thread FThread;
    // Owned by the I/O thread.
    std::vector<TMcpConnectionPtr> FConns;
    std::array<char, TMcpHttpTuning::ReadBytes> FReadBuffer{};
    // Last: joined before anything they use goes away.
    TWorkers FWorkers;
};

} // namespace tsr
