#include "u_stopsignal.h"

#include <QObject>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tsr {

namespace {

// The handler only writes a byte that the event loop reads: nothing else is safe in it.
int GStopPipe[2] = {-1, -1};

void StopSignalArrived(int) {
    const char b = 1;
    [[maybe_unused]] ssize_t w = ::write(GStopPipe[1], &b, 1);
}

} // namespace

void OnStopRequest(QObject* AContext, std::function<void()> AStop) {
    if (GStopPipe[0] >= 0 || ::pipe2(GStopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(GStopPipe[0], QSocketNotifier::Read, AContext);
    QObject::connect(notifier, &QSocketNotifier::activated, AContext, [stop = std::move(AStop)] {
        char b[16];
        while (::read(GStopPipe[0], b, sizeof b) > 0) {
        }
        stop();
    });
    struct sigaction sa {};
    sa.sa_handler = StopSignalArrived;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

} // namespace tsr
