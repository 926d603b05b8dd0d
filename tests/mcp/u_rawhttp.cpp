#include "u_rawhttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tsr::test {

namespace {

// Fills in the port in network byte order, keeping only its low 16 bits.
sockaddr_in Address(const char* AIp, int APort) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(APort));
    ::inet_pton(AF_INET, AIp, &a.sin_addr);
    return a;
}

std::string Lower(std::string AText) {
    for (auto& c : AText)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return AText;
}

} // namespace

TRawConnection::TRawConnection(int APort) : FPort(APort) {
    FSock = ::socket(AF_INET, SOCK_STREAM, 0);
    // A server that never answers fails the test instead of hanging it.
    timeval limit{20, 0};
    ::setsockopt(FSock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    const sockaddr_in a = Address("127.0.0.1", APort);
    if (::connect(FSock, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(FSock);
        throw std::runtime_error("cannot connect to port " + std::to_string(APort));
    }
}

TRawConnection::~TRawConnection() { ::close(FSock); }

void TRawConnection::Send(const std::string& ATemplate) {
    std::string bytes = ATemplate;
    const std::string hole = kPortHole;
    for (size_t at = bytes.find(hole); at != std::string::npos; at = bytes.find(hole, at))
        bytes.replace(at, hole.size(), std::to_string(FPort));
    const std::string& ABytes = bytes;
    size_t done = 0;
    while (done < ABytes.size()) {
        // MSG_NOSIGNAL makes a peer that has closed show up as a failed send instead of a SIGPIPE
        // ending the test process; the loop is needed because send may write only part of the
        // bytes.
        const ssize_t n = ::send(FSock, ABytes.data() + done, ABytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("send failed");
        done += static_cast<size_t>(n);
    }
}

// Returns false at end of stream, on a socket error, or when the 20-second receive limit runs out.
bool TRawConnection::Fill() {
    char buf[4096];
    const ssize_t n = ::recv(FSock, buf, sizeof(buf), 0);
    if (n <= 0)
        return false;
    FPending.append(buf, static_cast<size_t>(n));
    return true;
}

// This only reads when nothing is buffered, so unread reply bytes count as an open connection, and
// any bytes it reads stay in FPending.
bool TRawConnection::ServerClosed() { return FPending.empty() && !Fill(); }

THttpReply TRawConnection::ReadReply(bool AToHead) {
    size_t headEnd;
    while ((headEnd = FPending.find("\r\n\r\n")) == std::string::npos)
        if (!Fill())
            throw std::runtime_error("connection ended before a reply: " + FPending);
    const std::string head = FPending.substr(0, headEnd);
    FPending.erase(0, headEnd + 4);

    THttpReply reply;
    size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    // Takes the three characters after the first space, so "HTTP/1.1 202 Accepted" gives 202.
    reply.Status = std::stoi(statusLine.substr(statusLine.find(' ') + 1, 3));
    // Lines without a colon are skipped, spaces before the value are trimmed, and a repeated
    // header name keeps its last value.
    while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos
                                                                                 : lineEnd - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ')
            ++v;
        reply.Headers[Lower(line.substr(0, colon))] = line.substr(v);
    }
    const auto length = reply.Headers.find("content-length");
    // An interim answer (100 Continue) has no body; the real one follows.
    if (AToHead || reply.Status < 200) {
    } else if (length != reply.Headers.end()) {
        const size_t want = std::stoul(length->second);
        while (FPending.size() < want)
            if (!Fill())
                throw std::runtime_error("connection ended inside a body");
        reply.Body = FPending.substr(0, want);
        FPending.erase(0, want);
    } else {
        // With no Content-Length the body runs until the server closes or the receive limit runs
        // out.
        while (Fill()) {
        }
        reply.Body.swap(FPending);
    }
    return reply;
}

std::string HttpRequest(const std::string& AVerb, const std::string& APath,
                        const std::string& AAuthorization, const std::string& ABody,
                        bool AKeepAlive, const std::string& AExtraHeaders) {
    std::string r = AVerb + " " + APath + " HTTP/1.1\r\nHost: 127.0.0.1:" + kPortHole + "\r\n" +
                    AExtraHeaders;
    if (!AAuthorization.empty())
        r += "Authorization: " + AAuthorization + "\r\n";
    if (!AKeepAlive)
        r += "Connection: close\r\n";
    // As real clients do: verbs that carry a body always say how long it is.
    if (!ABody.empty() || Lower(AVerb) == "post" || Lower(AVerb) == "put" || Lower(AVerb) == "patch")
        r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(ABody.size()) +
             "\r\n";
    return r + "\r\n" + ABody;
}

THttpReply RawHttp(int APort, const std::string& ARequest) {
    TRawConnection c(APort);
    c.Send(ARequest);
    // Only an exact, upper-case "HEAD " prefix means no body is read.
    return c.ReadReply(ARequest.compare(0, 5, "HEAD ") == 0);
}

int ListenOn(const char* AIp, int APort) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // SO_REUSEADDR allows binding a port still held in TIME_WAIT; the backlog is 4.
    int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    const sockaddr_in a = Address(AIp, APort);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0 || ::listen(s, 4) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

void CloseSocket(int ASock) { ::close(ASock); }

bool Connects(const char* AIp, int APort) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = Address(AIp, APort);
    // The socket is closed at once: a true result shows only that something accepted the
    // connection on that address.
    const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
    ::close(s);
    return ok;
}

} // namespace tsr::test
