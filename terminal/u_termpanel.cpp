#include "u_termpanel.h"

#include "u_attachments.h"
#include "u_browsercontrol.h"
#include "u_colours.h"
#include "u_sharedbeat.h"
#include "u_errorlog.h"
#include "u_freedmemory.h"
#include "u_hidapi.h"
#include "u_outputscheme.h"
#include "u_panelkeys.h"
#include "u_panelsticks.h"
#include "u_sessionbrowser.h"
#include "u_termbridge.h"
#include "u_summaryview.h"
#include "u_termcells.h"
#include "u_termfont.h"
#include "u_webassets.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPalette>
#include <QResizeEvent>
#include <QTimer>
#include <QWebEngineView>
#include <atomic>

namespace tsr {

namespace {

// Output pieces from this size on reach the page as bytes it fetches; smaller ones, such as
// a typed key's echo or a repainted screen, come in the message itself, one step sooner.
constexpr size_t kFetchedOutputBytes = 16 * 1024;

std::atomic<bool> GDragActive{false};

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

TTerminalPanel::TTerminalPanel(QWidget* AOwner, const QString& AWorkingDir)
    : QWidget(AOwner), FStartedAt(std::chrono::system_clock::now()), FWorkingDir(AWorkingDir) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgb(TColours::Background));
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
            FFacts.WaitMessage.clear();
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

int TTerminalPanel::SideWidth() const {
    return FUploadSide ? std::min(FUploadSide->PreferredWidth(), std::max(0, width() - 1)) : 0;
}

QSize TTerminalPanel::TerminalViewSize() const {
    return QSize(std::max(1, width() - SideWidth()), std::max(1, height()));
}

bool TTerminalPanel::HasBlinkStick() const { return FBlinkSticks->HasAny(); }
bool TTerminalPanel::HasBlinkStickPath(const QString& APath) const { return FBlinkSticks->Has(APath.toStdString()); }
void TTerminalPanel::AddBlinkStick(const QString& APath) {
    FBlinkSticks->Add(APath.toStdString(), {Busy(), Waiting(), WaitBlinkOn()});
}
void TTerminalPanel::RemoveBlinkStick(const QString& APath) { FBlinkSticks->Remove(APath.toStdString()); }
void TTerminalPanel::ClearBlinkSticks() { FBlinkSticks->Clear(); }
void TTerminalPanel::UpdateBlinkSticks() { FBlinkSticks->Update({Busy(), Waiting(), WaitBlinkOn()}); }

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

void TTerminalPanel::RunScript(const std::string& AScript) {
    if (FBrowser)
        FBrowser->ExecuteScript(QString::fromStdString(AScript));
}

} // namespace tsr
