// The device wiring: Stream Deck keys and BlinkSticks assigned to session tabs from the USB
// button's menu, and the Genki Wave ring found, connected and driven from the Bluetooth button
// or the command line. A key shows its picture with the tab's state dot and brings its tab to
// the front; the ring switches tabs, shows the tab's number, speaks the new tab's title,
// toggles the browser view and drives Claude Code's hold-space voice input. It reaches the
// sessions through the session lookup and the window through the host's callbacks.
#pragma once

#include "u_blinkstick.h"
#include "u_devicerules.h"
#include "u_genkiform.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QDialog;
class QMenu;
class QTimer;
class QToolButton;
class QWidget;

namespace tsr {

class ISessionLookup;
class TGenkiWait;
class THidBackend;
class TSpeech;
class TStreamDeckManager;
class TTerminalPanel;

// What the wiring asks of the window.
struct TDeviceWiringHost {
    QWidget* Window = nullptr;
    QToolButton* UsbButton = nullptr;
    QToolButton* BluetoothButton = nullptr;
    // Brings that page to the front (the toolbar and the audio owner follow it).
    std::function<void(int)> ActivatePage;
    std::function<void()> PauseFocus;
    std::function<void()> ResumeFocus;
    std::function<void(const QString&)> Toast;
    // The start-up sessions held back behind the ring's wait page may open now.
    std::function<void()> OpenHeldSessions;
    // Presses Enter in that tab a moment later (the window's one delayed Enter, which the
    // summary note uses too).
    std::function<void(TTerminalPanel*)> PressEnterLater;
};

// Stand-ins for what this machine lacks (the ring, an audible voice) and for the person at
// the menus; unset members keep the real thing.
struct TDeviceSeams {
    std::function<std::unique_ptr<TGenkiWave>()> MakeRing;
    std::function<void(const QString&)> Speak;
    // Picks from a shown pop-up menu; nullptr: dismissed.
    std::function<QAction*(QMenu&)> Popup;
    // Shows the Genki dialog modally.
    std::function<void(QDialog&)> ShowModal;
};

class TDeviceWiring : public QObject {
    Q_OBJECT
public:
    TDeviceWiring(const ISessionLookup& ASessions, TDeviceWiringHost AHost);
    ~TDeviceWiring() override;

    // Process-wide, for tests; nullptr: the real devices.
    static void SetSeams(const TDeviceSeams* ASeams);

    // Created and started with the window; stopped in its close sequence with every tab's
    // BlinkSticks switched off.
    void Start();
    void Stop();

    // The background video's ducking while the ring dictates; unset: nothing to duck.
    void SetDuck(std::function<void(bool)> ADuck) { FDuck = std::move(ADuck); }

    // Each usage tick: the USB and Bluetooth hints.
    void UsageTick() { UpdateUsbStatus(); }
    // A session started or stopped working or waiting: its keys' dots follow.
    void TerminalStateChanged(TTerminalPanel* ATerminal) { RefreshStreamDeckKeys(ATerminal); }
    // Another tab came to the front: the ring's display shows its number.
    void ActiveTabChanged(int AIndex) { ShowGenkiTabNumber(AIndex); }
    // The toolbar was brought up to date: the USB glyph and the ring's number follow.
    void ToolbarUpdated();
    // A tab closed: the keys of terminals no longer on a page are dropped.
    void PagesChanged();

    void UsbClick() { ShowUsbMenu(); }
    void BluetoothClick() { ShowBluetoothMenu(); }

    void ShowUsbMenu();
    void ShowBluetoothMenu();
    void ShowGenkiDialog();
    void StreamDeckKeyDown(const std::string& APath, int AKey);
    void AssignStreamDeckKey(const std::string& APath, int AKey, TTerminalPanel* ATerminal,
                             const std::string& AImageFile);
    void RefreshStreamDeckKeys(TTerminalPanel* ATerminal);
    void RemoveStreamDeckKeys(TTerminalPanel* ATerminal);
    void UpdateUsbButtonColor(bool AHasStick);
    void UpdateUsbStatus();
    void ShowGenkiTabNumber(int AIndex);
    void SwitchTabBy(int ADelta);
    void ToggleSessionView();
    void SetVoiceActive(bool AOn);
    void SpeakText(const QString& AText);

