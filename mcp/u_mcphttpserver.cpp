// The HTTP server's connections on Asio: one I/O thread waits on the listening socket and on
// every connection that is not being answered, reads what has arrived and hands it to the
// request reader; workers answer whole requests and hand the answer back to the I/O thread.
#include "u_mcphttp.h"
#include "u_mcphttpsocket.h"
#include "u_mcpworkers.h"

#include "u_crashguard.h"
#include "u_text.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace tsr {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One client connection and the request it is sending. Touched by the I/O thread only, except
// while InWorker is set: then a worker owns the request and the socket, and the I/O thread
// leaves both alone.
struct TConnection {
    explicit TConnection(asio::io_context& AIo) : Sock(AIo) {}
    tcp::socket Sock;
    std::string In; // received, not yet taken by the reader
    THttpRequestReader Reader;
    TClock::time_point LastActive;
    TClock::time_point Deadline;
    size_t Served = 0;
    size_t Refusals = 0;
    bool Admitted = false; // a request of this connection has passed the gate
    bool Open = true;
    bool PeerDone = false; // the client will send nothing more
    bool Reading = false;  // a wait for bytes is pending
    bool Started = false;  // the request in progress has its first byte
    bool InWorker = false; // a worker answers it; no time limit applies
    bool Writing = false;
    // Answered and shut for writing; what the client still sends is read and dropped until it
    // closes its side, so its own close does not reset the answer away before it is read.
    bool Draining = false;
    size_t Drained = 0;
};
using TConnectionPtr = std::shared_ptr<TConnection>;

} // namespace

class TMcpHttpServer::TImpl {
public:
    TImpl(THttpGate AGate, THttpHandler AHandler, THttpQuick AQuick)
        : FGate(std::move(AGate)), FHandler(std::move(AHandler)), FQuick(std::move(AQuick)), FAcceptor(FIo), FPause(FIo), FSweep(FIo),
          FGuard(asio::make_work_guard(FIo)), FWorkers(TMcpHttpTuning::MaxWorkerThreads) {}
    ~TImpl() {
        Shutdown();
        Join();
    }

    bool Bind(const char* AIp, int APort) {
        boost::system::error_code ec;
        const auto address = asio::ip::make_address_v4(AIp, ec);
        if (ec)
            return false;
        // Closed on exec: no process a session starts may hold our port.
        const TNativeSocket fd = NewStreamSocketNoInherit();
        if (fd == kNoSocket)
            return false;
        FAcceptor.assign(tcp::v4(), fd, ec);
        if (ec) {
            CloseNativeSocket(fd);
            return false;
        }
        // Lets a closed tab's port be bound again while its old connections linger. Never
        // SO_REUSEPORT: the port scan relies on a taken port failing to bind.
        FAcceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        FAcceptor.bind(tcp::endpoint(address, static_cast<unsigned short>(APort)), ec);
        if (!ec)
            FAcceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec)
            FAcceptor.non_blocking(true, ec);
        if (ec) {
            boost::system::error_code ignored;
            FAcceptor.close(ignored);
            return false;
        }
        return true;
    }

    void Start() {
        WaitAccept();
        FThread = std::thread([this] {
            EnsureThreadCrashStack();
            FIo.run();
        });
    }

    void Shutdown() {
        if (FStopping.exchange(true))
            return;
        asio::post(FIo, [this] {
            boost::system::error_code ignored;
            FAcceptor.close(ignored);
            FPause.cancel();
            // Connections being answered close once their answer is out.
            for (auto c : std::vector<TConnectionPtr>(FConns))
                if (!c->InWorker && !c->Writing)
                    Close(c);
            if (FConns.empty())
                FSweep.cancel();
        });
    }

    bool Sweeping() const { return FSweeping; }
    void Join() {
        // Requests already taken are answered; their answers are written by the I/O thread,
        // which runs until the last of them is out.
        FWorkers.Shutdown();
        FGuard.reset();
        if (FThread.joinable())
            FThread.join();
        boost::system::error_code ignored;
        FAcceptor.close(ignored); // never started
    }

