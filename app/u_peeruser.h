// Who is at the other end of a local socket: the single-instance exchange only ever talks to
// a process of the same user, whatever the socket file's rights say.
#pragma once

#include <cstdint>

namespace tsr {

// True when the process at the other end of the connected local socket ASocket runs as this
// process's user; false for anybody else or when the system cannot tell.
bool PeerIsThisUser(intptr_t ASocket);

} // namespace tsr
