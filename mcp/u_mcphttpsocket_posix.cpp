#include "u_mcphttpsocket.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tsr {

TNativeSocket NewStreamSocketNoInherit() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s < 0 ? kNoSocket : s;
}

TAcceptResult AcceptNoInherit(TNativeSocket AListen, TNativeSocket& AOut) {
    // accept4 gives close-on-exec atomically: a session started on another thread at this
    // moment cannot inherit the connection.
    const int s = ::accept4(static_cast<int>(AListen), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s >= 0) {
        AOut = s;
        return TAcceptResult::Accepted;
    }
    switch (errno) {
    case EINTR:
    case ECONNABORTED:
        return TAcceptResult::Retry;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return TAcceptResult::OutOfDescriptors;
    default:
        return TAcceptResult::None;
    }
}

void CloseNativeSocket(TNativeSocket ASocket) { ::close(static_cast<int>(ASocket)); }

} // namespace tsr
