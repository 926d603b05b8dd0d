// The device wiring's ring: the Bluetooth button and its hint, the ring's dialog, its
// connection, battery and buttons (tabs, push-to-talk, the session view), the spoken tab
// titles and the wait page of a ring named at start. The USB devices are u_devicewiring.cpp's.
#include "u_devicewiring.h"
#include "u_devicewiringparts.h"

#include "u_bleqt.h"
#include "u_genkiform.h"
#include "u_genkiwait.h"
#include "u_sessionlookup.h"
#include "u_speech.h"
#include "u_termpanel.h"
#include "u_uidialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace tsr {

namespace {
constexpr const char* kRingLost = "Genki Wave connection lost";
} // namespace

using namespace wiring;

// FGenkiBattery is -1, meaning unknown, until a reading arrives, and again after each connect or
// disconnect.
void TDeviceWiring::UpdateBluetoothHint() {
    SetHint(FHost.BluetoothButton, BluetoothHint(FGenki && FGenki->Connected(), FGenkiBattery));
}

// The Bluetooth menu and the Genki dialog.

void TDeviceWiring::ShowBluetoothMenu() {
    if (!FBtMenu)
        FBtMenu = std::make_unique<QMenu>();
    FBtMenu->clear();
    QAction* genki = FBtMenu->addAction(QString::fromUtf8(devtext::GenkiItem));
    QAction* diag = FBtMenu->addAction(QString::fromUtf8(devtext::DisplayTestItem));
    // The connection is checked again after the menu closes, because the ring can drop while the
    // menu is open.
    diag->setEnabled(FGenki && FGenki->Connected());
    QAction* chosen = Popup(*FBtMenu);
    if (chosen == genki)
        ShowGenkiDialog();
    else if (chosen == diag && FGenki && FGenki->Connected())
        FGenki->StartDisplayDiag();
}

// The dialog is made once, parented to the window, with its buttons and list connected at that
// time; later calls reuse it. Each call refreshes the parameter field and the status line, then
// shows the dialog modally with focus handling paused. GenkiConnected accepts the dialog if the
// ring connects while it is shown.
void TDeviceWiring::ShowGenkiDialog() {
    if (!FGenkiForm) {
        FGenkiForm = new TGenkiForm(FHost.Window);
        connect(FGenkiForm->btnScan, &QPushButton::clicked, this, [this] { GenkiScan(); });
        connect(FGenkiForm->btnConnect, &QPushButton::clicked, this, [this] { GenkiConnectClick(); });
        connect(FGenkiForm->btnDisconnect, &QPushButton::clicked, this, [this] {
            if (FGenki)
                FGenki->Disconnect();
        });
        connect(FGenkiForm->lstDevices, &QListWidget::currentRowChanged, this, [this] { UpdateGenkiParam(); });
    }
    UpdateGenkiParam();
    SetGenkiStatus(Q(GenkiConnectionStatus(FGenki && FGenki->Connected(), FGenkiBattery)));
    if (FHost.PauseFocus)
        FHost.PauseFocus();
    if (Seams() && Seams()->ShowModal)
        Seams()->ShowModal(*FGenkiForm);
    else
        FGenkiForm->exec();
    if (FHost.ResumeFocus)
        FHost.ResumeFocus();
}

void TDeviceWiring::SetGenkiStatus(const QString& AText) {
    if (FGenkiForm)
        FGenkiForm->lblStatus->setText(AText);
}

// Row indices match FGenkiDevices because GenkiDevicesFound fills the list from that vector in
// order. No selection (row -1) or an empty list clears the field.
void TDeviceWiring::UpdateGenkiParam() {
    if (!FGenkiForm)
        return;
    const int row = FGenkiForm->lstDevices->currentRow();
    FGenkiForm->edtParam->setText(row >= 0 && row < static_cast<int>(FGenkiDevices.size())
                                      ? Q(GenkiStartupParameter(FGenkiDevices[static_cast<size_t>(row)].Identifier))
                                      : QString());
}

