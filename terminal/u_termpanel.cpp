#include "u_termpanel.h"

#include "u_attachments.h"
#include "u_base64.h"
#include "u_browsercontrol.h"
#include "u_colours.h"
#include "u_conpty.h"
#include "u_sharedbeat.h"
#include "u_errorlog.h"
#include "u_freedmemory.h"
#include "u_hidapi.h"
#include "u_launch.h"
#include "u_outputscheme.h"
#include "u_openconsole.h"
#include "u_panelkeys.h"
#include "u_panelsticks.h"
#include "u_sessionbrowser.h"
#include "u_termbridge.h"
#include "u_summaryview.h"
#include "u_termcells.h"
#include "u_usage.h"
#include "u_uidialogs.h"
#include "u_uiqueue_qt.h"
#include "u_webassets.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMimeData>
#include <QPalette>
#include <QResizeEvent>
#include <QTimer>
#include <QWebEngineView>
#include <atomic>

namespace tsr {

namespace {

constexpr const char* kHostObjectName = "corvid";
constexpr const char* kPreferredFont = "Cascadia Mono";
constexpr const char* kFallbackFont = "Consolas";
constexpr const char* kFontMissingWarning =
    "The font \"Cascadia Mono\" was not found on this system. \"Consolas\" is used as a fallback.";
const QColor kPanelBackground = QColor::fromRgb(TColours::Background);
// Output pieces from this size on reach the page as bytes it fetches; smaller ones, such as
// a typed key's echo or a repainted screen, come in the message itself, one step sooner.
constexpr size_t kFetchedOutputBytes = 16 * 1024;

std::atomic<bool> GDragActive{false};

QString TermPageFile() { return QString::fromStdString(TermPagePath().string()); }

std::string PanelFileAddress(const QString& APath) {
    return EscapeMediaAddress(PageAddress(std::filesystem::path(APath.toStdString())));
}

} // namespace

// The terminal page as its controller sees it: scripts into the view, and the keyboard
// through the panel, which knows whether the tab is in front.
class TTerminalPanel::TPageView : public ITerminalPage {
public:
    explicit TPageView(TTerminalPanel& APanel) : FPanel(APanel) {}
    void RunScript(const std::string& AScript) override { FPanel.RunScript(AScript); }
    void Write(const std::string& AText, size_t ABytes) override {
        if (!FPanel.FBridge)
            return;
        // A typed key's echo comes at once in the message; a flood's large pieces as bytes.
        if (AText.size() >= kFetchedOutputBytes)
            FPanel.FBridge->Write(QString(), int(ABytes),
                                  FPanel.FOutbox->Put(QByteArray(AText.data(), qsizetype(AText.size()))));
        else
            FPanel.FBridge->Write(QString::fromUtf8(AText.data(), qsizetype(AText.size())), int(ABytes), QString());
    }
    void Focus() override { FPanel.FocusTerminal(); }

private:
    TTerminalPanel& FPanel;
};

void SetWindowDragActive(bool AActive) { GDragActive = AActive; }
bool WindowDragActive() { return GDragActive; }

// The same choice without the warning, which the main window gives once at start.
static QString TerminalFontFamily() {
    return QFontDatabase::families().contains(QString::fromUtf8(kPreferredFont)) ? QString::fromUtf8(kPreferredFont)
                                                                                 : QString::fromUtf8(kFallbackFont);
}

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
    // First, as it may raise: nothing is built yet that a failed start would leave behind.
    DeployWebAssets();
    FBridge = new TTerminalBridge([this](const QString& AText) { HandleBridgeMessage(AText); });
    FPageView = std::make_unique<TPageView>(*this);
    FPage = new TTermPage(this, *FPageView, [this](int c, int r) { return StartSession(c, r); });
    // The window may be activated before its views are shown (the first tab of a start), and
    // the keyboard then lands on the first widget that takes it, not on the terminal asked
    // for: where the first landing in the active window is outside the tab, it goes on.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* ANow) {
        if (!FFocusWanted || !ANow || ANow->window() != window() || !window()->isActiveWindow())
            return;
        FFocusWanted = false;
        if (ANow != this && !isAncestorOf(ANow) && !FDestroying)
            FocusTerminal();
    });
    FKeys = std::make_unique<TPanelKeys>(*FPage, [this]() -> QWidget* {
        return FBrowser && !FDestroying ? FBrowser->View()->focusProxy() : nullptr;
    });
    FPage->OnReady = [this](int, int) { PageReady(); };
    FPage->OnCellsMeasured = [](const TCellGeometry& ACells) { RememberCells(ACells); };
    FPage->OnStarted = [this] { WatchDropTargets(); };
    FBlinkSticks = std::make_unique<TPanelSticks>([]() -> THidBackend& { return AppHidBackend(); });
    FPage->OnStateChanged = [this] {
        if (!Waiting())
            FWaitMessage.clear();
        if (!FDestroying)
            UpdateBlinkSticks();
        if (OnBusyChanged && !FDestroying)
            OnBusyChanged(this);
    };
    FPage->OnPaste = [this] { HandlePasteRequest(); };
    FPage->OnToggleView = [this] { ToggleBrowserView(); };
    FPage->OnTab = [this](int n, bool r) {
        if (OnTabHotkey)
            OnTabHotkey(n, r);
    };
    FPage->OnVideoEnded = [this](int tok) {
        if (OnVideoEnded)
            OnVideoEnded(this, tok);
    };
    FPage->OnVideoFailed = [this](int tok) {
        if (OnVideoFailed)
            OnVideoFailed(this, tok);
    };
    FSessionBrowser = new TSessionBrowser(this);
    FSessionBrowser->OnUrlSet = [this] {
        if (OnBrowserUrlSet && !FDestroying)
            OnBrowserUrlSet(this);
    };
    FSessionBrowser->OnVisibleChanged = [this](bool AVisible) { BrowserVisibleChanged(AVisible); };
    FRefitTimer = new QTimer(this);
    FRefitTimer->setInterval(TPanelTuning::RefitMs);
    FRefitTimer->setSingleShot(true);
    connect(FRefitTimer, &QTimer::timeout, this, [this] {
        if (FBrowser && !FDestroying)
            RunScript(RefitScript());
    });
}

