/*
 * Polls the predicate, letting Qt handle events for up to 20 ms and then sleeping 5 ms each round,
 * until it holds (true) or AMs have passed (false).
 */
#include "u_guitestenv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

namespace tsr::test {

bool WaitUntil(const std::function<bool()>& APredicate, int AMs) {
    QElapsedTimer t;
    t.start();
    while (!APredicate()) {
        if (t.elapsed() > AMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

} // namespace tsr::test
