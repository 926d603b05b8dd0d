#include "u_focuskeeper.h"

#include "u_maintuning.h"
#include "u_termpanel.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace tsr {

TFocusKeeper::TFocusKeeper(QWidget* AWindow, std::function<TTerminalPanel*()> AActive)
    : QObject(AWindow), FWindow(AWindow), FActive(std::move(AActive)) {
    setObjectName(QStringLiteral("FFocusKeeper"));
    FTimer = new QTimer(this);
    FTimer->setInterval(TMainTuning::FocusKeeperMs);
    connect(FTimer, &QTimer::timeout, this, [this] { Tick(); });
    AWindow->installEventFilter(this);
}

bool TFocusKeeper::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (AWatched == FWindow && AEvent->type() == QEvent::ActivationChange)
        Sync();
    return false;
}

void TFocusKeeper::Sync() {
    if (FStarted && FPause == 0 && !FStopped && FWindow->isActiveWindow()) {
        if (!FTimer->isActive())
            FTimer->start();
    } else {
        FTimer->stop();
    }
}

void TFocusKeeper::Pause() {
    ++FPause;
    Sync();
}

void TFocusKeeper::Resume() {
    if (FPause > 0)
        --FPause;
    Sync();
}

void TFocusKeeper::Start() {
    FStarted = true;
    Sync();
}

void TFocusKeeper::Stop() {
    FStopped = true;
    Sync();
}

void TFocusKeeper::Tick() {
    if (FPause > 0 || FStopped)
        return;
    if (!FWindow->isActiveWindow() || QApplication::activePopupWidget() || QApplication::activeModalWidget())
        return;
    if (FUserPlaced && FUserPlaced())
        return;
    if (TTerminalPanel* t = FActive())
        t->EnsureFocus();
}

} // namespace tsr