TTerminalPanel::~TTerminalPanel() {
    FDestroying = true;
    DropTargetBeat().Unwatch(this);
    // The MCP server first (it stops listening and releases waiting tool calls), then the
    // session with its whole process tree; no event follows either.
    delete FSessionBrowser;
    FSessionBrowser = nullptr;
    ClearBlinkSticks();
    FPage->EndSession();
    if (FBrowser)
        FBrowser->SetHostObjectsAttached(false);
    delete FBridge;
    FBridge = nullptr;
}

void TTerminalPanel::InitTerminal() {
    if (FUploadSide)
        return;
    TAttachmentsSide::TTab tab;
    tab.InsertText = [this](const std::string& AText) { FPage->InsertText(AText); };
    tab.WriteToTerminal = [this](const std::string& AText) { WriteToTerminal(AText); };
    tab.FocusTerminal = [this] { FocusTerminal(); };
    FUploadSide = new TAttachmentsSide(this, FWorkingDir, TerminalFontFamily(), std::move(tab));
    FUploadSide->LoadUploads();
    PlaceBrowser();
    // Read on the server's connection thread; the UI thread only applies what was read.
    FSessionBrowser->StartMcp(FWorkingDir, [this](TSessionReportKind AKind, const std::string& ABody) {
        auto r = ReadSessionReport(AKind == TSessionReportKind::StatusLine, ABody);
        return r ? TSessionReportAction([this, r = std::move(*r)] { ApplySessionReport(r); }) : TSessionReportAction();
    });
    if (!KnownCells()) {
        // Never measured (the very first start): the session waits for its page.
        CreateTerminalView();
        return;
    }
    // The session first, then the view: the session's program loads while the web engine
    // starts (for the first tab of a run that alone takes tens of milliseconds) and the page
    // loads. Queued, so the layouts have given the panel its size (they run before it).
    QMetaObject::invokeMethod(
        this,
        [this] {
            StartBeforePage();
            CreateTerminalView();
        },
        Qt::QueuedConnection);
}

