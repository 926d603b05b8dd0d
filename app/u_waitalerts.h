// Desktop notifications for sessions that wait while nobody looks: when a tab that is not in
// front, or any tab while the window is not active, starts waiting for the user, one
// notification names the tab and what Claude asks; clicking it brings the window up on that
// tab. Freedesktop notifications over the session bus, a tray message where no notification
// server answers. It neither decides what "waiting" is (the tab does) nor switches tabs itself.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>

class QSystemTrayIcon;
class QWidget;

namespace tsr {

class ISessionLookup;
class TTerminalPanel;

struct TWaitAlertTuning {
    // A wait the screen saw first is often followed at once by the hook that says what Claude
    // asks; the notification waits this long for it, and is dropped when the wait is over.
    static constexpr int SettleMs = 700;
};

// The text of a tab's notification when Claude did not say what it asks.
inline constexpr const char* kClaudeIsWaiting = "Claude is waiting";

class TWaitAlerts : public QObject {
    Q_OBJECT
public:
    // AShowTab brings AWindow to the front on that tab; called from a click.
    TWaitAlerts(QWidget* AWindow, const ISessionLookup& ASessions, std::function<void(TTerminalPanel*)> AShowTab);
    ~TWaitAlerts() override;

    void SetEnabled(bool AEnabled) { FEnabled = AEnabled; }
    // A tab's busy or waiting state changed.
    void StateChanged(TTerminalPanel* ATerminal);
    // Notifications shown so far (on either way), for the window's own bookkeeping and tests.
    int ShownCount() const { return FShown; }

private slots:
    void ActionInvoked(uint AId, const QString& AAction);
    void NotificationClosed(uint AId, uint AReason);

private:
    void Settled(QPointer<TTerminalPanel> ATerminal);
    void Show(TTerminalPanel* ATerminal);
    void ShowInTray(const QString& ATitle, const QString& AText, QPointer<TTerminalPanel> ATerminal);
    void Clicked(QPointer<TTerminalPanel> ATerminal);

    QWidget* FWindow;
    const ISessionLookup& FSessions;
    std::function<void(TTerminalPanel*)> FShowTab;
    bool FEnabled = true;
    int FShown = 0;
    // Per tab: the wait has been seen (notified, or it began in plain view), until it ends.
    std::map<TTerminalPanel*, bool> FSeen;
    std::map<TTerminalPanel*, bool> FSettling;
    // Notification ids of the bus and the tab each one is about.
    std::map<uint, QPointer<TTerminalPanel>> FOpen;
    bool FBusConnected = false;
    QSystemTrayIcon* FTray = nullptr;
    QPointer<TTerminalPanel> FTrayTab;
};

} // namespace tsr
