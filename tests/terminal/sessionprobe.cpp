// Runs one session with the command line it is given, as the program does, until SIGTERM;
// then it leaves main the ordinary way, so the session ends with its scope (the program's
// window closes on SIGTERM). Tests also kill it with SIGKILL to see what outlives a crash.
#include "u_conpty.h"

#include <csignal>
#include <cstdio>
#include <memory>

namespace {
volatile sig_atomic_t GStop = 0;
void OnTerm(int) { GStop = 1; }
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: sessionprobe COMMAND-LINE\n", stderr);
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = OnTerm;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    tsr::TManualUiQueue queue;
    const auto session = std::make_unique<tsr::TConPtySession>(queue, argv[1], "", 80, 24);
    while (!GStop)
        queue.PumpFor(50);
    return 0;
}
