// Dies in the way its argument names, with the crash guard installed, so the tests can see
// what reaches exceptions.log from a process that really crashed.
#include "u_crashguard.h"

#include <csignal>
#include <cstring>
#include <stdexcept>

namespace {
struct TProbeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
volatile int* GNull = nullptr;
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
    return 0;
}
