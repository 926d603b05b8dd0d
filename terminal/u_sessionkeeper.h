// What a session and its keeper process agree on. The keeper (tessarine-keeper, one per
// session) is the parent and child subreaper of the session's child: everything the child
// starts stays below the keeper however it forks or detaches, and the keeper ends all of it
// when the session ends or when Tessarine goes away (its control socket reaches end of file,
// which a SIGKILL of Tessarine causes too). It knows nothing of terminals.
#pragma once

#include <string>

namespace tsr {

// The keeper's file name; it is looked for next to the running program.
extern const char* const kSessionKeeperFileName;

// Descriptors the keeper is started with. The control socket carries the child's pid and
// later its wait status (each a 32-bit int) to Tessarine; Tessarine never writes to it, it
// only closes it. The error pipe carries an errno when the child cannot be started.
constexpr int kKeeperControlFd = 3;
constexpr int kKeeperErrorFd = 4;
// The keeper's arguments: the terminal's device, the working folder ("" = keep), the program
// file, then the child's argv from its argv[0] on.
constexpr int kKeeperFirstChildArg = 4;

// The keeper program to start: next to the running program, else the one of this build.
// "" when neither exists.
std::string SessionKeeperPath();

// Closes every descriptor from AFirst up. Only system calls, no allocation: it runs between
// fork and exec.
void CloseDescriptorsFrom(int AFirst) noexcept;

} // namespace tsr
