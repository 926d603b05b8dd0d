#include "u_termpanel.h"

#include "u_base64.h"
#include "u_browsercontrol.h"
#include "u_errorlog.h"
#include "u_launch.h"
#include "u_openconsole.h"
#include "u_termbridge.h"
#include "u_uidialogs.h"
#include "u_uiqueue_qt.h"
#include "u_webassets.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPalette>
#include <QResizeEvent>
#include <QTimer>
#include <QWebEngineView>
#include <atomic>

namespace tsr {

namespace {

constexpr const char* kHostObjectName = "corvid";
constexpr const char* kBridgeLogContext = "TerminalBridge";
constexpr const char* kPreferredFont = "Cascadia Mono";
constexpr const char* kFallbackFont = "Consolas";
constexpr const char* kFontMissingWarning =
    "The font \"Cascadia Mono\" was not found on this system. \"Consolas\" is used as a fallback.";
const QColor kPanelBackground(0x1E, 0x1E, 0x1E);

std::atomic<bool> GDragActive{false};

std::string PanelFileAddress(const QString& APath) {
    return EscapeMediaAddress(PageAddress(std::filesystem::path(APath.toStdString())));
}

} // namespace

void SetWindowDragActive(bool AActive) { GDragActive = AActive; }
bool WindowDragActive() { return GDragActive; }

QString TerminalFontName() {
    if (QFontDatabase::families().contains(QString::fromUtf8(kPreferredFont)))
        return QString::fromUtf8(kPreferredFont);
    static bool warned = false;
    if (!warned) {
        warned = true;
        TUiDialogs::ShowWarning(QString::fromUtf8(kFontMissingWarning));
    }
    return QString::fromUtf8(kFallbackFont);
}

TTerminalPanel::TTerminalPanel(QWidget* AOwner, const QString& AWorkingDir)
    : QWidget(AOwner), FStartedAt(std::chrono::system_clock::now()), FWorkingDir(AWorkingDir) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kPanelBackground);
    setPalette(pal);
    FBridge = new TTerminalBridge(this);
    FBusyTimer = new QTimer(this);
    FBusyTimer->setInterval(TPanelTuning::DropTargetRevokeMs);
    connect(FBusyTimer, &QTimer::timeout, this, [this] { RevokeBrowserDropTargets(); });
    FRefitTimer = new QTimer(this);
    FRefitTimer->setInterval(TPanelTuning::RefitMs);
    FRefitTimer->setSingleShot(true);
    connect(FRefitTimer, &QTimer::timeout, this, [this] { RefitTimerTick(); });
    DeployWebAssets();
}

TTerminalPanel::~TTerminalPanel() {
    FDestroying = true;
    // The session's MCP server and its configuration file come first, then the devices;
    // neither exists in this build yet.
    FSession.reset(); // ends the whole process tree; no event follows
    if (FBridge) {
        FBridge->ClearPanel();
        if (FBrowser)
            FBrowser->SetHostObjectsAttached(false);
        delete FBridge;
        FBridge = nullptr;
    }
}

void TTerminalPanel::InitTerminal() {
    if (FBrowser)
        return;
    winId(); // make sure the native window exists before the browser is placed in it
    // The attachments side panel is built here once it exists.
    FBrowser = new TBrowserControl(this);
    // Off-screen until the page is ready, so nothing half-painted ever shows.
    FBrowser->setGeometry(-width() - 50, 0, std::max(width(), 1), std::max(height(), 1));
    FBrowser->SetExternalDropsEnabled(false);
    FBrowser->SetContextMenuEnabled(false);
    FBrowser->SetAcceleratorKeysEnabled(false);
    FBrowser->OnInitialized = [this] { BrowserInitialized(); };
    FBrowser->show();
    // The session's MCP server starts here once it exists, setting FMcpConfigPath.
}

void TTerminalPanel::BrowserInitialized() {
    if (FDestroying)
        return;
    FBrowser->SetDefaultBackgroundColor(kPanelBackground);
    FBrowser->RegisterHostObject(QString::fromUtf8(kHostObjectName), FBridge);
    FBrowser->Navigate(QString::fromStdString(PageAddress(TermPagePath())));
}

void TTerminalPanel::HandleBridgeMessage(const QString& AText) {
    try {
        const TBridgeMessage m = ParseBridgeMessage(AText.toStdString());
        switch (m.Kind) {
        case TBridgeKind::Ready:
            PageReady(m.Cols, m.Rows);
            break;
        case TBridgeKind::In:
            if (FSession && !m.Bytes.empty())
                FSession->WriteBytes(m.Bytes);
            break;
        case TBridgeKind::Size:
            if (FSession && m.Cols > 0 && m.Rows > 0)
                FSession->Resize(static_cast<uint16_t>(std::min(m.Cols, 65535)),
                                 static_cast<uint16_t>(std::min(m.Rows, 65535)));
            break;
        case TBridgeKind::State:
            ApplyScreenState(m.State);
            break;
        case TBridgeKind::Paste:
            Defer([this] { HandlePasteRequest(); });
            break;
        case TBridgeKind::Tab:
            if (OnTabHotkey)
                Defer([this, n = m.TabNumber, r = m.Rename] {
                    if (OnTabHotkey)
                        OnTabHotkey(n, r);
                });
            break;
        case TBridgeKind::ToggleView:
            Defer([this] { ToggleBrowserView(); });
            break;
        case TBridgeKind::VideoEnd:
            if (OnVideoEnded)
                Defer([this, tok = m.Token] {
                    if (OnVideoEnded)
                        OnVideoEnded(this, tok);
                });
            break;
        case TBridgeKind::Ignored:
            break;
        }
    } catch (const std::exception& e) {
        // A broken message is logged and goes no further: never back into the page.
        LogException(e, kBridgeLogContext);
    } catch (...) {
        LogException(std::current_exception(), kBridgeLogContext);
    }
}

