#include "u_uiqueue_qt.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace tsr {

void TQtUiQueue::Post(std::function<void()> AClosure) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return; // the program is shutting down: nobody is left to run it
    QMetaObject::invokeMethod(app, std::move(AClosure), Qt::QueuedConnection);
}

bool TQtUiQueue::IsUiThread() const {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

TUiQueue& AppUiQueue() {
    static TQtUiQueue queue;
    return queue;
}

} // namespace tsr