// Scans for ScanMs (4 s); the results arrive later through GenkiDevicesFound, which refills the
// list cleared here.
void TDeviceWiring::GenkiScan() {
    if (!FGenki)
        return;
    if (FGenkiForm) {
        FGenkiForm->lstDevices->clear();
        SetGenkiStatus(QString::fromUtf8(devtext::Searching));
    }
    FGenki->StartScan(TGenkiButtonTuning::ScanMs);
}

void TDeviceWiring::GenkiConnectClick() {
    if (!FGenkiForm || !FGenki)
        return;
    const int row = FGenkiForm->lstDevices->currentRow();
    if (row < 0 || row >= static_cast<int>(FGenkiDevices.size()))
        return;
    // The ring chosen here is remembered for this run only; nothing about it is stored.
    FGenkiLastDevice = FGenkiDevices[static_cast<size_t>(row)].Identifier;
    SetGenkiStatus(QString::fromUtf8(devtext::Connecting));
    FGenki->ConnectTo(FGenkiLastDevice);
}

// Both the dialog's scans and the auto-connect scans arrive here. The strongest ring is selected
// first. While auto-reconnect is on, the remembered ring is connected if this scan saw it, matched
// without regard to case.
void TDeviceWiring::GenkiDevicesFound(const std::vector<TGenkiFoundDevice>& ADevices) {
    FGenkiDevices = SortGenkiDevices(ADevices);
    if (FGenkiForm) {
        QListWidget* list = FGenkiForm->lstDevices;
        list->clear();
        for (const auto& d : FGenkiDevices)
            list->addItem(Q(GenkiDeviceListText(d)));
        if (list->count() > 0)
            list->setCurrentRow(0);
        SetGenkiStatus(Q(GenkiScanStatusText(FGenkiDevices.size())));
    }
    if (FGenkiAutoReconnect && FGenki && !FGenki->Connected() && !FGenkiLastDevice.empty())
        for (const auto& d : FGenkiDevices)
            if (SameDevicePath(d.Identifier, FGenkiLastDevice)) {
                FGenki->ConnectTo(d.Identifier);
                break;
            }
    UpdateGenkiParam();
}

// Ends any auto-connect round and resolves the wait page, which opens the held sessions. Starts
// the 15-minute battery poll and asks once after 45 s. The battery is reset to unknown so the hint
// cannot carry over an older reading.
void TDeviceWiring::GenkiConnected() {
    FGenkiAutoActive = false;
    FGenkiCmdConnect = false;
    FGenkiBattery = -1;
    FGenkiAutoTimer->stop();
    ResolveGenkiWait();
    FGenkiBatteryTimer->start();
    RequestBatteryLater(TGenkiButtonTuning::FirstBatteryMs);
    SetGenkiStatus(Q(GenkiConnectionStatus(true, -1)));
    UpdateUsbStatus();
    ShowGenkiTabNumber(-1);
    // The ring may miss the first number while it settles: show it once more.
    QTimer::singleShot(TGenkiButtonTuning::DisplayAgainMs, this, [this] {
        if (!FStopped && FGenki && FGenki->Connected())
            ShowGenkiTabNumber(-1);
    });
    if (FGenkiForm && FGenkiForm->isVisible())
        FGenkiForm->accept();
}

// The callback checks FStopped and the connection because either may have changed by the time it
// fires.
void TDeviceWiring::RequestBatteryLater(int AMs) {
    QTimer::singleShot(AMs, this, [this] {
        if (!FStopped && FGenki && FGenki->Connected())
            FGenki->RequestBattery();
    });
}

void TDeviceWiring::GenkiDisconnected() {
    // Raised when the ring is lost (not on the user's own Disconnect): say so where the user
    // looks, in the window and in the dialog.
    FGenkiBattery = -1;
    // The periodic poll stops with the connection; GenkiConnected restarts it. UpdateUsbStatus
    // also refreshes the Bluetooth hint, which now reads not connected.
    FGenkiBatteryTimer->stop();
    SetGenkiStatus(Q(GenkiConnectionStatus(false, -1)));
    UpdateUsbStatus();
    if (FHost.Toast)
        FHost.Toast(QString::fromUtf8(kRingLost));
}