    // "/genki:ID": the wait page covers the window and the start-up sessions wait for the ring.
    void StartGenkiFromCommandLine(const std::string& AIdentifier);
    bool GenkiWaitPending() const { return FGenkiWaitPending; }

    // Read by tests and the window.
    const std::vector<TSdAssign<TTerminalPanel>>& StreamDeckAssigns() const { return FSdAssigns.Items(); }
    bool VoiceActive() const { return FVoiceActive; }
    TGenkiWave* Genki() const { return FGenki.get(); }
    TGenkiForm* GenkiForm() const { return FGenkiForm; }
    QWidget* GenkiWaitPage() const;
    bool PopupActive() const { return FPopupActive; }

private:
    void BuildStreamDeckMenu(QMenu& AMenu, TTerminalPanel* ATerminal);
    void BuildBlinkStickMenu(QMenu& AMenu, TTerminalPanel* ATerminal);
    void StreamDeckKeyClick(int ATag);
    void BlinkStickClick(int ATag);
    QAction* Popup(QMenu& AMenu);
    int IndexOfTerminal(const TTerminalPanel* ATerminal) const;
    int ActiveIndex() const;
    THidBackend& Hid() const;

    void GenkiButton(int AId, int AAction);
    void GenkiDevicesFound(const std::vector<TGenkiFoundDevice>& ADevices);
    void GenkiConnected();
    void GenkiDisconnected();
    void GenkiBattery(int APercent);
    void GenkiRssi(int ARssi);
    void GenkiScan();
    void GenkiConnectClick();
    void UpdateGenkiParam();
    void SetGenkiStatus(const QString& AText);
    void UpdateBluetoothHint();
    void RequestBatteryLater(int AMs);
    void GenkiAutoConnect();
    void GenkiAutoTimerTick();
    void ResolveGenkiWait();
    void ShowGenkiWait();
    void CloseGenkiWait();

    const ISessionLookup& FSessions;
    TDeviceWiringHost FHost;
    std::function<void(bool)> FDuck;
    bool FStopped = false;

    TGenkiButtonGate FGenkiGate;
    std::unique_ptr<QMenu> FUsbMenu;
    std::unique_ptr<QMenu> FBtMenu;
    std::vector<TBlinkStickInfo> FBlinkMenuSticks;
    QPointer<TTerminalPanel> FBlinkMenuTerminal;
    std::unique_ptr<TStreamDeckManager> FStreamDeck;
    std::vector<TStreamDeckInfo> FSdMenuDecks;
    QPointer<TTerminalPanel> FSdMenuTerminal;
    TSdAssignList<TTerminalPanel> FSdAssigns;

    std::unique_ptr<TGenkiWave> FGenki;
    bool FVoiceActive = false;
    QPointer<TTerminalPanel> FVoiceTerminal;
    QTimer* FVoiceTimer = nullptr;
    bool FGenkiAutoReconnect = false;
    std::string FGenkiLastDevice;
    std::vector<TGenkiFoundDevice> FGenkiDevices;
    bool FGenkiAutoActive = false;
    bool FGenkiCmdConnect = false;
    QTimer* FGenkiAutoTimer = nullptr;
    QTimer* FGenkiBatteryTimer = nullptr;
    int FGenkiAskCount = 0;
    bool FPopupActive = false;
    int FGenkiBattery = -1;
    std::unique_ptr<TSpeech> FVoice;
    QPointer<TGenkiForm> FGenkiForm;
    std::unique_ptr<TGenkiWait> FGenkiWait;
    bool FGenkiWaitPending = false;
};

} // namespace tsr
