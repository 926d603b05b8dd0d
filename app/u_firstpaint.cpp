#include "u_firstpaint.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <memory>

namespace tsr {

namespace {

// Watches the native window for its first exposure. Qt paints and flushes a widget window
// while it handles the exposure, so the next turn of the event loop finds it on the screen.
class TExposeWatch : public QObject {
public:
    TExposeWatch(QWidget* AWindow, std::function<void()> AWork, int AFallbackMs)
        : QObject(AWindow), FWork(std::move(AWork)) {
        if (QWindow* w = AWindow->windowHandle())
            w->installEventFilter(this);
        QTimer::singleShot(AFallbackMs, this, [this] { Fire(); });
    }

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
        if (AEvent->type() == QEvent::Expose) {
            auto* w = static_cast<QWindow*>(AWatched);
            if (w->isExposed())
                // After this exposure is handled (and painted), not within it.
                QTimer::singleShot(0, this, [this] { Fire(); });
        }
        return false;
    }

private:
    void Fire() {
        if (!FWork)
            return;
        auto work = std::move(FWork);
        FWork = nullptr;
        deleteLater();
        work();
    }

    std::function<void()> FWork;
};

} // namespace

void AfterFirstPaint(QWidget* AWindow, std::function<void()> AWork, int AFallbackMs) {
    QWindow* w = AWindow->windowHandle();
    if (w && w->isExposed()) {
        QPointer<QWidget> window(AWindow);
        QTimer::singleShot(0, AWindow, [window, work = std::move(AWork)] {
            if (window)
                work();
        });
        return;
    }
    new TExposeWatch(AWindow, std::move(AWork), AFallbackMs);
}

} // namespace tsr
