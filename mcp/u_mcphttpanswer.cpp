// The HTTP server's requests: the head checked at the gate, the body framed, the answer made
// on the I/O thread or a worker and written back.
#include "u_mcphttpserverimpl.h"

#include "u_text.h"

#include <boost/asio/post.hpp>

namespace tsr {

namespace asio = boost::asio;

// Readies a kept-alive connection for its next request, called only once the last answer is fully
// written, so Writing is already clear when Advance runs. Served counts answered requests, and
// Answer reads it to enforce the keep-alive limit. The idle limit replaces the write limit that
// Send set.
void TMcpHttpServer::TImpl::NextRequest(const TMcpConnectionPtr& AConn) {
    TMcpConnection& c = *AConn;
    if (FStopping)
        return Close(AConn);
    ++c.Served;
    c.Reader.Reset();
    c.Started = false;
    c.LastActive = TClock::now();
    SetDeadline(AConn, c.LastActive + std::chrono::seconds(TMcpHttpTuning::KeepAliveSeconds));
    Advance(AConn); // a request sent behind the last one may be here already
}

// Keeps the connection only if the caller allows it, the client still sends, the server is not
// stopping and the client asked for keep-alive. Otherwise, after the write, it closes at once when
// the client is gone or the server stops; if not, it shuts the sending side and drains under the
// linger limit.
void TMcpHttpServer::TImpl::Refuse(const TMcpConnectionPtr& AConn, const THttpResponse& AResponse, bool AClose) {
    TMcpConnection& c = *AConn;
    const THttpRequest& r = c.Reader.Request();
    const bool keep = !AClose && !c.PeerDone && !FStopping && ClientKeepsAlive(r);
    // On every path that is not kept, In is never parsed again, so its bytes are let go now.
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

// Loops only while the I/O thread owns the connection: not draining, no write in flight, not in a
// worker. Each pass feeds the buffered bytes to the reader and erases what Feed reports as
// consumed. Only the admitted head loops again, so the body is parsed from the same buffer.
void TMcpHttpServer::TImpl::Advance(const TMcpConnectionPtr& AConn) {
    TMcpConnection& c = *AConn;
    while (c.Open && !c.Draining && !c.Writing && !c.InWorker) {
        if (!c.Started) {
            if (c.In.empty()) {
                if (c.PeerDone)
                    return Close(AConn);
                return WaitForBytes(AConn);
            }
            c.Started = true;
            // The request limit starts at the request's first byte; until then the idle or
            // first-request limit set earlier applies.
            SetDeadline(AConn, TClock::now() + milliseconds(TMcpHttpTuning::RequestMs));
        }
        c.In.erase(0, c.Reader.Feed(c.In));
        switch (c.Reader.State()) {
        case THttpRequestReader::TState::More:
            // The client has stopped sending and the request is still incomplete, so it can never
            // be answered.
            if (c.PeerDone)
                return Close(AConn);
            return WaitForBytes(AConn);
        case THttpRequestReader::TState::Refused: {
            const int status = c.Reader.RefusalStatus();
            // Any other refusal status goes out with the text "Bad Request".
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
                // Refusals count only until some request has passed the gate. With a limit of 3,
                // the first two refusals leave more true (1 < 3, 2 < 3) and the third makes it
                // false (3 < 3 fails), so that answer closes the connection.
                const bool more = c.Admitted || ++c.Refusals < TMcpHttpTuning::MaxRefusalsUnadmitted;
                return Refuse(AConn, *refusal, HasBody(r) || !more);
            }
            c.Admitted = true;
            // False means Frame has already refused, or has sent 100 Continue, whose completion
            // calls Advance again.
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

bool TMcpHttpServer::TImpl::Frame(const TMcpConnectionPtr& AConn) {
    TMcpConnection& c = *AConn;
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

// Only bodies up to QuickBodyBytes are offered to FQuick, and only if FQuick is set.
void TMcpHttpServer::TImpl::Dispatch(const TMcpConnectionPtr& AConn) {
    // An answer that waits for nothing is written from here: handing it to a worker and
    // back costs two thread wake-ups, more than the answer itself.
    const THttpRequest& request = AConn->Reader.Request();
    if (FQuick && request.Body.size() <= TMcpHttpTuning::QuickBodyBytes && FQuick(request))
        return ServeHere(AConn);
    // Set before Enqueue, because the worker may start before this returns. From then on the I/O
    // thread and the sweep leave the connection alone.
    AConn->InWorker = true;
    FWorkers.Enqueue([this, AConn] { Serve(AConn); });
}

// Runs on the I/O thread or on a worker. Exceptions from the handler become a 500 response. The
// k-th request on a connection sees Served = k - 1, so with KeepAliveRequests 100 the 100th
// request fails 99 + 1 < 100 and closes the connection.
std::string TMcpHttpServer::TImpl::Answer(TMcpConnection& AConn, bool& AKeep) {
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

// A failed write closes the connection. A fully written answer goes on at once; otherwise Send
// writes the rest and then goes on.
void TMcpHttpServer::TImpl::Finish(const TMcpConnectionPtr& AConn, bool AKeep, bool AFailed, std::string ARest) {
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

void TMcpHttpServer::TImpl::ServeHere(const TMcpConnectionPtr& AConn) {
    bool keep = false;
    std::string text = Answer(*AConn, keep);
    NoDelayBeforeWriting(*AConn);
    boost::system::error_code ec;
    const size_t sent = AConn->Sock.write_some(asio::buffer(text), ec);
    // would_block and try_again only mean the socket took nothing now; sent is then 0 and Finish
    // sends the whole text.
    const bool failed = ec && ec != asio::error::would_block && ec != asio::error::try_again;
    text.erase(0, sent);
    Finish(AConn, keep, failed, std::move(text));
}

void TMcpHttpServer::TImpl::Serve(const TMcpConnectionPtr& AConn) {
    TMcpConnection& c = *AConn;
    bool keep = false;
    std::string text = Answer(c, keep);
    NoDelayBeforeWriting(c);
    boost::system::error_code ec;
    const size_t sent = c.Sock.write_some(asio::buffer(text), ec);
    const bool failed = ec && ec != asio::error::would_block && ec != asio::error::try_again;
    text.erase(0, sent);
    // The outcome is moved to the I/O thread, which clears InWorker there before Finish, so
    // ownership returns on the thread that owns FConns.
    asio::post(FIo, [this, AConn, keep, failed, rest = std::move(text)]() mutable {
        AConn->InWorker = false;
        Finish(AConn, keep, failed, std::move(rest));
    });
}

} // namespace tsr