void TTerminalPanel::Defer(std::function<void()> AWork) {
    QPointer<TTerminalPanel> self(this);
    QTimer::singleShot(0, this, [self, work = std::move(AWork)] {
        if (self && !self->FDestroying)
            work();
    });
}

void TTerminalPanel::PageReady(int ACols, int ARows) {
    FBrowser->setGeometry(0, 0, width(), height());
    RevokeBrowserDropTargets();
    ApplyBackgroundVideo();
    ApplyWatermark();
    if (!FSession) {
        StartSession(ACols, ARows);
        return;
    }
    // The page was loaded again: make Claude repaint everything into it.
    FBusyTimer->start();
    FReattachCols = ACols;
    FReattachRows = ARows;
    const int rows = ARows >= 2 ? ARows - 1 : ARows;
    if (ACols > 0 && rows > 0)
        FSession->Resize(static_cast<uint16_t>(std::min(ACols, 65535)),
                         static_cast<uint16_t>(std::min(rows, 65535)));
    if (!FReattachTimer) {
        FReattachTimer = new QTimer(this);
        FReattachTimer->setSingleShot(true);
        FReattachTimer->setInterval(TPanelTuning::ReattachMs);
        connect(FReattachTimer, &QTimer::timeout, this, [this] { ReattachTimerTick(); });
    }
    FReattachTimer->start();
    FocusTerminal();
}

void TTerminalPanel::ReattachTimerTick() {
    FReattachTimer->stop();
    if (FSession && FReattachCols > 0 && FReattachRows > 0)
        FSession->Resize(static_cast<uint16_t>(std::min(FReattachCols, 65535)),
                         static_cast<uint16_t>(std::min(FReattachRows, 65535)));
    FocusTerminal();
}

void TTerminalPanel::StartSession(int ACols, int ARows) {
    if (FStarted)
        return;
    FStarted = true;
    try {
        PrepareChildEnvironment(!OpenConsolePath().empty());
        const std::string cmd = BuildCommandLine(ClaudeBaseCommand(), FResumeName.toStdString(),
                                                 FMcpConfigPath.toStdString());
        const auto clamp16 = [](int v) { return static_cast<uint16_t>(std::clamp(v, 0, 65535)); };
        FSession = std::make_unique<TConPtySession>(AppUiQueue(), cmd, FWorkingDir.toStdString(),
                                                    clamp16(ACols), clamp16(ARows));
        FSession->OnData = [this](TConPtySession&, const std::string& d) { SessionData(d); };
        FSession->OnExit = [this](TConPtySession&, uint32_t c) { SessionExit(c); };
        FBusyTimer->start();
        FocusTerminal();
    } catch (const std::exception& e) {
        FSession.reset();
        WriteToTerminal(StartFailedLine(e.what()));
    }
}

void TTerminalPanel::SessionData(const std::string& AChunk) {
    // While a web page is shown the terminal page is not loaded; the reattach restores it.
    if (!FBrowser || FDestroying || !FBrowser->HostObjectsAttached())
        return;
    RunScript(WriteScript(Base64Encode(AChunk)));
}

void TTerminalPanel::WriteToTerminal(const std::string& AText) {
    if (!FBrowser || FDestroying)
        return;
    RunScript(WriteScript(Base64Encode(AText)));
}

void TTerminalPanel::SessionExit(uint32_t AExitCode) {
    SetBusyFlag(false);
    WriteToTerminal(SessionEndedLine(AExitCode));
}

void TTerminalPanel::ApplyScreenState(const std::string& AState) {
    if (AState == FState)
        return;
    FState = AState;
    FBusy = AState == "busy";
    FWaiting = AState == "wait";
    if (FWaiting) {
        if (!FWaitBlinkTimer) {
            FWaitBlinkTimer = new QTimer(this);
            FWaitBlinkTimer->setInterval(TPanelTuning::WaitBlinkMs);
            connect(FWaitBlinkTimer, &QTimer::timeout, this, [this] { WaitBlinkTimerTick(); });
        }
        FWaitBlinkOn = true;
        FWaitBlinkTimer->start();
    } else if (FWaitBlinkTimer) {
        FWaitBlinkTimer->stop();
        FWaitBlinkOn = false;
    }
    // The assigned BlinkSticks follow here once they exist.
    NotifyBusyChanged();
}

