// The connection stream on POSIX sockets.
#include "u_mcphttp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tsr {

namespace {

constexpr size_t kReadBufferBytes = 16 * 1024;

void AddressOf(const sockaddr_storage& AAddr, std::string& AIp, int& APort) {
    char text[INET6_ADDRSTRLEN] = {};
    if (AAddr.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(AAddr);
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof(text));
        APort = ntohs(a.sin_port);
    } else if (AAddr.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(AAddr);
        ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof(text));
        APort = ntohs(a.sin6_port);
    }
    AIp = text;
}

} // namespace

TConnectionStream::TConnectionStream(socket_t ASock, std::function<bool()> AStopping,
                                     int AReadTimeoutMs, int AWriteTimeoutMs)
    : FSock(ASock), FStopping(std::move(AStopping)), FReadTimeoutMs(AReadTimeoutMs),
      FWriteTimeoutMs(AWriteTimeoutMs), FBuffer(kReadBufferBytes) {
    // The reply goes out as two writes (head, then body); without this, Nagle's algorithm
    // holds the body back until the client's delayed acknowledgement of the head, some 40 ms
    // on every request of a keep-alive connection.
    int yes = 1;
    ::setsockopt(FSock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
}

TConnectionStream::~TConnectionStream() {
    ::shutdown(FSock, SHUT_RDWR);
    ::close(FSock);
}

bool TConnectionStream::WaitReady(bool AForWrite, int AMs, bool AGiveUpOnStop) const {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(AMs);
    for (;;) {
        if (AGiveUpOnStop && FStopping())
            return false;
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left < 0)
            return false;
        pollfd p{FSock, static_cast<short>(AForWrite ? POLLOUT : POLLIN), 0};
        const int slice = static_cast<int>(std::min<long long>(left, TMcpHttpTuning::StopCheckMs));
        const int n = ::poll(&p, 1, slice);
        if (n > 0)
            // A hang-up or error counts as ready: the read or write that follows reports it.
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

bool TConnectionStream::WaitForRequest(int AMs) {
    if (FBufferPos < FBufferEnd)
        return true; // a pipelined request is already buffered
    if (!WaitReady(false, AMs, true))
        return false;
    // Readable may also mean the peer closed; peek so that a clean close ends the loop quietly.
    char probe;
    const ssize_t n = ::recv(FSock, &probe, 1, MSG_PEEK);
    return n > 0;
}

bool TConnectionStream::is_readable() const {
    return FBufferPos < FBufferEnd || WaitReady(false, FReadTimeoutMs, true);
}

bool TConnectionStream::is_writable() const { return WaitReady(true, FWriteTimeoutMs, false); }

ssize_t TConnectionStream::read(char* APtr, size_t ASize) {
    if (FBufferPos >= FBufferEnd) {
        if (!WaitReady(false, FReadTimeoutMs, true))
            return -1;
        ssize_t n;
        do {
            n = ::recv(FSock, FBuffer.data(), FBuffer.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            return n;
        FBufferPos = 0;
        FBufferEnd = static_cast<size_t>(n);
    }
    const size_t count = std::min(ASize, FBufferEnd - FBufferPos);
    std::copy_n(FBuffer.data() + FBufferPos, count, APtr);
    FBufferPos += count;
    if (FInVerb)
        NormaliseVerb(APtr, count);
    return static_cast<ssize_t>(count);
}

ssize_t TConnectionStream::write(const char* APtr, size_t ASize) {
    // A response that is ready still goes out while the server stops; only a peer that does
    // not read makes this wait, and then no longer than the write timeout.
    if (!WaitReady(true, FWriteTimeoutMs, false))
        return -1;
    ssize_t n;
    do {
        // MSG_NOSIGNAL: a client that hung up must not raise SIGPIPE in the whole program.
        n = ::send(FSock, APtr, ASize, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

void TConnectionStream::get_remote_ip_and_port(std::string& AIp, int& APort) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    APort = 0;
    if (::getpeername(FSock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        AddressOf(addr, AIp, APort);
}

void TConnectionStream::get_local_ip_and_port(std::string& AIp, int& APort) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    APort = 0;
    if (::getsockname(FSock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        AddressOf(addr, AIp, APort);
}

void CloseListeningSocket(socket_t ASock) {
    ::shutdown(ASock, SHUT_RDWR);
    ::close(ASock);
}

void KeepSocketFromChildren(socket_t ASock) { ::fcntl(ASock, F_SETFD, FD_CLOEXEC); }

} // namespace tsr
