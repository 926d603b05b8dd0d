#include "u_peeruser.h"

#include <sys/socket.h>
#include <unistd.h>

namespace tsr {

bool PeerIsThisUser(intptr_t ASocket) {
    if (ASocket < 0)
        return false;
    // The kernel's record of who connected (or listened), not anything the peer says.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(static_cast<int>(ASocket), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == ::geteuid();
}

} // namespace tsr