void TTerminalPanel::WaitBlinkTimerTick() {
    FWaitBlinkOn = !FWaitBlinkOn;
    NotifyBusyChanged();
}

void TTerminalPanel::SetBusyFlag(bool ABusy) {
    if (ABusy == FBusy)
        return;
    FBusy = ABusy;
    NotifyBusyChanged();
}

void TTerminalPanel::NotifyBusyChanged() {
    if (OnBusyChanged && !FDestroying)
        OnBusyChanged(this);
}

void TTerminalPanel::resizeEvent(QResizeEvent* AEvent) {
    QWidget::resizeEvent(AEvent);
    // Off-screen until ready, but always at the panel's size, so the page's first fit (and
    // with it the size Claude starts with) is the real one.
    if (FBrowser)
        FBrowser->setGeometry(FBrowser->x() >= 0 ? 0 : -width() - 50, 0, width(), height());
    FRefitTimer->start(); // restarts: the 80 ms begin anew with every resize
}

void TTerminalPanel::RefitTimerTick() {
    FRefitTimer->stop();
    if (FBrowser && !FDestroying)
        RunScript(RefitScript());
}

void TTerminalPanel::RevokeBrowserDropTargets() {
    if (WindowDragActive() || !FBrowser)
        return;
    FBrowser->RevokeDropTargets();
}

void TTerminalPanel::FocusTerminal() {
    if (FDestroying || !FBrowser)
        return;
    // Leave a popup menu alone: taking the focus would close it.
    if (QApplication::activePopupWidget())
        return;
    if (FBrowser->View()->focusPolicy() != Qt::NoFocus)
        FBrowser->View()->setFocus();
    RunScript(FocusScript());
}

void TTerminalPanel::EnsureFocus() {
    if (FDestroying || !FBrowser || !FBrowser->View()->window()->windowHandle())
        return;
    FocusTerminal();
}

void TTerminalPanel::InsertText(const QString& AText) {
    if (FSession)
        FSession->WriteInput(AText.toStdString());
}

void TTerminalPanel::HoldSpace(bool ADown) {
    if (FBrowser && !FDestroying)
        RunScript(SpaceHoldScript(ADown));
}

void TTerminalPanel::ToggleBrowserView() {
    // The session browser arrives with its own view; until then there is nothing to show.
}

void TTerminalPanel::HandlePasteRequest() {
    // Plain text goes to Claude as typed text; images become attachments once those exist.
    const QString text = QApplication::clipboard()->text();
    if (!text.isEmpty())
        InsertText(text);
}

void TTerminalPanel::ApplyBackgroundVideo() {
    if (!FBrowser || FDestroying)
        return;
    if (!FBackgroundVideo.isEmpty() && QFileInfo::exists(FBackgroundVideo)) {
        const auto now = std::chrono::system_clock::now();
        RunScript(SetBgVideoScript(PanelFileAddress(FBackgroundVideo),
                                   VideoOffsetSeconds(FVideoEpoch, now), FVideoToken));
    } else {
        RunScript(ClearBgVideoScript());
    }
    ApplyVideoVolume();
}

void TTerminalPanel::ApplyVideoVolume() {
    if (!FBrowser || FDestroying)
        return;
    RunScript(SetVolumeScript(FAudioActive ? FVideoVolume : 0));
}

void TTerminalPanel::SetVideoVolume(int AVolume) {
    FVideoVolume = ClampVolume(AVolume);
    ApplyVideoVolume();
}

void TTerminalPanel::SetAudioActive(bool AActive) {
    FAudioActive = AActive;
    ApplyVideoVolume();
    if (!FBrowser || FDestroying)
        return;
    RunScript(SetPlayingScript(AActive, VideoPositionSeconds(FVideoEpoch, std::chrono::system_clock::now())));
    RunScript(SetWmActiveScript(AActive));
}

void TTerminalPanel::PlayVideo(const QString& APath, TWallTime AEpoch, int AToken) {
    FBackgroundVideo = APath;
    FVideoEpoch = AEpoch;
    FVideoToken = AToken;
    ApplyBackgroundVideo();
}

void TTerminalPanel::ApplyWatermark() {
    if (!FBrowser || FDestroying)
        return;
    if (FWatermark.isEmpty() || !QFileInfo::exists(FWatermark)) {
        RunScript(ClearWatermarkScript());
        return;
    }
    if (IsLottieWatermark(FWatermark.toStdString())) {
        QFile f(FWatermark);
        if (!f.open(QIODevice::ReadOnly))
            return; // an unreadable animation leaves the page's watermark as it is
        const QByteArray data = f.readAll();
        RunScript(SetWatermarkLottieScript(Base64Encode(std::string_view(data.constData(), data.size()))));
        return;
    }
    RunScript(SetWatermarkImageScript(PanelFileAddress(FWatermark)));
}

void TTerminalPanel::SetWatermarkLive(const QString& APath) {
    FWatermark = APath;
    ApplyWatermark();
}

void TTerminalPanel::RunScript(const std::string& AScript) {
    FBrowser->ExecuteScript(QString::fromStdString(AScript));
}

} // namespace tsr