void TTerminalPanel::CreateTerminalViewNow() {
    if (FDestroying || FBrowser)
        return;
    FOutbox = new TOutputOutbox(this);
    FBrowser = new TBrowserControl(this);
    // Off-screen until the page is ready, so nothing half-painted ever shows.
    FBrowser->setGeometry(-width() - 50, 0, std::max(width(), 1), std::max(height(), 1));
    FBrowser->SetExternalDropsEnabled(false);
    FBrowser->SetContextMenuEnabled(false);
    FBrowser->SetAcceleratorKeysEnabled(false);
    FBrowser->OnInitialized = [this] { BrowserInitialized(); };
    FBrowser->OnViewInput = [this](QEvent& e) { return TakeViewInput(e); };
    FBrowser->show();
    PlaceBrowser();
    UpdateTerminalViewShown();
}

int TTerminalPanel::SideWidth() const {
    return FUploadSide ? std::min(FUploadSide->PreferredWidth(), std::max(0, width() - 1)) : 0;
}

QSize TTerminalPanel::TerminalViewSize() const {
    return QSize(std::max(1, width() - SideWidth()), std::max(1, height()));
}

void TTerminalPanel::StartBeforePage() {
    if (FDestroying)
        return;
    if (const std::optional<TCellGeometry>& cells = KnownCells()) {
        const QSize view = TerminalViewSize();
        const TCellCount size = FitCells(*cells, view.width(), view.height());
        FPage->StartBeforePage(size.Cols, size.Rows);
    }
}

void TTerminalPanel::HandleSessionReport(TSessionReportKind AKind, const std::string& ABody) {
    if (const auto r = ReadSessionReport(AKind == TSessionReportKind::StatusLine, ABody))
        ApplySessionReport(*r);
}

void TTerminalPanel::ApplySessionReport(const TSessionReport& AReport) {
    if (FDestroying)
        return;
    if (const auto* r = std::get_if<TStatusReport>(&AReport)) {
        FStatusLineSeen = true;
        if (!r->SessionId.empty())
            FClaudeSessionId = QString::fromStdString(r->SessionId);
        if (!r->TranscriptPath.empty())
            FTranscriptPath = QString::fromStdString(r->TranscriptPath);
        if (r->Limits.Known()) {
            FRateLimits = r->Limits;
            FRateLimitsAt = std::chrono::system_clock::now();
        }
    } else if (const auto* h = std::get_if<THookReport>(&AReport)) {
        FLastHookEvent = QString::fromStdString(h->Event);
        // Every event names the session; a new one (after /clear) replaces the old.
        if (!h->SessionId.empty())
            FClaudeSessionId = QString::fromStdString(h->SessionId);
        if (!h->TranscriptPath.empty())
            FTranscriptPath = QString::fromStdString(h->TranscriptPath);
        if (h->State) {
            FWaitMessage = *h->State == TSessionState::Waiting ? QString::fromStdString(h->Message) : QString();
            FPage->ApplyHookState(*h->State);
        }
    }
    if (OnSessionReport)
        OnSessionReport(this);
}

void TTerminalPanel::BrowserInitialized() {
    if (FDestroying)
        return;
    FBrowser->SetDefaultBackgroundColor(kPanelBackground);
    FBrowser->RegisterHostObject(QString::fromUtf8(kHostObjectName), FBridge);
    // The bridge is opened only to the terminal page, once it has loaded, and closed the
    // moment any other document starts. This view shows nothing but the terminal page (web
    // pages have a view of their own), so the page keeps receiving output and reporting its
    // state while a web page is shown.
    FBrowser->OnLoadStarted = [this] {
        FPage->SetLive(false);
        FOutbox->Clear();
        FBrowser->SetHostObjectsAttached(false);
    };
    FBrowser->OnLoadFinished = [this](bool AOk) {
        if (AOk && !FDestroying && FBrowser->ShowsFile(TermPageFile())) {
            FPage->SetLive(true);
            FBrowser->SetHostObjectsAttached(true);
        }
    };
    // The renderer is shared by the terminal pages of all tabs, so one crash blanks them all;
    // each loads its page again and the session repaints into it. A page that takes its
    // renderer down every time it loads is given up on, not reloaded in a loop.
    FBrowser->OnRendererGone = [this](const std::string& AHow) {
        if (FDestroying)
            return;
        const bool again = FRendererReload.isValid() && FRendererReload.elapsed() < TPanelTuning::RendererRetryMs;
        LogCrash("Renderer", "The terminal page's renderer " + AHow,
                 again ? "right after the page was loaded again for the same; given up" : "the page is loaded again");
        if (again)
            return;
        FRendererReload.start();
        // The page loads as at first: shown off-screen at the panel's size until it is ready,
        // so that it fits itself to that and not to a parked view. Not from within the
        // engine's own notice, though.
        QTimer::singleShot(0, this, [this] {
            if (FDestroying)
                return;
            FPageReady = false;
            FBrowser->move(-width() - 50, 0);
            PlaceAndShowTerminalView();
            FBrowser->NavigateFile(TermPageFile());
        });
    };
    FBrowser->NavigateFile(TermPageFile());
}