private:
    void WaitAccept() {
        FAcceptor.async_wait(tcp::acceptor::wait_read, [this](const boost::system::error_code& AError) {
            if (AError || FStopping)
                return;
            Accept();
        });
    }

    void Accept() {
        for (;;) {
            TNativeSocket fd = kNoSocket;
            const TAcceptResult result = AcceptNoInherit(FAcceptor.native_handle(), fd);
            if (result != TAcceptResult::Accepted) {
                if (result == TAcceptResult::Retry)
                    continue;
                if (result == TAcceptResult::OutOfDescriptors) {
                    if (CloseQuietest())
                        continue;
                    // Out of descriptors, the listening socket stays readable; look again
                    // later instead of spinning on it.
                    FPause.expires_after(milliseconds(TMcpHttpTuning::AcceptPauseMs));
                    FPause.async_wait([this](const boost::system::error_code& AError) {
                        if (!AError && !FStopping)
                            WaitAccept();
                    });
                    return;
                }
                break; // nothing more to accept
            }
            if (FConns.size() >= TMcpHttpTuning::MaxConnections && !CloseQuietest()) {
                CloseNativeSocket(fd);
                continue;
            }
            auto c = std::make_shared<TConnection>(FIo);
            boost::system::error_code ec;
            c->Sock.assign(tcp::v4(), fd, ec);
            if (ec) {
                CloseNativeSocket(fd);
                continue;
            }
            c->Sock.non_blocking(true, ec);
            // The answer goes out as one write, but a client's next request should not wait
            // for a delayed acknowledgement either.
            c->Sock.set_option(tcp::no_delay(true), ec);
            c->LastActive = TClock::now();
            FConns.push_back(c);
            if (!FSweeping)
                Sweep();
            SetDeadline(c, c->LastActive + milliseconds(TMcpHttpTuning::FirstRequestMs));
            Advance(c);
        }
        WaitAccept();
    }

    // Makes room by closing a connection that is not being answered: first those that have
    // never passed the gate, then the ones admitted; within each, the one quiet the longest. A
    // client that has just connected to send a request is the last of its kind to go, and a
    // flood of silent connections never pushes out a client holding the token.
    bool CloseQuietest() {
        TConnectionPtr victim;
        for (auto& c : FConns) {
            if (c->InWorker || c->Writing)
                continue;
            if (!victim || (victim->Admitted && !c->Admitted) ||
                (victim->Admitted == c->Admitted && c->LastActive < victim->LastActive))
                victim = c;
        }
        if (!victim)
            return false;
        Close(victim);
        return true;
    }

    void Close(const TConnectionPtr& AConn) {
        if (!AConn->Open)
            return;
        AConn->Open = false;
        boost::system::error_code ignored;
        AConn->Sock.shutdown(tcp::socket::shutdown_both, ignored);
        AConn->Sock.close(ignored);
        const auto it = std::find(FConns.begin(), FConns.end(), AConn);
        if (it != FConns.end()) {
            *it = std::move(FConns.back());
            FConns.pop_back();
        }
        // Stopping, the time limits are kept until the last answer is out, and no longer, so
        // the I/O thread can end.
        if (FStopping && FConns.empty())
            FSweep.cancel();
    }

    // One timer for every connection's time limit, so setting a limit (several times per
    // request) costs an assignment, not a timer operation; limits are kept to within a tick.
    void SetDeadline(const TConnectionPtr& AConn, TClock::time_point AWhen) { AConn->Deadline = AWhen; }

    // Only while there is a connection: an idle tab's server wakes for nothing else.
    void Sweep() {
        FSweeping = true;
        FSweep.expires_after(milliseconds(TMcpHttpTuning::SweepMs));
        FSweep.async_wait([this](const boost::system::error_code& AError) {
            FSweeping = false;
            if (AError)
                return;
            // Idle too long, a request that takes too long to arrive, or an answer the client
            // does not read. A request in a worker has no limit: a tool call may take a minute.
            const auto now = TClock::now();
            for (auto c : std::vector<TConnectionPtr>(FConns))
                if (!c->InWorker && now >= c->Deadline)
                    Close(c);
            if (!FConns.empty())
                Sweep();
        });
    }

    void WaitForBytes(const TConnectionPtr& AConn) {
        if (AConn->Reading || !AConn->Open || AConn->PeerDone)
            return;
        AConn->Reading = true;
        AConn->Sock.async_wait(tcp::socket::wait_read, [this, AConn](const boost::system::error_code& AError) {
            AConn->Reading = false;
            if (!AConn->Open)
                return;
            if (AError) {
                Close(AConn);
                return;
            }
            Receive(AConn);
        });
    }

    void Receive(const TConnectionPtr& AConn) {
        TConnection& c = *AConn;
        boost::system::error_code ec;
        const size_t n = c.Sock.read_some(asio::buffer(FReadBuffer), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            WaitForBytes(AConn);
            return;
        }
        if (c.Draining) {
            if (!ec && (c.Drained += n) <= TMcpHttpTuning::MaxLingerBytes)
                WaitForBytes(AConn);
            else
                Close(AConn); // the client has closed too, or will not stop sending
            return;
        }
        if (ec) {
            // The client has finished sending (or failed); what it sent whole is still answered.
            c.PeerDone = true;
        } else {
            c.In.append(FReadBuffer.data(), n);
            c.LastActive = TClock::now();
        }
        Advance(AConn);
    }

    // Writes AText, then goes on with AThen; the client must read it within the write limit.
    void Send(const TConnectionPtr& AConn, std::string AText, std::function<void()> AThen) {
        AConn->Writing = true;
        SetDeadline(AConn, TClock::now() + milliseconds(TMcpHttpTuning::WriteTimeoutMs));
        auto text = std::make_shared<std::string>(std::move(AText));
        asio::async_write(AConn->Sock, asio::buffer(*text),
                          [this, AConn, text, then = std::move(AThen)](const boost::system::error_code& AError, size_t) {
                              AConn->Writing = false;
                              if (!AConn->Open)
                                  return;
                              if (AError) {
                                  Close(AConn);
                                  return;
                              }
                              then();
                          });
    }

    void NextRequest(const TConnectionPtr& AConn) {
        TConnection& c = *AConn;
        if (FStopping)
            return Close(AConn);
        ++c.Served;
        c.Reader.Reset();
        c.Started = false;
        c.LastActive = TClock::now();
        SetDeadline(AConn, c.LastActive + std::chrono::seconds(TMcpHttpTuning::KeepAliveSeconds));
        Advance(AConn); // a request sent behind the last one may be here already
    }

    // Answers from the I/O thread and either ends the connection or goes on with the next
    // request on it.
    void Refuse(const TConnectionPtr& AConn, const THttpResponse& AResponse, bool AClose) {
        TConnection& c = *AConn;
        const THttpRequest& r = c.Reader.Request();
        const bool keep = !AClose && !c.PeerDone && !FStopping && ClientKeepsAlive(r);
        if (!keep)
            c.In.clear();
        Send(AConn, ResponseText(AResponse, keep, r.Method == "HEAD"), [this, AConn, keep] {
            if (keep)
                return NextRequest(AConn);
            if (AConn->PeerDone || FStopping)
                return Close(AConn);
            boost::system::error_code ignored;
            AConn->Sock.shutdown(tcp::socket::shutdown_send, ignored);
            AConn->Draining = true;
            SetDeadline(AConn, TClock::now() + milliseconds(TMcpHttpTuning::LingerMs));
            WaitForBytes(AConn);
        });
    }

    void Advance(const TConnectionPtr& AConn) {
        TConnection& c = *AConn;
        while (c.Open && !c.Draining && !c.Writing && !c.InWorker) {
            if (!c.Started) {
                if (c.In.empty()) {
                    if (c.PeerDone)
                        return Close(AConn);
                    return WaitForBytes(AConn);
                }
                c.Started = true;
                SetDeadline(AConn, TClock::now() + milliseconds(TMcpHttpTuning::RequestMs));
            }
            c.In.erase(0, c.Reader.Feed(c.In));
            switch (c.Reader.State()) {
            case THttpRequestReader::TState::More:
                if (c.PeerDone)
                    return Close(AConn);
                return WaitForBytes(AConn);
            case THttpRequestReader::TState::Refused: {
                const int status = c.Reader.RefusalStatus();
                const char* text = status == 431   ? "Request Header Fields Too Large"
                                   : status == 413 ? "Payload Too Large"
                                                   : "Bad Request";
                return Refuse(AConn, PlainResponse(status, text), true);
            }
            case THttpRequestReader::TState::HeadDone: {
                // The gate sees the head before a byte of the body is taken in. A refused
                // request that carries a body ends the connection, so the body is never read.
                const THttpRequest& r = c.Reader.Request();
                if (const auto refusal = FGate(r)) {
                    const bool more = c.Admitted || ++c.Refusals < TMcpHttpTuning::MaxRefusalsUnadmitted;
                    return Refuse(AConn, *refusal, HasBody(r) || !more);
                }
                c.Admitted = true;
                if (!Frame(AConn))
                    return;
                c.Reader.AllowBody();
                break;
            }
            case THttpRequestReader::TState::Done:
                return Dispatch(AConn);
            }
        }
    }

    // Checks how the admitted request's body is framed and lets an "Expect: 100-continue"
    // client go on; false when the connection is taken care of (refused, or the interim
    // answer is on its way).
    bool Frame(const TConnectionPtr& AConn) {
        TConnection& c = *AConn;
        const THttpRequest& r = c.Reader.Request();
        if (r.HeaderCount("Transfer-Encoding") > 1 || r.HeaderCount("Content-Length") > 1) {
            Refuse(AConn, PlainResponse(400, "Bad Request"), true);
            return false;
        }
        const std::string* coding = r.Header("Transfer-Encoding");
        if (coding && !SameIgnoringCase(*coding, "chunked")) {
            Refuse(AConn, PlainResponse(501, "Not Implemented"), true);
            return false;
        }
        const auto length = c.Reader.DeclaredLength();
        if (length && *length > TMcpHttpTuning::MaxBodyBytes) {
            Refuse(AConn, PlainResponse(413, "Payload Too Large"), true);
            return false;
        }
        // Bodies are taken as sent; a compressed one could grow a thousandfold past the cap.
        const std::string* encoding = r.Header("Content-Encoding");
        if (encoding && !SameIgnoringCase(*encoding, "identity")) {
            Refuse(AConn, PlainResponse(415, "Unsupported Media Type"), true);
            return false;
        }
        const bool hasBody = c.Reader.Chunked() || (length && *length > 0);
        const std::string* expect = r.Header("Expect");
        if (hasBody && expect && SameIgnoringCase(*expect, "100-continue")) {
            c.Reader.AllowBody();
            Send(AConn, "HTTP/1.1 100 Continue\r\n\r\n", [this, AConn] {
                SetDeadline(AConn, TClock::now() + milliseconds(TMcpHttpTuning::RequestMs));
                Advance(AConn);
            });
            return false;
        }
        return true;
    }

    void Dispatch(const TConnectionPtr& AConn) {
        // An answer that waits for nothing is written from here: handing it to a worker and
        // back costs two thread wake-ups, more than the answer itself.
        const THttpRequest& request = AConn->Reader.Request();
        if (FQuick && request.Body.size() <= TMcpHttpTuning::QuickBodyBytes && FQuick(request))
            return ServeHere(AConn);
        AConn->InWorker = true;
        FWorkers.Enqueue([this, AConn] { Serve(AConn); });
    }

    // The response to the connection's whole request, and whether the connection goes on.
    std::string Answer(TConnection& AConn, bool& AKeep) {
        const THttpRequest& request = AConn.Reader.Request();
        THttpResponse response;
        try {
            FHandler(request, response);
        } catch (const std::exception& e) {
            response = PlainResponse(500, e.what());
        } catch (...) {
            response = PlainResponse(500, "Internal server error");
        }
        AKeep = ClientKeepsAlive(request) && !AConn.PeerDone && !FStopping &&
                AConn.Served + 1 < TMcpHttpTuning::KeepAliveRequests;
        // A response that is ready still goes out while the server stops.
        return ResponseText(response, AKeep, request.Method == "HEAD");
    }

    // Writes what the socket takes at once; the rest, if any, goes out asynchronously.
    void Finish(const TConnectionPtr& AConn, bool AKeep, bool AFailed, std::string ARest) {
        if (!AConn->Open)
            return;
        if (AFailed)
            return Close(AConn);
        const auto then = [this, AConn, AKeep] {
            if (AKeep)
                NextRequest(AConn);
            else
                Close(AConn);
        };
        if (ARest.empty())
            return then();
        Send(AConn, std::move(ARest), then);
    }

    // On the I/O thread.
    void ServeHere(const TConnectionPtr& AConn) {
        bool keep = false;
        std::string text = Answer(*AConn, keep);
        boost::system::error_code ec;
        const size_t sent = AConn->Sock.write_some(asio::buffer(text), ec);
        const bool failed = ec && ec != asio::error::would_block && ec != asio::error::try_again;
        text.erase(0, sent);
        Finish(AConn, keep, failed, std::move(text));
    }

    // On a worker: answers one whole request and writes what the socket takes at once (all of
    // it, for an answer of ordinary size), so the client need not wait for the I/O thread to
    // be scheduled; the I/O thread writes the rest and goes on with the connection. While
    // InWorker is set the I/O thread leaves the socket alone, so the worker may use it.
    void Serve(const TConnectionPtr& AConn) {
        TConnection& c = *AConn;
        bool keep = false;
        std::string text = Answer(c, keep);
        boost::system::error_code ec;
        const size_t sent = c.Sock.write_some(asio::buffer(text), ec);
        const bool failed = ec && ec != asio::error::would_block && ec != asio::error::try_again;
        text.erase(0, sent);
        asio::post(FIo, [this, AConn, keep, failed, rest = std::move(text)]() mutable {
            AConn->InWorker = false;
            Finish(AConn, keep, failed, std::move(rest));
        });
    }

    THttpGate FGate;
    THttpHandler FHandler;
    THttpQuick FQuick;
    asio::io_context FIo{1};
    tcp::acceptor FAcceptor;
    asio::steady_timer FPause;
    asio::steady_timer FSweep;
    std::atomic<bool> FSweeping{false}; // FSweep is armed; set by the I/O thread
    asio::executor_work_guard<asio::io_context::executor_type> FGuard;
    std::atomic<bool> FStopping{false};
    std::thread FThread;
    // Owned by the I/O thread.
    std::vector<TConnectionPtr> FConns;
    std::array<char, TMcpHttpTuning::ReadBytes> FReadBuffer{};
    // Last: joined before anything they use goes away.
    TWorkers FWorkers;
};

TMcpHttpServer::TMcpHttpServer(THttpGate AGate, THttpHandler AHandler, THttpQuick AQuick)
    : FImpl(std::make_unique<TImpl>(std::move(AGate), std::move(AHandler), std::move(AQuick))) {}

TMcpHttpServer::~TMcpHttpServer() = default;

bool TMcpHttpServer::Bind(const char* AIp, int APort) { return FImpl->Bind(AIp, APort); }
void TMcpHttpServer::Start() { FImpl->Start(); }
void TMcpHttpServer::Shutdown() { FImpl->Shutdown(); }
void TMcpHttpServer::Join() { FImpl->Join(); }
bool TMcpHttpServer::KeepingTimeLimits() const { return FImpl->Sweeping(); }

} // namespace tsr
