#include "u_crashguard.h"

#include "u_errorlog.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <unistd.h>

namespace tsr {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr const char* kTerminateContext = "std::terminate";
constexpr const char* kSignalContext = "Fatal signal";

std::atomic<bool> GInstalled{false};
std::atomic<bool> GInCrash{false};

void OnTerminate() {
    if (!GInCrash.exchange(true)) {
        if (std::exception_ptr e = std::current_exception())
            LogException(e, kTerminateContext);
        else
            LogCrash("std::terminate", "terminate called without an active exception",
                     kTerminateContext);
    }
    // Let abort's own signal go straight to the default action: it is logged already.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

void OnFatalSignal(int ASignal) {
    // Not async-signal-safe, knowingly: the process is lost anyway and a report with a stack
    // is worth the risk of a second fault, which the default action then handles.
    if (!GInCrash.exchange(true)) {
        const char* name = sigabbrev_np(ASignal);
        const std::string cls = std::string("SIG") + (name ? name : "?");
        const char* text = sigdescr_np(ASignal);
        LogCrash(cls, text ? text : "fatal signal", kSignalContext);
    }
    std::signal(ASignal, SIG_DFL);
    ::raise(ASignal);
}

} // namespace

void InstallCrashGuard() {
    if (GInstalled.exchange(true))
        return;
    std::set_terminate(OnTerminate);

    static char altStack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    ::sigaltstack(&ss, nullptr);

    struct sigaction sa {};
    sa.sa_handler = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (int s : kFatalSignals)
        ::sigaction(s, &sa, nullptr);
}

} // namespace tsr
