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
    FTimer->setSingleShot(true);
    FTimer->setInterval(TMainTuning::FocusKeeperMs);
    connect(FTimer, &QTimer::timeout, this, [this] { Tick(); });
    // Where the keyboard goes is what may need mending; while it stays put, nothing runs.
    connect(qApp, &QApplication::focusChanged, this, [this] { Sync(); });
    AWindow->installEventFilter(this);
}

bool TFocusKeeper::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (AWatched == FWindow && AEvent->type() == QEvent::ActivationChange)
        Sync();
    return false;
}

bool TFocusKeeper::MayAct() const { return FStarted && FPause == 0 && !FStopped && FWindow->isActiveWindow(); }

void TFocusKeeper::Sync() {
    if (!MayAct())
        FTimer->stop();
    else if (!FTimer->isActive())
        FTimer->start(); // not restarted: a busy keyboard is looked at within the period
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
    if (FPause > 0 || FStopped || !FWindow->isActiveWindow())
        return;
    // A menu or dialog of the program's own that did not pause the keeper may close without
    // moving the focus: look again until it is gone.
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget()) {
        Sync();
        return;
    }
    if (FUserPlaced && FUserPlaced())
        return;
    if (TTerminalPanel* t = FActive())
        t->EnsureFocus();
}

} // namespace tsr
