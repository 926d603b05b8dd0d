// A deliberately plain HTTP/1.1 client on a socket, so tests control every byte of a request
// (verb case, missing headers, pipelining) and see every byte of the reply.
#pragma once

#include "u_json.h"

#include <map>
#include <string>

namespace tsr::test {

struct THttpReply {
    int Status = 0;
    std::map<std::string, std::string> Headers; // names in lower case
    std::string Body;
};

// One open connection to 127.0.0.1.
class TRawConnection {
public:
    explicit TRawConnection(int APort);
    ~TRawConnection();
    TRawConnection(const TRawConnection&) = delete;
    TRawConnection& operator=(const TRawConnection&) = delete;

    // Sends ABytes with every kPortHole replaced by the server's port.
    void Send(const std::string& ABytes);
    // Reads one reply (by Content-Length, or to the end when the server closes; a reply to
    // HEAD has no body); throws std::runtime_error when the connection ends first.
    THttpReply ReadReply(bool AToHead = false);
    // True when the server has closed the connection (reads end of stream).
    bool ServerClosed();

private:
    bool Fill();
    int FPort;
    int FSock = -1;
    std::string FPending;
};

// Stands for the server's port in a request text, so a request can be written before the
// connection it goes over (the Host header names the port).
constexpr const char* kPortHole = "{port}";

// The text of a request, with "Host: 127.0.0.1:" and kPortHole as real clients send it, and
// AExtraHeaders (complete lines) after it. AAuthorization empty means no Authorization header.
std::string HttpRequest(const std::string& AVerb, const std::string& APath,
                        const std::string& AAuthorization, const std::string& ABody,
                        bool AKeepAlive = false, const std::string& AExtraHeaders = "");

// One request on a fresh connection.
THttpReply RawHttp(int APort, const std::string& ARequest);

// Listens on AIp:APort like any other program would; returns the socket or -1 when the port
// cannot be bound.
int ListenOn(const char* AIp, int APort);
void CloseSocket(int ASock);
// Whether a connection to AIp:APort is accepted.
bool Connects(const char* AIp, int APort);

} // namespace tsr::test
