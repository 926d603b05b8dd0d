/*
 * Installs a terminate handler that writes one exceptions.log entry for an uncaught exception, or
 * a plain crash entry when none is active, and then aborts. The ClaimReport flag is shared with
 * the signal side, so only the first fault writes an entry.
 */
#include "u_crashguard.h"

#include "u_crashguard_os.h"
#include "u_errorlog.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>

namespace tsr {

namespace {

constexpr const char* kTerminateContext = "std::terminate";

std::atomic<bool> GInstalled{false};
std::atomic<bool> GInCrash{false};

void OnTerminate() {
    if (crashguard::ClaimReport()) {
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

} // namespace

// exchange returns the previous value, so only the first caller sees false and gets true; every
// later caller gets false.
bool crashguard::ClaimReport() { return !GInCrash.exchange(true); }

void InstallCrashGuard() {
    // Runs before the installed check because the crash stack belongs to each calling thread, not
    // to the process.
    EnsureThreadCrashStack();
    if (GInstalled.exchange(true))
        return;
    std::set_terminate(OnTerminate);
    crashguard::InstallFatalSignalHandlers();
}

} // namespace tsr
