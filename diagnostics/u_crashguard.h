// Last-resort logging: an exception nobody caught (std::terminate) and a fatal signal
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) still leave an entry in exceptions.log before
// the process dies the way it would have died anyway. It does not try to keep running.
#pragma once

namespace tsr {

// Installs the terminate handler and the fatal-signal handlers, and gives the calling thread
// its crash stack. Safe to call more than once.
void InstallCrashGuard();

// Gives the calling thread a stack of its own for the fatal-signal handler, so a stack
// overflow on this thread is reported too: the handler cannot run on the stack that has just
// run out. Every thread the program starts calls this first; the stack is released when the
// thread ends. Cheap and harmless when the thread already has one.
void EnsureThreadCrashStack();

} // namespace tsr
