// The Enter pressed a moment after text went into a tab: when the ring's voice input ends and
// when the summary note has typed its prompt. One Enter per tab: a second request for a tab
// whose Enter is still waiting starts the wait anew and still ends in one Enter (two would
// submit an empty line); a request for another tab gets that tab its own Enter. One timer
// ("FEnterTimer") runs for the earliest waiting Enter.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <vector>

class QTimer;

namespace tsr {

class TTerminalPanel;

class TDelayedEnter : public QObject {
public:
    TDelayedEnter(QObject* AParent, int ADelayMs);

    // ATerminal gets "\r" ADelayMs from now (nothing when it is gone by then).
    void Request(TTerminalPanel* ATerminal);
    // Drops every waiting Enter.
    void Stop();

private:
    struct TPending {
        QPointer<TTerminalPanel> Terminal;
        qint64 DueMs = 0;
    };
    void Fire();
    void Arm();

    int FDelayMs;
    QElapsedTimer FClock;
    QTimer* FTimer;
    std::vector<TPending> FPending;
};

} // namespace tsr
