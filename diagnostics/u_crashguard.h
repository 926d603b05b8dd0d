// Last-resort logging: an exception nobody caught (std::terminate) and a fatal signal
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) still leave an entry in exceptions.log before
// the process dies the way it would have died anyway. It does not try to keep running.
#pragma once

namespace tsr {

// Installs the terminate handler and the fatal-signal handlers (on an alternate stack, so a
// stack overflow is reported too). Safe to call more than once.
void InstallCrashGuard();

} // namespace tsr