// The reading is kept for the hint, and it is written to the status line only while the dialog is
// visible.
void TDeviceWiring::GenkiBattery(int APercent) {
    FGenkiBattery = APercent;
    UpdateBluetoothHint();
    if (FGenkiForm && FGenkiForm->isVisible() && FGenki && FGenki->Connected())
        SetGenkiStatus(Q(GenkiConnectionStatus(true, APercent)));
}

// Unlike the battery, the signal text is written whether or not the dialog is visible, as long as
// it exists.
void TDeviceWiring::GenkiRssi(int ARssi) {
    if (FGenkiForm && FGenki && FGenki->Connected())
        SetGenkiStatus(Q(GenkiSignalStatus(ARssi)));
}

// The ring's buttons.

void TDeviceWiring::ShowGenkiTabNumber(int AIndex) {
    if (!FGenki)
        return;
    // For example, AIndex 2 with five pages shows 3; AIndex -1 takes the active page, and no pages
    // shows 0.
    FGenki->SendDisplayNumber(GenkiTabNumber(AIndex, ActiveIndex(), FSessions.PageCount()));
}

void TDeviceWiring::GenkiButton(int AId, int AAction) {
    // The gate lets through only presses, and drops a repeat of the same button within 500 ms of
    // its last accepted press.
    if (!FGenkiGate.Accept(AId, AAction, TickMs()))
        return;
    // The same button can mean different commands depending on whether dictation is on.
    switch (GenkiButtonCommand(AId, FVoiceActive)) {
    case TGenkiCommand::gcNextTab:
        SwitchTabBy(1);
        break;
    case TGenkiCommand::gcPreviousTab:
        SwitchTabBy(-1);
        break;
    case TGenkiCommand::gcToggleVoice:
        SetVoiceActive(!FVoiceActive);
        break;
    case TGenkiCommand::gcToggleView:
        ToggleSessionView();
        break;
    case TGenkiCommand::gcNone:
        break;
    }
}

void TDeviceWiring::SwitchTabBy(int ADelta) {
    // Wraps both ways; -1 means there are no pages, and nothing happens. The number is sent for
    // the target index rather than re-reading the active page.
    const int to = SwitchTabIndex(ActiveIndex(), ADelta, FSessions.PageCount());
    if (to < 0)
        return;
    if (FHost.ActivatePage)
        FHost.ActivatePage(to);
    ShowGenkiTabNumber(to);
    if (TTerminalPanel* t = FSessions.TerminalAt(to))
        SpeakText(t->Title());
}

void TDeviceWiring::SpeakText(const QString& AText) {
    // Blank titles are not spoken. A seam's Speak replaces the engine; otherwise the engine is
    // created on first use and kept.
    if (AText.trimmed().isEmpty())
        return;
    if (Seams() && Seams()->Speak) {
        Seams()->Speak(AText);
        return;
    }
    if (!FVoice)
        FVoice = std::make_unique<TSpeech>();
    FVoice->Say(AText);
}

void TDeviceWiring::ToggleSessionView() {
    TTerminalPanel* t = FSessions.ActiveTerminal();
    if (!t)
        return;
    // Goes back to the terminal when the browser view is up, or to the browser when it has a URL;
    // otherwise a toast tells the user no browser is available.
    if (t->BrowserViewVisible())
        t->ShowTerminalView();
    else if (t->BrowserHasUrl())
        t->ShowBrowserView();
    else if (FHost.Toast)
        FHost.Toast(QString::fromUtf8(devtext::NoBrowser));
}

void TDeviceWiring::SetVoiceActive(bool AOn) {
    if (AOn == FVoiceActive)
        return;
    FVoiceActive = AOn;
    // Space is held in the tab that is active now and re-sent every 90 ms by the voice timer. With
    // no active tab, voice is still marked on but nothing is held, and turning it off later sends
    // no Enter.
    if (AOn) {
        FVoiceTerminal = FSessions.ActiveTerminal();
        if (FVoiceTerminal) {
            FVoiceTerminal->HoldSpace(true);
            FVoiceTimer->start();
        }
        if (FDuck)
            FDuck(true);
        return;
    }
    // The timer stops before space is released, so no repeat re-holds it afterwards.
    FVoiceTimer->stop();
    if (FVoiceTerminal)
        FVoiceTerminal->HoldSpace(false);
    if (FDuck)
        FDuck(false);
    // The Enter goes where the dictation went, whichever tab is in front by then.
    if (FVoiceTerminal && FHost.PressEnterLater)
        FHost.PressEnterLater(FVoiceTerminal);
    FVoiceTerminal = nullptr;
}

