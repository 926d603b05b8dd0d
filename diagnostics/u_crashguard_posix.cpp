// The crash guard's signal side on POSIX: sigaction handlers that run on a per-thread
// alternate stack.
#include "u_crashguard.h"

#include "u_crashguard_os.h"
#include "u_errorlog.h"

#include <csignal>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace tsr {

namespace {

struct TCrashStackTuning {
    // The handler takes a stack trace with symbol names and lines and writes a file: far more
    // than the C library's minimal signal stack. The pages are reserved, not touched, so an
    // idle thread costs address space only.
    static constexpr size_t StackBytes = 256 * 1024;
};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr const char* kSignalContext = "Fatal signal";

void OnFatalSignal(int ASignal) {
    // Not async-signal-safe, knowingly: the process is lost anyway and a report with a stack
    // is worth the risk of a second fault, which the default action then handles.
    if (crashguard::ClaimReport()) {
        const char* name = sigabbrev_np(ASignal);
        const std::string cls = std::string("SIG") + (name ? name : "?");
        const char* text = sigdescr_np(ASignal);
        LogCrash(cls, text ? text : "fatal signal", kSignalContext);
    }
    std::signal(ASignal, SIG_DFL);
    ::raise(ASignal);
}

// The alternate stack this thread installed; switched off and unmapped when the thread ends.
class TThreadCrashStack {
public:
    TThreadCrashStack() {
        void* mem = ::mmap(nullptr, TCrashStackTuning::StackBytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (mem == MAP_FAILED)
            return;
        stack_t ss{};
        ss.ss_sp = mem;
        ss.ss_size = TCrashStackTuning::StackBytes;
        if (::sigaltstack(&ss, nullptr) != 0) {
            ::munmap(mem, TCrashStackTuning::StackBytes);
            return;
        }
        FMemory = mem;
    }
    ~TThreadCrashStack() {
        if (!FMemory)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(FMemory, TCrashStackTuning::StackBytes);
    }
    TThreadCrashStack(const TThreadCrashStack&) = delete;
    TThreadCrashStack& operator=(const TThreadCrashStack&) = delete;

private:
    void* FMemory = nullptr;
};

} // namespace

void EnsureThreadCrashStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return; // somebody (a library, or this thread before) gave it one already
    thread_local TThreadCrashStack stack;
}

void crashguard::InstallFatalSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (int s : kFatalSignals)
        ::sigaction(s, &sa, nullptr);
}

} // namespace tsr