bool TTerminalPanel::HasBlinkStick() const { return FBlinkSticks->HasAny(); }
bool TTerminalPanel::HasBlinkStickPath(const QString& APath) const { return FBlinkSticks->Has(APath.toStdString()); }
void TTerminalPanel::AddBlinkStick(const QString& APath) {
    FBlinkSticks->Add(APath.toStdString(), {Busy(), Waiting(), WaitBlinkOn()});
}
void TTerminalPanel::RemoveBlinkStick(const QString& APath) { FBlinkSticks->Remove(APath.toStdString()); }
void TTerminalPanel::ClearBlinkSticks() { FBlinkSticks->Clear(); }
void TTerminalPanel::UpdateBlinkSticks() { FBlinkSticks->Update({Busy(), Waiting(), WaitBlinkOn()}); }

void TTerminalPanel::HandleBridgeMessage(const QString& AText) {
    if (FBrowser && !FDestroying)
        FPage->HandleMessage(AText.toStdString());
}

void TTerminalPanel::PageReady() {
    // The page has its size: out of hiding, at the panel's size.
    FPageReady = true;
    FBrowser->move(0, 0);
    PlaceAndShowTerminalView();
    RevokeBrowserDropTargets();
    ApplyBackgroundVideo();
    ApplyWatermark();
    WatchDropTargets();
}

std::unique_ptr<ITerminalSession> TTerminalPanel::StartSession(int ACols, int ARows) {
    PrepareChildEnvironment(!OpenConsolePath().empty());
    // A remembered session whose transcript is gone cannot be resumed: Claude would only say
    // so and end. The tab starts afresh in its folder instead.
    std::string resumeFailed;
    if (FResumeMustExist && !FResumeName.isEmpty() &&
        !FindSessionTranscript(FWorkingDir.toStdString(), FResumeName.toStdString(), ClaudeProjectsFolders())) {
        resumeFailed = FResumeName.toStdString();
        FResumeName.clear();
    }
    FResumeMustExist = false;
    if (!resumeFailed.empty())
        FPage->WriteToTerminal(ResumeFailedLine(resumeFailed));
    const QString settings = FSessionBrowser ? FSessionBrowser->SettingsPath() : QString();
    const std::string cmd = BuildCommandLine(ClaudeBaseCommand(), FResumeName.toStdString(),
                                             McpConfigPath().toStdString(), settings.toStdString());
    const auto clamp16 = [](int v) { return static_cast<uint16_t>(std::clamp(v, 0, 65535)); };
    auto session = std::make_unique<TConPtySession>(AppUiQueue(), cmd, FWorkingDir.toStdString(),
                                                    clamp16(ACols), clamp16(ARows));
    session->OnData = [this](TConPtySession&, const std::string& d) { FPage->SessionData(d); };
    session->OnExit = [this](TConPtySession&, uint32_t c) { FPage->SessionExit(c); };
    return session;
}

void TTerminalPanel::WriteToTerminal(const std::string& AText) { FPage->WriteToTerminal(AText); }
void TTerminalPanel::InsertText(const QString& AText) { FPage->InsertText(AText.toStdString()); }
void TTerminalPanel::TypeMessage(const QString& AText) { FPage->TypeMessage(AText.toStdString()); }
bool TTerminalPanel::BracketedPaste() const { return FPage->BracketedPaste(); }

