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
#include "u_filewrite.h"
#include "u_tempfolder.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPalette>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QToolButton>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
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

QString TermPageFile() { return QString::fromStdString(TermPagePath().string()); }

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
    // First, as it may raise: nothing is built yet that a failed start would leave behind.
    DeployWebAssets();
    FBridge = new TTerminalBridge(this);
    FBusyTimer = new QTimer(this);
    FBusyTimer->setInterval(TPanelTuning::DropTargetRevokeMs);
    connect(FBusyTimer, &QTimer::timeout, this, [this] { RevokeBrowserDropTargets(); });
    FRefitTimer = new QTimer(this);
    FRefitTimer->setInterval(TPanelTuning::RefitMs);
    FRefitTimer->setSingleShot(true);
    connect(FRefitTimer, &QTimer::timeout, this, [this] { RefitTimerTick(); });
}

TTerminalPanel::~TTerminalPanel() {
    FDestroying = true;
    FMcpServer.reset(); // stops listening and releases waiting tool calls first
    if (!FMcpConfigPath.isEmpty()) {
        std::error_code ec;
        std::filesystem::remove(FMcpConfigPath.toStdString(), ec);
    }
    // The assigned BlinkSticks go dark here once they exist.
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
    // The attachments side panel is built here once it exists.
    FBrowser = new TBrowserControl(this);
    // Off-screen until the page is ready, so nothing half-painted ever shows.
    FBrowser->setGeometry(-width() - 50, 0, std::max(width(), 1), std::max(height(), 1));
    FBrowser->SetExternalDropsEnabled(false);
    FBrowser->SetContextMenuEnabled(false);
    FBrowser->SetAcceleratorKeysEnabled(false);
    FBrowser->OnInitialized = [this] { BrowserInitialized(); };
    FBrowser->show();
    StartSessionMcp();
}

void TTerminalPanel::StartSessionMcp() {
    if (FMcpServer)
        return;
    try {
        FMcpServer = std::make_unique<TSessionMcpServer>(this, AppUiQueue());
    } catch (const std::exception&) {
        return; // no free port: this session simply has no browser tools
    }
    const std::filesystem::path file =
        SessionTempFolder() / McpConfigFileName(FMcpServer->Port());
    try {
        // The file holds the bearer token: readable by this user only.
        WriteFileAtomic(file, McpConfigFileText(FMcpServer->Port(), FMcpServer->Token()), 0600);
        FMcpConfigPath = QString::fromStdString(file.string());
    } catch (const std::exception& e) {
        // Without its file Claude could not start with the block; run without browser tools.
        LogException(e, "StartSessionMcp");
        FMcpServer.reset();
        FMcpConfigPath.clear();
    }
}

void TTerminalPanel::BrowserInitialized() {
    if (FDestroying)
        return;
    FBrowser->SetDefaultBackgroundColor(kPanelBackground);
    FBrowser->RegisterHostObject(QString::fromUtf8(kHostObjectName), FBridge);
    // The bridge is opened only to the terminal page, once it has loaded, and closed the
    // moment any other document starts: a web page shown here never reaches the session.
    FBrowser->OnLoadStarted = [this] {
        FTermPageLive = false;
        FBrowser->SetHostObjectsAttached(false);
    };
    FBrowser->OnLoadFinished = [this](bool AOk) {
        if (AOk && !FDestroying && FBrowser->ShowsFile(TermPageFile())) {
            FTermPageLive = true;
            FBrowser->SetHostObjectsAttached(true);
        }
    };
    NavigateToTermPage();
}

void TTerminalPanel::NavigateToTermPage() { FBrowser->NavigateFile(TermPageFile()); }

// The terminal's view shows nothing but the terminal page; the web pages have a view of their
// own. So the page keeps receiving output and reporting state while a web page is shown.
bool TTerminalPanel::ShowsTerminalPage() const { return FBrowser && FTermPageLive; }

void TTerminalPanel::HandleBridgeMessage(const QString& AText) {
    // Only the terminal page speaks for the session: a web page in this browser never types
    // into it, whatever it manages to reach.
    if (!ShowsTerminalPage())
        return;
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
    FBrowser->move(0, 0);
    PlaceBrowser();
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
    FPasteMode.Feed(AChunk);
    ++FOutputChunks;
    FOutputBytes += AChunk.size();
    // Only a loaded terminal page gets the session's output: while it loads again (after a
    // renderer crash or a reload) it is dropped, and the reattach repaints.
    if (FDestroying || !ShowsTerminalPage())
        return;
    RunScript(WriteScript(Base64Encode(AChunk)));
}

