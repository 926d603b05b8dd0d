#include "u_focuskeeper.h"

#include "u_maintuning.h"
#include "u_termpanel.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace tsr {

TFocusKeeper::TFocusKeeper(QWidget* AWindow, std::function<TTerminalPanel*()> AActive)
    : QObject(AWindow), FWindow(AWindow), FActive(std::move(AActive)) {
    setObjectName(QStringLiteral("FFocusKeeper"));
    FTimer = new QTimer(this);
    FTimer->setInterval(TMainTuning::FocusKeeperMs);
    connect(FTimer, &QTimer::timeout, this, [this] { Tick(); });
}

void TFocusKeeper::Pause() {
    ++FPause;
    FTimer->stop();
}

void TFocusKeeper::Resume() {
    if (FPause > 0)
        --FPause;
    if (FPause == 0 && !FStopped)
        FTimer->start();
}

void TFocusKeeper::Start() {
    if (FPause == 0 && !FStopped)
        FTimer->start();
}

void TFocusKeeper::Stop() {
    FStopped = true;
    FTimer->stop();
}

void TFocusKeeper::Tick() {
    if (FPause > 0 || FStopped)
        return;
    if (!FWindow->isActiveWindow() || QApplication::activePopupWidget() || QApplication::activeModalWidget())
        return;
    if (TTerminalPanel* t = FActive())
        t->EnsureFocus();
}

} // namespace tsr
