// The HTTP server's connections: accepting, reading, writing, closing and the time limits.
#include "u_mcphttpserverimpl.h"
#include "u_mcphttpsocket.h"

#include "u_crashguard.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>

namespace tsr {

namespace asio = boost::asio;

TMcpHttpServer::TImpl::~TImpl() {
    Shutdown();
    Join();
}

bool TMcpHttpServer::TImpl::Bind(const char* AIp, int APort) {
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

void TMcpHttpServer::TImpl::Start() {
    WaitAccept();
    FThread = std::thread([this] {
        EnsureThreadCrashStack();
        FIo.run();
    });
}

void TMcpHttpServer::TImpl::Shutdown() {
    if (FStopping.exchange(true))
        return;
    asio::post(FIo, [this] {
        boost::system::error_code ignored;
        FAcceptor.close(ignored);
        FPause.cancel();
        // Connections being answered close once their answer is out.
        for (auto c : std::vector<TMcpConnectionPtr>(FConns))
            if (!c->InWorker && !c->Writing)
                Close(c);
        if (FConns.empty())
            FSweep.cancel();
    });
}

void TMcpHttpServer::TImpl::Join() {
    // Requests already taken are answered; their answers are written by the I/O thread,
    // which runs until the last of them is out.
    FWorkers.Shutdown();
    FGuard.reset();
    if (FThread.joinable())
        FThread.join();
    boost::system::error_code ignored;
    FAcceptor.close(ignored); // never started
}

void TMcpHttpServer::TImpl::WaitAccept() {
    FAcceptor.async_wait(tcp::acceptor::wait_read, [this](const boost::system::error_code& AError) {
        if (AError || FStopping)
            return;
        Accept();
    });
}

void TMcpHttpServer::TImpl::Accept() {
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
        auto c = std::make_shared<TMcpConnection>(FIo);
        boost::system::error_code ec;
        c->Sock.assign(tcp::v4(), fd, ec);
        if (ec) {
            CloseNativeSocket(fd);
            continue;
        }
        c->Sock.non_blocking(true, ec);
        c->LastActive = TClock::now();
        FConns.push_back(c);
        if (!FSweeping)
            Sweep();
        SetDeadline(c, c->LastActive + milliseconds(TMcpHttpTuning::FirstRequestMs));
        Advance(c);
    }
    WaitAccept();
}

bool TMcpHttpServer::TImpl::CloseQuietest() {
    TMcpConnectionPtr victim;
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

void TMcpHttpServer::TImpl::Close(const TMcpConnectionPtr& AConn) {
    if (!AConn->Open)
        return;
    AConn->Open = false;
    boost::system::error_code ignored;
    // Nothing else holds the descriptor (it is not inherited), so closing it ends the
    // connection; a connection flood is cheaper to shed without a shutdown call each.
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

void TMcpHttpServer::TImpl::Sweep() {
    FSweeping = true;
    FSweep.expires_after(milliseconds(TMcpHttpTuning::SweepMs));
    FSweep.async_wait([this](const boost::system::error_code& AError) {
        FSweeping = false;
        if (AError)
            return;
        // Idle too long, a request that takes too long to arrive, or an answer the client
        // does not read. A request in a worker has no limit: a tool call may take a minute.
        const auto now = TClock::now();
        for (auto c : std::vector<TMcpConnectionPtr>(FConns))
            if (!c->InWorker && now >= c->Deadline)
                Close(c);
        if (!FConns.empty())
            Sweep();
    });
}

void TMcpHttpServer::TImpl::WaitForBytes(const TMcpConnectionPtr& AConn) {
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

void TMcpHttpServer::TImpl::Receive(const TMcpConnectionPtr& AConn) {
    TMcpConnection& c = *AConn;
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

void TMcpHttpServer::TImpl::NoDelayBeforeWriting(TMcpConnection& AConn) {
    if (AConn.NoDelay)
        return;
    AConn.NoDelay = true;
    boost::system::error_code ignored;
    AConn.Sock.set_option(tcp::no_delay(true), ignored);
}

void TMcpHttpServer::TImpl::Send(const TMcpConnectionPtr& AConn, std::string AText, std::function<void()> AThen) {
    AConn->Writing = true;
    NoDelayBeforeWriting(*AConn);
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

TMcpHttpServer::TMcpHttpServer(THttpGate AGate, THttpHandler AHandler, THttpQuick AQuick)
    : FImpl(std::make_unique<TImpl>(std::move(AGate), std::move(AHandler), std::move(AQuick))) {}

TMcpHttpServer::~TMcpHttpServer() = default;

bool TMcpHttpServer::Bind(const char* AIp, int APort) { return FImpl->Bind(AIp, APort); }
void TMcpHttpServer::Start() { FImpl->Start(); }
void TMcpHttpServer::Shutdown() { FImpl->Shutdown(); }
void TMcpHttpServer::Join() { FImpl->Join(); }
bool TMcpHttpServer::KeepingTimeLimits() const { return FImpl->Sweeping(); }

} // namespace tsr