void TTerminalPanel::WriteToTerminal(const std::string& AText) {
    if (FDestroying || !ShowsTerminalPage())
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
    PlaceBrowser();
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
    if (FWebBrowser)
        FWebBrowser->RevokeDropTargets();
}

void TTerminalPanel::FocusTerminal() {
    if (FDestroying || !FBrowser)
        return;
    // Leave a popup menu alone: taking the focus would close it. A tab behind the front one
    // (a session that just started there, say) never takes the keyboard from it.
    if (QApplication::activePopupWidget() || !OnFrontPage())
        return;
    // The view itself never takes focus (its policy is NoFocus); setFocus hands it on to the
    // widget inside that receives the keys, which is what has to have it.
    if (FBrowserVisible && FWebBrowser) {
        FWebBrowser->View()->setFocus(Qt::OtherFocusReason);
        return;
    }
    FBrowser->View()->setFocus(Qt::OtherFocusReason);
    RunScript(FocusScript());
}

bool TTerminalPanel::OnFrontPage() const {
    // Pages stay shown behind each other, so visibility does not tell; the stack does.
    for (const QWidget* w = this; w->parentWidget(); w = w->parentWidget())
        if (const auto* stack = qobject_cast<const QStackedWidget*>(w->parentWidget()))
            return stack->currentWidget() == w;
    return true;
}

void TTerminalPanel::EnsureFocus() {
    if (FDestroying || !FBrowser || !FBrowser->View()->window()->windowHandle())
        return;
    // In the browser view the user may be typing an address or into the page: the focus
    // stays wherever it is inside this panel.
    QWidget* focused = QApplication::focusWidget();
    if (FBrowserVisible && focused && isAncestorOf(focused))
        return;
    FocusTerminal();
}

void TTerminalPanel::InsertText(const QString& AText) {
    if (FSession)
        FSession->WriteInput(AText.toStdString());
}

void TTerminalPanel::TypeMessage(const QString& AText) {
    if (FSession)
        FSession->WriteInput(EncodeTypedMessage(AText.toStdString(), FPasteMode.BracketedPaste()));
}

void TTerminalPanel::HoldSpace(bool ADown) {
    if (FBrowser && !FDestroying)
        RunScript(SpaceHoldScript(ADown));
}

void TTerminalPanel::PlaceBrowser() {
    if (!FBrowser)
        return;
    // Off-screen until ready, but always at the panel's size, so the page's first fit (and
    // with it the size Claude starts with) is the real one. The terminal keeps the whole
    // panel while hidden behind the browser, so Claude's screen does not change size.
    const int left = FBrowser->x() >= 0 ? 0 : -width() - 50;
    FBrowser->setGeometry(left, 0, width(), std::max(1, height()));
    if (FWebBrowser) {
        const int top = FBrowserBar ? FBrowserBar->height() : 0;
        FWebBrowser->setGeometry(0, top, width(), std::max(1, height() - top));
    }
    if (FBrowserBar)
        FBrowserBar->setGeometry(0, 0, width(), FBrowserBar->height());
}

