// Dies in the way its argument names, with the crash guard installed, so the tests can see
// what reaches exceptions.log from a process that really crashed.
#include "u_crashguard.h"

#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {
struct TProbeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
volatile int* GNull = nullptr;

// Recurses until the stack runs out; the frame is big and used after the call, so the
// compiler can neither drop nor flatten the recursion.
int Overflow(int ADepth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(ADepth);
    return Overflow(ADepth + 1) + frame[0];
}
} // namespace

int main(int argc, char** argv) {
    tsr::InstallCrashGuard();
    const char* how = argc > 1 ? argv[1] : "";
    if (std::strcmp(how, "throw") == 0)
        throw TProbeError("nobody caught me");
    if (std::strcmp(how, "segv") == 0)
        return *GNull;
    if (std::strcmp(how, "abort") == 0)
        std::abort();
    if (std::strcmp(how, "overflow") == 0)
        return Overflow(0);
    if (std::strcmp(how, "thread-overflow") == 0) {
        // A thread of the program's own, which takes its crash stack as every such thread does.
        std::thread t([] {
            tsr::EnsureThreadCrashStack();
            Overflow(0);
        });
        t.join();
    }
    return 0;
}
