// The HTTP server's sockets and threads on POSIX: one front thread polls the listening socket
// and every connection that is not being answered; workers answer whole requests.
#include "u_mcphttp.h"

#include "u_crashguard.h"
#include "u_text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tsr {

namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Worker threads started on demand: a request gets a new thread unless one is idle, so a long
// tool call never keeps a later request waiting. Threads stay for reuse until the server stops;
// at most ACap exist.
class TWorkers {
public:
    explicit TWorkers(size_t ACap) : FCap(ACap) {}
    ~TWorkers() { Shutdown(); }

    void Enqueue(std::function<void()> AJob) {
        std::lock_guard<std::mutex> g(FLock);
        FJobs.push_back(std::move(AJob));
        if (FJobs.size() > FIdle && FThreads.size() < FCap) {
            try {
                FThreads.emplace_back([this] { Work(); });
                return;
            } catch (const std::system_error&) {
                // Out of threads: the request waits for a running one to come free.
            }
        }
        FWake.notify_one();
    }

    // Runs what is queued, then joins every thread.
    void Shutdown() {
        {
            std::lock_guard<std::mutex> g(FLock);
            FStopping = true;
        }
        FWake.notify_all();
        for (auto& t : FThreads)
            if (t.joinable())
                t.join();
    }

private:
    void Work() {
        EnsureThreadCrashStack();
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> g(FLock);
                ++FIdle;
                FWake.wait(g, [this] { return !FJobs.empty() || FStopping; });
                --FIdle;
                if (FJobs.empty())
                    return;
                job = std::move(FJobs.front());
                FJobs.pop_front();
            }
            job();
        }
    }

    const size_t FCap;
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FJobs;
    std::vector<std::thread> FThreads;
    size_t FIdle = 0;
    bool FStopping = false;
};

enum class TBodyKind { None, Length, Chunked };

// One client connection and the request it is sending.
struct TConnection {
    int Sock = -1;
    std::string Buffer; // received, not yet taken by a request
    TClock::time_point LastActive;
    TClock::time_point Deadline;
    size_t Served = 0;
    bool PeerDone = false; // the client will send nothing more
    bool InWorker = false; // a worker answers it; the front thread lets it be
    // Answered and shut for writing; what the client still sends is read and dropped until it
    // closes its side, so its own close does not reset the answer away before it is read.
    bool Draining = false;
    size_t Drained = 0;
    // The request in progress.
    bool Started = false;
    bool HeadDone = false;
    size_t HeadBytes = 0;
    THttpRequest Request;
    TBodyKind Body = TBodyKind::None;
    size_t BodyLength = 0;
    TChunkedBody Chunked;

    void NextRequest() {
        Started = HeadDone = false;
        HeadBytes = BodyLength = 0;
        Request = THttpRequest();
        Body = TBodyKind::None;
        Chunked = TChunkedBody();
        Deadline = TClock::now() + std::chrono::seconds(TMcpHttpTuning::KeepAliveSeconds);
    }
    void Close() {
        if (Sock >= 0) {
            ::shutdown(Sock, SHUT_RDWR);
            ::close(Sock);
            Sock = -1;
        }
    }
};
using TConnectionPtr = std::shared_ptr<TConnection>;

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

bool ClientKeepsAlive(const THttpRequest& ARequest) {
    const std::string* connection = ARequest.Header("Connection");
    if (HasToken(connection, "close"))
        return false;
    return ARequest.MinorVersion >= 1 || HasToken(connection, "keep-alive");
}

bool HasBody(const THttpRequest& ARequest) {
    if (ARequest.Header("Transfer-Encoding"))
        return true;
    const std::string* length = ARequest.Header("Content-Length");
    return length && *length != "0";
}