void TTerminalPanel::EnsureBrowserBar() {
    if (FBrowserBar)
        return;
    FBrowserBar = new QWidget(this);
    FBrowserBar->setObjectName(QStringLiteral("FBrowserBar"));
    FBrowserBar->setFixedHeight(30);
    FBrowserBar->setAutoFillBackground(true);
    QPalette pal = FBrowserBar->palette();
    pal.setColor(QPalette::Window, QColor(0x2D, 0x2D, 0x2D));
    FBrowserBar->setPalette(pal);
    QFont icons(QStringLiteral("codicon"));
    icons.setPixelSize(15);
    const auto button = [&](const char* AName, char16_t AGlyph, const char* ATip) {
        auto* b = new QToolButton(FBrowserBar);
        b->setObjectName(QString::fromUtf8(AName));
        b->setText(QString(QChar(AGlyph)));
        b->setFont(icons);
        b->setToolTip(QString::fromUtf8(ATip));
        b->setFixedSize(24, 24);
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet(QStringLiteral("QToolButton { color: #D4D4D4; border: none; background: transparent; }"
                                        "QToolButton:hover { background: #444444; }"));
        return b;
    };
    QToolButton* back = button("BrowserBack", 0xEA9B, "Back");
    QToolButton* forward = button("BrowserForward", 0xEA9C, "Forward");
    QToolButton* reload = button("BrowserReload", 0xEB37, "Reload");
    QToolButton* go = button("BrowserGo", 0xEBFE, "Go");
    back->move(4, 3);
    forward->move(30, 3);
    reload->move(56, 3);
    FUrlEdit = new QLineEdit(FBrowserBar);
    FUrlEdit->setObjectName(QStringLiteral("FUrlEdit"));
    FUrlEdit->setPlaceholderText(QStringLiteral("http://localhost:3000"));
    FUrlEdit->setFrame(false);
    FUrlEdit->setStyleSheet(QStringLiteral("QLineEdit { background: #1E1E1E; color: #D4D4D4; border: none; }"));
    connect(back, &QToolButton::clicked, this, [this] { McpBack(); });
    connect(forward, &QToolButton::clicked, this, [this] { McpForward(); });
    connect(reload, &QToolButton::clicked, this, [this] { McpReload(); });
    connect(go, &QToolButton::clicked, this, [this] { NavigateSessionBrowser(FUrlEdit->text()); });
    connect(FUrlEdit, &QLineEdit::returnPressed, this, [this] { NavigateSessionBrowser(FUrlEdit->text()); });
    // The field and the go button follow the bar's width.
    class TBarLayout : public QObject {
    public:
        TBarLayout(QWidget* ABar, QLineEdit* AEdit, QToolButton* AGo) : QObject(ABar), FEdit(AEdit), FGo(AGo) {}
        bool eventFilter(QObject* AObj, QEvent* AEvent) override {
            if (AEvent->type() == QEvent::Resize) {
                const int w = static_cast<QWidget*>(AObj)->width();
                FEdit->setGeometry(84, 4, std::max(0, w - 118), 22);
                FGo->move(w - 30, 3);
            }
            return false;
        }
        QLineEdit* FEdit;
        QToolButton* FGo;
    };
    FBrowserBar->installEventFilter(new TBarLayout(FBrowserBar, FUrlEdit, go));
    FBrowserBar->hide();
}

void TTerminalPanel::NavigateSessionBrowser(const QString& AUrl) {
    const std::string url = NormaliseBrowserUrl(AUrl.toStdString());
    if (url.empty())
        return;
    FLastUrl = QString::fromStdString(url);
    if (!FBrowserNavigated) {
        FBrowserNavigated = true;
        if (OnBrowserUrlSet && !FDestroying)
            OnBrowserUrlSet(this);
    }
    if (FBrowserVisible) {
        FUrlEdit->setText(FLastUrl);
        FWebBrowser->Navigate(FLastUrl);
    } else {
        ShowBrowserView();
    }
}

void TTerminalPanel::EnsureWebBrowser() {
    if (FWebBrowser)
        return;
    // A view of its own, with no host object: a web page shown here has no way to the session.
    FWebBrowser = new TBrowserControl(this);
    FWebBrowser->setObjectName(QStringLiteral("FWebBrowser"));
    FWebBrowser->SetExternalDropsEnabled(false);
    FWebBrowser->SetContextMenuEnabled(false);
    FWebBrowser->SetAcceleratorKeysEnabled(false);
    // Web pages without a background of their own expect a white one, as in any browser.
    FWebBrowser->SetDefaultBackgroundColor(Qt::white);
    // Every document of this browser records its console for the console tool.
    QWebEngineScript capture;
    capture.setName(QStringLiteral("tsr-console-capture"));
    capture.setInjectionPoint(QWebEngineScript::DocumentCreation);
    capture.setWorldId(QWebEngineScript::MainWorld);
    capture.setRunsOnSubFrames(false);
    capture.setSourceCode(QString::fromUtf8(kConsoleCaptureScript)
                              .replace(QStringLiteral("%LIMIT%"), QString::number(kConsoleCaptureLimit)));
    FWebBrowser->View()->page()->scripts().insert(capture);
    FWebBrowser->hide();
}

void TTerminalPanel::ShowBrowserView() {
    if (FBrowserVisible || FLastUrl.trimmed().isEmpty() || !FBrowser)
        return;
    EnsureBrowserBar();
    EnsureWebBrowser();
    FBrowserVisible = true;
    // The attachments side panel hides here once it exists.
    FBrowserBar->show();
    FBrowserBar->raise();
    FWebBrowser->show();
    FBrowser->hide();
    PlaceBrowser();
    FUrlEdit->setText(FLastUrl);
    FWebBrowser->Navigate(FLastUrl);
    if (FUrlEdit->isVisible())
        FUrlEdit->setFocus();
}