// The ring named on the command line.

QWidget* TDeviceWiring::GenkiWaitPage() const { return FGenkiWait ? FGenkiWait->Form() : nullptr; }

// The held sessions open only through ResolveGenkiWait, either when the ring connects or when the
// user gives up at the retry question.
void TDeviceWiring::StartGenkiFromCommandLine(const std::string& AIdentifier) {
    FGenkiWaitPending = true;
    ShowGenkiWait();
    FGenkiLastDevice = AIdentifier;
    FGenkiAutoReconnect = true;
    FGenkiCmdConnect = true;
    FGenkiAskCount = 0;
    GenkiAutoConnect();
}

// Does nothing without a remembered ring, or when already connected. Otherwise it scans and arms
// the 9 s check; FGenkiAutoActive marks the round in progress.
void TDeviceWiring::GenkiAutoConnect() {
    if (!FGenkiAutoReconnect || FGenkiLastDevice.empty() || !FGenki || FGenki->Connected())
        return;
    FGenkiAutoActive = true;
    FGenki->StartScan(TGenkiButtonTuning::ScanMs);
    FGenkiAutoTimer->start(TGenkiButtonTuning::AutoCheckMs);
}

// Once connected, the round simply ends. While a menu is open, it checks again in 2 s. Only a
// command-line start asks the user: the wait page closes, yes starts a new round behind the page,
// and no gives up and opens the held sessions.
void TDeviceWiring::GenkiAutoTimerTick() {
    FGenkiAutoTimer->stop();
    if (FGenki && FGenki->Connected()) {
        FGenkiAutoActive = false;
        return;
    }
    if (!FGenkiAutoActive)
        return;
    if (FPopupActive) {
        FGenkiAutoTimer->start(TGenkiButtonTuning::AutoCheckMenuOpenMs);
        return;
    }
    if (!FGenkiCmdConnect)
        return;
    CloseGenkiWait();
    ++FGenkiAskCount;
    bool retry = false;
    // retry is read right after the call returns; if the callback has not set it, it stays false.
    TUiDialogs::Confirm(QString::fromUtf8(devtext::NotFoundQuestion), [&](bool AYes) { retry = AYes; });
    // The ring may have connected while the question was open: its sessions are open already.
    if (FStopped || !FGenkiWaitPending || (FGenki && FGenki->Connected()))
        return;
    if (retry) {
        ShowGenkiWait();
        GenkiAutoConnect();
    } else {
        FGenkiCmdConnect = false;
        FGenkiAutoActive = false;
        ResolveGenkiWait();
    }
}

// Only the first call while a wait is pending has any effect. The zero-delay single shot runs the
// held sessions from the event loop and is skipped if the wiring stopped meanwhile.
void TDeviceWiring::ResolveGenkiWait() {
    if (!FGenkiWaitPending)
        return;
    FGenkiWaitPending = false;
    CloseGenkiWait();
    // Opened from the event loop, not from inside the driver's event or the question.
    QTimer::singleShot(0, this, [this] {
        if (!FStopped && FHost.OpenHeldSessions)
            FHost.OpenHeldSessions();
    });
}

// Needs a window to cover. The page is created once and shown again after a retry, until
// CloseGenkiWait destroys it.
void TDeviceWiring::ShowGenkiWait() {
    if (!FHost.Window)
        return;
    if (!FGenkiWait)
        FGenkiWait = std::make_unique<TGenkiWait>(FHost.Window);
    FGenkiWait->Show();
}

// Destroying the page removes it; resetting an empty pointer does nothing, so repeated closes are
// harmless.
void TDeviceWiring::CloseGenkiWait() { FGenkiWait.reset(); }

} // namespace tsr
