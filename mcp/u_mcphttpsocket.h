// The two socket calls of the HTTP server that Asio does not make the way we need: a listening
// socket and accepted connections that no child process inherits (Asio opens them without
// close-on-exec, and a session's children must never hold our port). One file per system.
#pragma once

#include <cstdint>

namespace tsr {

using TNativeSocket = std::intptr_t;
constexpr TNativeSocket kNoSocket = -1;

enum class TAcceptResult { Accepted, Retry, None, OutOfDescriptors };

// A new IPv4 stream socket, not inherited; kNoSocket on failure.
TNativeSocket NewStreamSocketNoInherit();
// Takes one waiting connection from the non-blocking listening socket AListen, not inherited
// and non-blocking, into AOut.
TAcceptResult AcceptNoInherit(TNativeSocket AListen, TNativeSocket& AOut);
void CloseNativeSocket(TNativeSocket ASocket);

} // namespace tsr