void TTerminalPanel::ShowTerminalView() {
    if (!FBrowserVisible)
        return;
    FBrowserVisible = false;
    if (FBrowserBar)
        FBrowserBar->hide();
    if (FWebBrowser)
        FWebBrowser->hide();
    FBrowser->show();
    PlaceBrowser();
    // The page was hidden, not unloaded: it fits itself again and has everything Claude
    // wrote meanwhile, so there is nothing to reattach.
    FRefitTimer->start();
    FocusTerminal();
}

void TTerminalPanel::ToggleBrowserView() {
    if (FBrowserVisible)
        ShowTerminalView();
    else
        ShowBrowserView();
}

void TTerminalPanel::ReactivateBrowserView() {
    if (FBrowserVisible && FWebBrowser && !FLastUrl.trimmed().isEmpty())
        FWebBrowser->Navigate(FLastUrl);
}

void TTerminalPanel::McpNavigate(const std::string& AUrl) { NavigateSessionBrowser(QString::fromStdString(AUrl)); }

void TTerminalPanel::McpReload() {
    if (FBrowserVisible && FWebBrowser)
        FWebBrowser->Reload();
}

void TTerminalPanel::McpBack() {
    if (FBrowserVisible && FWebBrowser && FWebBrowser->CanGoBack())
        FWebBrowser->GoBack();
}

void TTerminalPanel::McpForward() {
    if (FBrowserVisible && FWebBrowser && FWebBrowser->CanGoForward())
        FWebBrowser->GoForward();
}

void TTerminalPanel::EvalInBrowser(const std::string& AScript, TMcpAnswer ADone) {
    // Shared, so that whichever way this ends answers exactly once.
    auto done = std::make_shared<TMcpAnswer>(std::move(ADone));
    if (!FBrowserVisible || !FWebBrowser) {
        (*done)(std::string());
        return;
    }
    try {
        FWebBrowser->ExecuteScriptAsync(
            QString::fromStdString(AScript),
            [done](const QString& AResult) { (*done)(AResult.toStdString()); });
    } catch (...) {
        (*done)(std::string());
    }
}

void TTerminalPanel::McpEvalJs(const std::string& AScript, TMcpAnswer ADone) {
    EvalInBrowser(AScript, std::move(ADone));
}

void TTerminalPanel::McpGetConsole(TMcpAnswer ADone) {
    EvalInBrowser("JSON.stringify(window.__tsrConsole||[])",
                  [done = std::move(ADone)](std::string AJson) {
                      const std::string r = UnwrapJsonString(AJson);
                      done(r.empty() ? std::string("[]") : r);
                  });
}

void TTerminalPanel::McpGetPageText(TMcpAnswer ADone) {
    EvalInBrowser("document.body?document.body.innerText:\"\"",
                  [done = std::move(ADone)](std::string AJson) { done(UnwrapJsonString(AJson)); });
}

std::string TTerminalPanel::McpCurrentUrl() {
    if (FBrowserVisible && FWebBrowser)
        return FWebBrowser->CurrentUrl().toStdString();
    // Encoded like the shown address, so the client always gets a usable address.
    return QUrl(FLastUrl).toString(QUrl::FullyEncoded).toStdString();
}

void TTerminalPanel::McpScreenshotPngBase64(TMcpAnswer ADone) {
    auto done = std::make_shared<TMcpAnswer>(std::move(ADone));
    if (!FBrowserVisible || !FWebBrowser) {
        (*done)(std::string());
        return;
    }
    try {
        FWebBrowser->CapturePage([done](const QImage& AImage) {
            std::string shot;
            if (AImage.width() > 0) {
                QByteArray png;
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                AImage.save(&buffer, "PNG");
                shot = Base64Encode(
                    std::string_view(png.constData(), static_cast<size_t>(png.size())));
            }
            (*done)(std::move(shot));
        });
    } catch (...) {
        (*done)(std::string());
    }
}

void TTerminalPanel::HandlePasteRequest() {
    // Plain text goes to Claude as typed text; images become attachments once those exist.
    // Several lines arrive as one paste, not as one submitted prompt per line.
    const QString text = QApplication::clipboard()->text();
    if (!text.isEmpty() && FSession)
        FSession->WriteInput(EncodePastedText(text.toStdString(), FPasteMode.BracketedPaste()));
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