// Writes without waiting: for the short answers of the front thread to a socket that has
// nothing else queued. False when not all of it went out.
bool SendNow(int ASock, const std::string& AText) {
    size_t done = 0;
    while (done < AText.size()) {
        const ssize_t n = ::send(ASock, AText.data() + done, AText.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes all of AText, waiting as long as the client reads, up to the write time limit.
bool SendAll(int ASock, const std::string& AText) {
    const auto deadline = TClock::now() + milliseconds(TMcpHttpTuning::WriteTimeoutMs);
    size_t done = 0;
    while (done < AText.size()) {
        // MSG_NOSIGNAL: a client that hung up must not raise SIGPIPE in the whole program.
        const ssize_t n = ::send(ASock, AText.data() + done, AText.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        const auto left =
            std::chrono::duration_cast<milliseconds>(deadline - TClock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{ASock, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

} // namespace

class TMcpHttpServer::TImpl {
public:
    TImpl(THttpGate AGate, THttpHandler AHandler)
        : FGate(std::move(AGate)), FHandler(std::move(AHandler)),
          FWorkers(TMcpHttpTuning::MaxWorkerThreads) {
        if (::pipe2(FWakePipe, O_NONBLOCK | O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    ~TImpl() {
        Shutdown();
        Join();
        ::close(FWakePipe[0]);
        ::close(FWakePipe[1]);
    }

    bool Bind(const char* AIp, int APort) {
        // Non-blocking and closed on exec: no process a session starts may hold our port.
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0)
            return false;
        // SO_REUSEADDR lets a closed tab's port be bound again while its old connections
        // linger. Never SO_REUSEPORT: the port scan relies on a taken port failing to bind.
        int yes = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(APort));
        if (::inet_pton(AF_INET, AIp, &a.sin_addr) != 1 ||
            ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0 ||
            ::listen(s, SOMAXCONN) != 0) {
            ::close(s);
            return false;
        }
        FListen = s;
        return true;
    }

    void Start() {
        FFront = std::thread([this] {
            EnsureThreadCrashStack();
            Run();
        });
    }

    void Shutdown() {
        FStopping = true;
        Wake();
    }

    void Join() {
        if (FFront.joinable())
            FFront.join();
        if (FListen >= 0) { // never started
            ::close(FListen);
            FListen = -1;
        }
    }

private:
    void Wake() {
        const char b = 1;
        [[maybe_unused]] const ssize_t n = ::write(FWakePipe[1], &b, 1);
    }

    void Run() {
        std::vector<pollfd> fds;
        while (!FStopping) {
            TakeReturned();
            const auto now = TClock::now();
            auto wait = milliseconds(TMcpHttpTuning::FrontTickMs);
            fds.clear();
            fds.push_back({FWakePipe[0], POLLIN, 0});
            // Out of descriptors, the listening socket stays readable; look again next tick
            // instead of spinning on it.
            fds.push_back({FListen, static_cast<short>(now < FAcceptPausedUntil ? 0 : POLLIN), 0});
            for (const auto& c : FConns) {
                fds.push_back({c->Sock, static_cast<short>(c->PeerDone ? 0 : POLLIN), 0});
                wait = std::min(wait, std::chrono::duration_cast<milliseconds>(c->Deadline - now));
            }
            const int n = ::poll(fds.data(), fds.size(),
                                 static_cast<int>(std::max<long long>(wait.count(), 0)));
            if (n < 0 && errno != EINTR)
                break;
            if (FStopping)
                break;
            if (fds[0].revents) {
                char drain[64];
                while (::read(FWakePipe[0], drain, sizeof drain) > 0) {
                }
            }
            // The connections polled are the first ones of FConns; accepting appends.
            const size_t polled = fds.size() - 2;
            for (size_t i = 0; i < polled; ++i)
                if (fds[i + 2].revents && FConns[i]->Sock >= 0) {
                    Receive(*FConns[i]);
                    Advance(FConns[i]);
                }
            if (fds[1].revents)
                Accept();
            const auto later = TClock::now();
            for (auto& c : FConns)
                if (c->Sock >= 0 && !c->InWorker && c->Deadline <= later)
                    c->Close(); // idle too long, or a request that takes too long to arrive
            Forget();
        }
        ::close(FListen);
        FListen = -1;
        for (auto& c : FConns)
            c->Close();
        FConns.clear();
        // Requests already taken are answered; their connections then close.
        FWorkers.Shutdown();
        std::lock_guard<std::mutex> g(FReturnedLock);
        for (auto& c : FReturned)
            c->Close();
        FReturned.clear();
    }

    // Drops the connections that are closed or in a worker's hands.
    void Forget() {
        FConns.erase(std::remove_if(FConns.begin(), FConns.end(),
                                    [](const TConnectionPtr& c) { return c->Sock < 0 || c->InWorker; }),
                     FConns.end());
    }

    void TakeReturned() {
        std::vector<TConnectionPtr> back;
        {
            std::lock_guard<std::mutex> g(FReturnedLock);
            back.swap(FReturned);
        }
        for (auto& c : back) {
            c->InWorker = false;
            FConns.push_back(c);
            Advance(FConns.back()); // a request sent behind the last one may be here already
        }
        Forget();
    }

    void Accept() {
        for (;;) {
            const int s = ::accept4(FListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (s < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EMFILE || errno == ENFILE) {
                    if (CloseIdlest())
                        continue;
                    FAcceptPausedUntil = TClock::now() + milliseconds(TMcpHttpTuning::FrontTickMs);
                }
                return;
            }
            if (FConns.size() + FBusy >= TMcpHttpTuning::MaxConnections && !CloseIdlest()) {
                ::close(s);
                continue;
            }
            // The answer goes out as one write, but a client's next request should not wait
            // for a delayed acknowledgement either.
            int yes = 1;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
            auto c = std::make_shared<TConnection>();
            c->Sock = s;
            c->LastActive = TClock::now();
            c->Deadline = c->LastActive + milliseconds(TMcpHttpTuning::FirstRequestMs);
            FConns.push_back(std::move(c));
        }
    }

    // Makes room by closing the connection that has been quiet the longest; a client that has
    // just connected to send a request is the last to go.
    bool CloseIdlest() {
        TConnection* idlest = nullptr;
        for (auto& c : FConns)
            if (c->Sock >= 0 && !c->InWorker && (!idlest || c->LastActive < idlest->LastActive))
                idlest = c.get();
        if (!idlest)
            return false;
        idlest->Close();
        Forget();
        return true;
    }

    // How many more bytes this connection may buffer: one head while the head is incomplete,
    // then the declared body and one more head behind it.
    size_t Room(const TConnection& AConn) const {
        size_t cap = TMcpHttpTuning::MaxHeadBytes + 1;
        if (AConn.HeadDone) {
            cap = AConn.HeadBytes + TMcpHttpTuning::MaxHeadBytes;
            if (AConn.Body == TBodyKind::Length)
                cap += AConn.BodyLength;
            else if (AConn.Body == TBodyKind::Chunked)
                cap += TMcpHttpTuning::MaxBodyBytes + TMcpHttpTuning::MaxChunkOverheadBytes;
        }
        return cap > AConn.Buffer.size() ? cap - AConn.Buffer.size() : 0;
    }

    void Receive(TConnection& AConn) {
        char chunk[TMcpHttpTuning::ReadBytes];
        if (AConn.Draining) {
            for (;;) {
                const ssize_t n = ::recv(AConn.Sock, chunk, sizeof chunk, 0);
                if (n > 0 && (AConn.Drained += static_cast<size_t>(n)) <= TMcpHttpTuning::MaxLingerBytes)
                    continue;
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return;
                AConn.Close(); // the client has closed too, or will not stop sending
                return;
            }
        }
        for (size_t room = Room(AConn); room > 0; room = Room(AConn)) {
            const ssize_t n = ::recv(AConn.Sock, chunk, std::min(room, sizeof chunk), 0);
            if (n > 0) {
                AConn.Buffer.append(chunk, static_cast<size_t>(n));
                AConn.LastActive = TClock::now();
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // The client has finished sending (or failed); what it sent whole is still answered.
            AConn.PeerDone = true;
            return;
        }
    }

    // Answers from the front thread and either ends the connection or goes on with the next
    // request on it.
    void Refuse(TConnection& AConn, const THttpResponse& AResponse, bool AClose) {
        const bool keep = !AClose && !AConn.PeerDone && ClientKeepsAlive(AConn.Request);
        const bool sent = SendNow(AConn.Sock, ResponseText(AResponse, keep, AConn.Request.Method == "HEAD"));
        if (!sent || AConn.PeerDone) {
            AConn.Close();
            return;
        }
        if (!keep) {
            ::shutdown(AConn.Sock, SHUT_WR);
            AConn.Draining = true;
            AConn.Buffer.clear();
            AConn.Deadline = TClock::now() + milliseconds(TMcpHttpTuning::LingerMs);
            return;
        }
        AConn.Buffer.erase(0, AConn.HeadBytes);
        AConn.NextRequest();
        ++AConn.Served;
    }

    void Advance(const TConnectionPtr& AConn) {
        TConnection& c = *AConn;
        while (c.Sock >= 0 && !c.Draining) {
            if (!c.HeadDone) {
                if (c.Buffer.empty()) {
                    if (c.PeerDone)
                        c.Close();
                    return;
                }
                if (!c.Started) {
                    c.Started = true;
                    c.Deadline = TClock::now() + milliseconds(TMcpHttpTuning::RequestMs);
                }
                switch (ParseRequestHead(c.Buffer, c.Request, c.HeadBytes)) {
                case THeadParse::Incomplete:
                    if (c.PeerDone)
                        c.Close();
                    return;
                case THeadParse::TooLarge:
                    Refuse(c, PlainResponse(431, "Request Header Fields Too Large"), true);
                    return;
                case THeadParse::Bad:
                    Refuse(c, PlainResponse(400, "Bad Request"), true);
                    return;
                case THeadParse::Complete:
                    break;
                }
                c.HeadDone = true;
                // The gate sees the head before a byte of the body is taken in. A refused
                // request that carries a body ends the connection, so the body is never read.
                if (const auto refusal = FGate(c.Request)) {
                    Refuse(c, *refusal, HasBody(c.Request));
                    continue;
                }
                if (!Frame(c))
                    return;
            }
            const std::string_view wire = std::string_view(c.Buffer).substr(c.HeadBytes);
            size_t bodyBytes = 0;
            if (c.Body == TBodyKind::Length) {
                if (wire.size() < c.BodyLength) {
                    if (c.PeerDone)
                        c.Close();
                    return;
                }
                c.Request.Body.assign(wire.substr(0, c.BodyLength));
                bodyBytes = c.BodyLength;
            } else if (c.Body == TBodyKind::Chunked) {
                switch (c.Chunked.Feed(wire, c.Request.Body, TMcpHttpTuning::MaxBodyBytes)) {
                case TChunkedBody::TState::More:
                    if (c.PeerDone)
                        c.Close();
                    return;
                case TChunkedBody::TState::TooLarge:
                    Refuse(c, PlainResponse(413, "Payload Too Large"), true);
                    return;
                case TChunkedBody::TState::Bad:
                    Refuse(c, PlainResponse(400, "Bad Request"), true);
                    return;
                case TChunkedBody::TState::Done:
                    bodyBytes = c.Chunked.Consumed();
                    break;
                }
            }
            c.Buffer.erase(0, c.HeadBytes + bodyBytes);
            ++FBusy;
            c.InWorker = true;
            FWorkers.Enqueue([this, AConn] { Serve(AConn); });
            return; // the worker owns the connection until it hands it back
        }
    }

    // Works out how the admitted request's body is framed; false when it was refused.
    bool Frame(TConnection& AConn) {
        const THttpRequest& r = AConn.Request;
        const std::string* coding = r.Header("Transfer-Encoding");
        const std::string* length = r.Header("Content-Length");
        if (r.HeaderCount("Transfer-Encoding") > 1 || r.HeaderCount("Content-Length") > 1 ||
            (coding && length)) {
            Refuse(AConn, PlainResponse(400, "Bad Request"), true);
            return false;
        }
        if (coding) {
            if (!SameIgnoringCase(*coding, "chunked")) {
                Refuse(AConn, PlainResponse(501, "Not Implemented"), true);
                return false;
            }
            AConn.Body = TBodyKind::Chunked;
        } else if (length) {
            size_t n = 0;
            const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
            if (length->empty() || ec == std::errc::invalid_argument ||
                end != length->data() + length->size()) {
                Refuse(AConn, PlainResponse(400, "Bad Request"), true);
                return false;
            }
            if (ec == std::errc::result_out_of_range || n > TMcpHttpTuning::MaxBodyBytes) {
                Refuse(AConn, PlainResponse(413, "Payload Too Large"), true);
                return false;
            }
            AConn.Body = n > 0 ? TBodyKind::Length : TBodyKind::None;
            AConn.BodyLength = n;
        }
        // Bodies are taken as sent; a compressed one could grow a thousandfold past the cap.
        const std::string* encoding = r.Header("Content-Encoding");
        if (encoding && !SameIgnoringCase(*encoding, "identity")) {
            Refuse(AConn, PlainResponse(415, "Unsupported Media Type"), true);
            return false;
        }
        const std::string* expect = r.Header("Expect");
        if (AConn.Body != TBodyKind::None && expect && SameIgnoringCase(*expect, "100-continue") &&
            !SendNow(AConn.Sock, "HTTP/1.1 100 Continue\r\n\r\n")) {
            AConn.Close();
            return false;
        }
        return true;
    }

    // On a worker: answers one whole request, then hands the connection back to the front.
    void Serve(const TConnectionPtr& AConn) {
        TConnection& c = *AConn;
        THttpResponse response;
        try {
            FHandler(c.Request, response);
        } catch (const std::exception& e) {
            response = PlainResponse(500, e.what());
        } catch (...) {
            response = PlainResponse(500, "Internal server error");
        }
        ++c.Served;
        const bool keep = ClientKeepsAlive(c.Request) && !c.PeerDone && !FStopping &&
                          c.Served < TMcpHttpTuning::KeepAliveRequests;
        // A response that is ready still goes out while the server stops.
        const bool sent = SendAll(c.Sock, ResponseText(response, keep, c.Request.Method == "HEAD"));
        if (!sent || !keep) {
            c.Close();
        } else {
            c.NextRequest();
            std::lock_guard<std::mutex> g(FReturnedLock);
            FReturned.push_back(AConn);
        }
        --FBusy;
        Wake();
    }

    THttpGate FGate;
    THttpHandler FHandler;
    int FListen = -1;
    int FWakePipe[2] = {-1, -1};
    std::atomic<bool> FStopping{false};
    std::thread FFront;
    // Owned by the front thread: when it may accept again, and the connections it watches.
    TClock::time_point FAcceptPausedUntil;
    std::vector<TConnectionPtr> FConns;
    std::atomic<size_t> FBusy{0};
    std::mutex FReturnedLock;
    std::vector<TConnectionPtr> FReturned;
    // Last: joined before anything they use goes away.
    TWorkers FWorkers;
};

TMcpHttpServer::TMcpHttpServer(THttpGate AGate, THttpHandler AHandler)
    : FImpl(std::make_unique<TImpl>(std::move(AGate), std::move(AHandler))) {}

TMcpHttpServer::~TMcpHttpServer() = default;

bool TMcpHttpServer::Bind(const char* AIp, int APort) { return FImpl->Bind(AIp, APort); }
void TMcpHttpServer::Start() { FImpl->Start(); }
void TMcpHttpServer::Shutdown() { FImpl->Shutdown(); }
void TMcpHttpServer::Join() { FImpl->Join(); }

} // namespace tsr
