#include "u_delayedenter.h"

#include "u_termpanel.h"

#include <QTimer>
#include <algorithm>

namespace tsr {

TDelayedEnter::TDelayedEnter(QObject* AParent, int ADelayMs) : QObject(AParent), FDelayMs(ADelayMs) {
    setObjectName(QStringLiteral("FEnter"));
    FClock.start();
    FTimer = new QTimer(this);
    FTimer->setObjectName(QStringLiteral("FEnterTimer"));
    FTimer->setSingleShot(true);
    // A coarse timer may fire a little early; the Enter would then wait for another round.
    FTimer->setTimerType(Qt::PreciseTimer);
    FTimer->setInterval(ADelayMs);
    connect(FTimer, &QTimer::timeout, this, [this] { Fire(); });
}

void TDelayedEnter::Request(TTerminalPanel* ATerminal) {
    if (!ATerminal)
        return;
    const qint64 due = FClock.elapsed() + FDelayMs;
    // The tab's waiting Enter moves to the end of the new wait: one Enter after both texts.
    FPending.erase(std::remove_if(FPending.begin(), FPending.end(),
                                  [&](const TPending& p) { return !p.Terminal || p.Terminal == ATerminal; }),
                   FPending.end());
    FPending.push_back({ATerminal, due});
    Arm();
}

void TDelayedEnter::Stop() {
    FTimer->stop();
    FPending.clear();
}

void TDelayedEnter::Fire() {
    const qint64 now = FClock.elapsed();
    // Requests come in order of their due times: the due ones are at the front.
    std::vector<QPointer<TTerminalPanel>> due;
    while (!FPending.empty() && FPending.front().DueMs <= now) {
        due.push_back(FPending.front().Terminal);
        FPending.erase(FPending.begin());
    }
    Arm();
    for (const QPointer<TTerminalPanel>& t : due)
        if (t)
            t->InsertText(QStringLiteral("\r"));
}

void TDelayedEnter::Arm() {
    if (FPending.empty()) {
        FTimer->stop();
        return;
    }
    const qint64 wait = std::max<qint64>(0, FPending.front().DueMs - FClock.elapsed());
    FTimer->start(static_cast<int>(wait));
}

} // namespace tsr
