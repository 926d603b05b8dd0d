/*
 * Turns a tab's waiting state into at most one desktop notification per wait. StateChanged drops
 * marks of closed tabs, clears the mark when a wait ends, and otherwise starts one settle timer
 * per tab; Settled checks the tab again, marks the wait seen and calls Show unless alerts are off
 * or the tab is in front in the active window. Show sends a freedesktop Notify call over the
 * session bus without blocking and keeps each returned id with its tab in FOpen, using a tray
 * message when there is no bus or the call fails. A click from either path goes through Clicked to
 * FShowTab.
 */
#include "u_waitalerts.h"

#include "u_program.h"
#include "u_sessionlookup.h"
#include "u_termpanel.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QIcon>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace tsr {

namespace {
// The notification service's bus name, object path and interface; "default" is the action key the
// freedesktop spec reserves for a click on the notification body.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kDefaultAction = "default";
} // namespace

TWaitAlerts::TWaitAlerts(QWidget* AWindow, const ISessionLookup& ASessions,
                         std::function<void(TTerminalPanel*)> AShowTab)
    : QObject(AWindow), FWindow(AWindow), FSessions(ASessions), FShowTab(std::move(AShowTab)) {}

// The bus signals are subscribed only on the first Show, so they are unsubscribed only when that
// happened.
TWaitAlerts::~TWaitAlerts() {
    if (FBusConnected) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.disconnect(QString(), QString::fromUtf8(kPath), QString::fromUtf8(kInterface),
                       QStringLiteral("ActionInvoked"), this, SLOT(ActionInvoked(uint, QString)));
        bus.disconnect(QString(), QString::fromUtf8(kPath), QString::fromUtf8(kInterface),
                       QStringLiteral("NotificationClosed"), this, SLOT(NotificationClosed(uint, uint)));
    }
}

void TWaitAlerts::StateChanged(TTerminalPanel* ATerminal) {
    // Tabs that are gone leave no marks behind for a new tab that might get their address.
    for (auto it = FSeen.begin(); it != FSeen.end();) {
        bool open = false;
        for (int i = 0; i < FSessions.PageCount() && !open; ++i)
            open = FSessions.TerminalAt(i) == it->first;
        // ATerminal is kept even when no page holds it yet. Example: FSeen holds A and B, the
        // pages hold only A, ATerminal is C: B is erased.
        it = open || it->first == ATerminal ? std::next(it) : FSeen.erase(it);
    }
    if (!ATerminal)
        return;
    // The end of a wait clears the mark, so the tab's next wait can notify again.
    if (!ATerminal->Waiting()) {
        FSeen[ATerminal] = false;
        return;
    }
    // operator[] adds false for a new tab; a seen or already settling wait starts no second timer,
    // so a burst of changes yields one.
    if (FSeen[ATerminal] || FSettling[ATerminal])
        return;
    FSettling[ATerminal] = true;
    QTimer::singleShot(TWaitAlertTuning::SettleMs, this,
                       [this, t = QPointer<TTerminalPanel>(ATerminal)] { Settled(t); });
}

void TWaitAlerts::Settled(QPointer<TTerminalPanel> ATerminal) {
    if (!ATerminal)
        return;
    // Cleared first, so a later StateChanged can start a new timer whatever happens below.
    FSettling[ATerminal] = false;
    if (!ATerminal->Waiting() || FSeen[ATerminal])
        return;
    // One per wait, whether or not it is shown: a wait that began in plain view has been seen.
    FSeen[ATerminal] = true;
    const bool inFront = FSessions.ActiveTerminal() == ATerminal.data();
    // The wait was already marked seen above, so a disabled or visible wait is not notified later
    // either.
    if (!FEnabled || (inFront && FWindow->isActiveWindow()))
        return;
    Show(ATerminal);
}

void TWaitAlerts::Show(TTerminalPanel* ATerminal) {
    // Counted before delivery, so tray messages count too, even when no tray exists.
    ++FShown;
    const QString title = ATerminal->Title();
    const QString text =
        ATerminal->WaitMessage().isEmpty() ? QString::fromUtf8(kClaudeIsWaiting) : ATerminal->WaitMessage();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        ShowInTray(title, text, ATerminal);
        return;
    }
    // An empty service name matches the signals of any sender on that path and interface.
    if (!FBusConnected) {
        FBusConnected = true;
        bus.connect(QString(), QString::fromUtf8(kPath), QString::fromUtf8(kInterface), QStringLiteral("ActionInvoked"),
                    this, SLOT(ActionInvoked(uint, QString)));
        bus.connect(QString(), QString::fromUtf8(kPath), QString::fromUtf8(kInterface),
                    QStringLiteral("NotificationClosed"), this, SLOT(NotificationClosed(uint, uint)));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromUtf8(kService), QString::fromUtf8(kPath),
                                                       QString::fromUtf8(kInterface), QStringLiteral("Notify"));
    // Notify's arguments in spec order: app name, replaces id 0 (a new notification), no icon,
    // summary, body, actions as key and label pairs, no hints, timeout -1 (the server's default).
    call << QString::fromUtf8(TProgram::Name) << uint(0) << QString() << title << text
         << QStringList{QString::fromUtf8(kDefaultAction), QStringLiteral("Show")} << QVariantMap() << int(-1);
    // Asked without waiting: the UI thread never waits for another program.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, title, text, t = QPointer<TTerminalPanel>(ATerminal)](QDBusPendingCallWatcher* AWatcher) {
                // Deleted later because the watcher is still emitting this signal.
                AWatcher->deleteLater();
                const QDBusPendingReply<uint> reply = *AWatcher;
                if (reply.isError())
                    ShowInTray(title, text, t); // nobody serves notifications on this desktop
                else
                    FOpen[reply.value()] = t;
            });
}

void TWaitAlerts::ShowInTray(const QString& ATitle, const QString& AText, QPointer<TTerminalPanel> ATerminal) {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    if (!FTray) {
        FTray = new QSystemTrayIcon(QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation), this);
        connect(FTray, &QSystemTrayIcon::messageClicked, this, [this] { Clicked(FTrayTab); });
        FTray->show();
    }
    // The tray shows one message at a time, so a click goes to the tab of the latest one.
    FTrayTab = ATerminal;
    FTray->showMessage(ATitle, AText);
}

void TWaitAlerts::ActionInvoked(uint AId, const QString& AAction) {
    const auto it = FOpen.find(AId);
    // Ids not in FOpen belong to other programs or are already handled; actions other than the
    // default are ignored.
    if (it == FOpen.end() || AAction != QString::fromUtf8(kDefaultAction))
        return;
    const QPointer<TTerminalPanel> t = it->second;
    FOpen.erase(it);
    Clicked(t);
}

// Any close, whatever the reason, forgets the id so a later click on it does nothing.
void TWaitAlerts::NotificationClosed(uint AId, uint) { FOpen.erase(AId); }

void TWaitAlerts::Clicked(QPointer<TTerminalPanel> ATerminal) {
    // The tab may have been closed since the notification was shown.
    if (!ATerminal)
        return;
    if (FShowTab)
        FShowTab(ATerminal);
}

} // namespace tsr