void TTerminalPanel::HandlePasteRequest() {
    if (FDestroying || !FUploadSide)
        return;
    const QClipboard* clipboard = QApplication::clipboard();
    const QMimeData* data = clipboard->mimeData();
    if (data && data->hasImage()) {
        FUploadSide->AskAndSaveImage(clipboard->image(), QStringLiteral("Image from "));
        return;
    }
    FPage->PasteClipboardText(clipboard->text().toStdString());
}

void TTerminalPanel::HandleFileDrop(const QStringList& AFiles) {
    if (FUploadSide)
        FUploadSide->HandleFileDrop(AFiles);
}

void TTerminalPanel::HandleUrlDrop(const QString& AUrl, const QString& ATitle) {
    if (FUploadSide)
        FUploadSide->HandleUrlDrop(AUrl, ATitle);
}

void TTerminalPanel::PasteFilePaths(const QStringList& AFiles) {
    if (FUploadSide)
        FUploadSide->PasteFilePaths(AFiles);
}

void TTerminalPanel::resizeEvent(QResizeEvent* AEvent) {
    QWidget::resizeEvent(AEvent);
    PlaceBrowser();
    if (FSummaryView)
        FSummaryView->setGeometry(rect());
    FRefitTimer->start(); // restarts: the 80 ms begin anew with every resize
}

void TTerminalPanel::PlaceBrowser() {
    // Off-screen until ready, but always at its final size, so the page's first fit (and with
    // it the size Claude starts with) is the real one. The terminal keeps its size also while
    // hidden behind the browser (which hides the attachments too), so Claude's screen does
    // not change size.
    // A background tab's view is parked small: a view keeps frames of its size in this process
    // (the widget's image and the engine's output) even while hidden, several megabytes each.
    // The page does not follow the parked size, and the session keeps its own.
    const QSize view = Parked() ? QSize(TPanelTuning::ParkedViewPx, TPanelTuning::ParkedViewPx) : TerminalViewSize();
    if (FBrowser)
        FBrowser->setGeometry(FBrowser->x() >= 0 ? 0 : -width() - 50, 0, view.width(), view.height());
    if (FUploadSide) {
        const int side = SideWidth();
        FUploadSide->setGeometry(width() - side, 0, side, std::max(1, height()));
    }
    FSessionBrowser->Place(width(), height());
}

void TTerminalPanel::RevokeBrowserDropTargets() {
    if (WindowDragActive() || !FBrowser)
        return;
    FBrowser->RevokeDropTargets();
    FSessionBrowser->RevokeDropTargets();
}

void TTerminalPanel::UpdateTerminalViewShown() {
    if (!FBrowser || FDestroying)
        return;
    const bool covered = FSessionBrowser->Visible() || FSummaryVisible;
    FBrowser->setVisible(!covered && (FInFront || !FPageReady));
}

bool TTerminalPanel::Parked() const { return FPageReady && !FInFront; }

void TTerminalPanel::PlaceAndShowTerminalView() {
    // Placed first: a view going behind is parked while still shown, so its frames shrink at
    // once; one coming to the front gets its size while still hidden, so it is shown at it.
    PlaceBrowser();
    UpdateTerminalViewShown();
    if (Parked())
        ReturnParkedFrames();
}

void TTerminalPanel::ReturnParkedFrames() {
    // One timer for all panels: switching through tabs trims once, after the last switch.
    static QPointer<QTimer> timer;
    if (!timer) {
        timer = new QTimer(qApp);
        timer->setSingleShot(true);
        timer->setInterval(TPanelTuning::ReturnMemoryMs);
        QObject::connect(timer, &QTimer::timeout, [] { ReturnFreedMemory(); });
    }
    timer->start();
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
        // A file gone since the list was made is as unplayable as a broken one: said after
        // this call, as the owner may be in the middle of handing videos out.
        if (!FBackgroundVideo.isEmpty())
            QTimer::singleShot(0, this, [this, token = FVideoToken] {
                if (OnVideoFailed && !FDestroying)
                    OnVideoFailed(this, token);
            });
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
    if (FBrowser)
        FBrowser->ExecuteScript(QString::fromStdString(AScript));
}

} // namespace tsr
