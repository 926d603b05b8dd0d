// The panel's views and its keyboard: which view is in front (terminal, session browser,
// summary sheet), which of them has the keyboard, the way a typed key takes to the session,
// and the session browser's tools as the MCP server reaches them. What a tab is and how its
// session runs is u_termpanel.cpp's.
#include "u_termpanel.h"

#include "u_attachments.h"
#include "u_browsercontrol.h"
#include "u_sharedbeat.h"
#include "u_panelkeys.h"
#include "u_sessionbrowser.h"
#include "u_summaryview.h"
#include "u_termpage.h"
#include "u_termscripts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QStyleHints>
#include <QTimer>
#include <QWebEngineView>
#include <memory>

namespace tsr {

TSharedBeat& TTerminalPanel::DropTargetBeat() {
    static TSharedBeat beat(TPanelTuning::DropTargetRevokeMs, "FDropTargetBeat");
    return beat;
}

void TTerminalPanel::WatchDropTargets() {
    DropTargetBeat().Watch(this, [this] {
        if (FInFront && !FDestroying)
            RevokeBrowserDropTargets();
    });
}

namespace {

// Terminal views being set up, and the application's own caret flash time meanwhile.
int GCaretHolds = 0;
int GCaretFlash = 0;

void HoldCaretBlink() {
    if (GCaretHolds++ == 0) {
        GCaretFlash = QGuiApplication::styleHints()->cursorFlashTime();
        QGuiApplication::styleHints()->setCursorFlashTime(0);
    }
}

void ReleaseCaretBlink() {
    if (--GCaretHolds == 0)
        QGuiApplication::styleHints()->setCursorFlashTime(GCaretFlash);
}

} // namespace

void TTerminalPanel::CreateTerminalView() {
    // The page's input field holds the keyboard but is never seen (the terminal draws its own
    // cursor); the engine would still blink its text caret there, a frame each time, in the
    // tab in front all day. The engine takes the blink rate from the application's style
    // hints once, as it sets a page up (at the latest for its first load); the rest of the
    // application has its own back once the page has loaded.
    if (FDestroying || FBrowser)
        return;
    HoldCaretBlink();
    CreateTerminalViewNow();
    auto held = std::make_shared<bool>(true);
    const auto release = [held] {
        if (*held) {
            *held = false;
            ReleaseCaretBlink();
        }
    };
    connect(FBrowser->View(), &QWebEngineView::loadFinished, qApp, release);
    connect(FBrowser, &QObject::destroyed, qApp, release);
}

void TTerminalPanel::SetInFront(bool AInFront) {
    if (FInFront == AInFront)
        return;
    FInFront = AInFront;
    const bool wasShown = FBrowser && FBrowser->isVisibleTo(this);
    PlaceAndShowTerminalView();
    // Shown again: the window may have changed size meanwhile, and a hidden page does not fit
    // itself.
    if (FBrowser && !wasShown && FBrowser->isVisibleTo(this))
        FRefitTimer->start();
    // Behind, its views were left to themselves by the shared drop tick.
    if (FInFront)
        RevokeBrowserDropTargets();
}

bool TTerminalPanel::OnFrontPage() const {
    // Pages stay shown behind each other, so visibility does not tell; the stack does.
    for (const QWidget* w = this; w->parentWidget(); w = w->parentWidget())
        if (const auto* stack = qobject_cast<const QStackedWidget*>(w->parentWidget()))
            return stack->currentWidget() == w;
    return true;
}

void TTerminalPanel::FocusTerminal() {
    if (FDestroying)
        return;
    // Leave a popup menu alone: taking the focus would close it. A tab behind the front one
    // (a session that just started there, say) never takes the keyboard from it.
    if (QApplication::activePopupWidget() || !OnFrontPage())
        return;
    FFocusWanted = !window()->isActiveWindow();
    // The summary note lies over everything: the keyboard goes to it (to scroll).
    if (FSummaryVisible && FSummaryView) {
        FSummaryView->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (FSessionBrowser->Visible()) {
        FSessionBrowser->Focus();
        return;
    }
    // No view yet (the session may start first): the panel takes the keys and holds them.
    if (!FBrowser) {
        setFocus(Qt::OtherFocusReason);
        return;
    }
    // The view itself never takes focus (its policy is NoFocus); setFocus hands it on to the
    // widget inside that receives the keys, which is what has to have it.
    FBrowser->View()->setFocus(Qt::OtherFocusReason);
    RunScript(FocusScript());
}

void TTerminalPanel::EnsureFocus() {
    if (FDestroying || !window()->windowHandle())
        return;
    // In the browser view the user may be typing an address or into the page: the focus
    // stays wherever it is inside this panel.
    QWidget* focused = QApplication::focusWidget();
    if (FSessionBrowser->Visible() && focused && isAncestorOf(focused))
        return;
    // A label being edited in the attachments panel keeps the keyboard.
    if (FUploadSide && FUploadSide->Renaming())
        return;
    FocusTerminal();
}

bool TTerminalPanel::TakeViewInput(QEvent& AEvent) {
    // The engine takes a key to the page and the page its input back, two trips between
    // processes: a plain character skips them and reaches the program at once.
    return !FDestroying && FKeys->ViewInput(AEvent);
}

void TTerminalPanel::TypeKey(const QKeyEvent& AEvent) {
    if (!FDestroying)
        FKeys->PanelKey(AEvent);
}

void TTerminalPanel::keyPressEvent(QKeyEvent* AEvent) {
    // Only keys typed at the terminal: the panel itself, or its view before the view has the
    // widget that takes keys, had the keyboard. Not what a child left unhandled (the page's own
    // unhandled keys come back this way, as do the address bar's).
    QWidget* focused = QApplication::focusWidget();
    if (!FDestroying && (focused == this || (FBrowser && focused == FBrowser->View()))) {
        FKeys->PanelKey(*AEvent);
        AEvent->accept();
        return;
    }
    QWidget::keyPressEvent(AEvent);
}

void TTerminalPanel::HoldSpace(bool ADown) {
    if (FBrowser && !FDestroying)
        RunScript(SpaceHoldScript(ADown));
}

void TTerminalPanel::BrowserVisibleChanged(bool AVisible) {
    if (!FBrowser)
        return;
    UpdateTerminalViewShown();
    FUploadSide->FollowTerminalView(!AVisible);
    PlaceBrowser();
    if (AVisible)
        return;
    // The page was hidden, not unloaded: it fits itself again and has everything Claude
    // wrote meanwhile, so there is nothing to reattach.
    FRefitTimer->start();
    FocusTerminal();
}

void TTerminalPanel::ShowSummaryView(const QString& AText) {
    if (!FSummaryView) {
        FSummaryView = new TSummaryOverlay(this);
        FSummaryView->setGeometry(rect());
    }
    FSummaryView->ShowText(AText);
    FSummaryVisible = true;
    FSummaryView->show();
    FSummaryView->raise();
    UpdateTerminalViewShown();
    if (QWidget* bar = findChild<QWidget*>(QStringLiteral("FBrowserBar"), Qt::FindDirectChildrenOnly))
        bar->hide();
    if (FUploadSide)
        FUploadSide->hide();
    FocusTerminal(); // the keyboard goes to the note
}

void TTerminalPanel::HideSummaryView() {
    FSummaryVisible = false;
    if (FSummaryView)
        FSummaryView->hide();
    // Back to the terminal, also when a web page was shown before the note: leaving the
    // browser view hides its bar and view and shows the terminal page (which never left).
    if (FSessionBrowser->Visible()) {
        FSessionBrowser->Hide(); // brings the terminal back through BrowserVisibleChanged
        return;
    }
    if (!FBrowser)
        return;
    UpdateTerminalViewShown();
    FUploadSide->FollowTerminalView(true);
    PlaceBrowser();
    FRefitTimer->start();
    FocusTerminal();
}

void TTerminalPanel::NavigateSessionBrowser(const QString& AUrl) { FSessionBrowser->Navigate(AUrl); }
void TTerminalPanel::ShowBrowserView() {
    if (FBrowser)
        FSessionBrowser->Show();
}
void TTerminalPanel::ShowTerminalView() { FSessionBrowser->Hide(); }
void TTerminalPanel::ToggleBrowserView() {
    if (FSessionBrowser->Visible())
        ShowTerminalView();
    else
        ShowBrowserView();
}
void TTerminalPanel::ReactivateBrowserView() { FSessionBrowser->Reactivate(); }
bool TTerminalPanel::BrowserViewVisible() const { return FSessionBrowser->Visible(); }
bool TTerminalPanel::BrowserHasUrl() const { return FSessionBrowser->HasUrl(); }
QString TTerminalPanel::McpConfigPath() const { return FSessionBrowser ? FSessionBrowser->McpConfigPath() : QString(); }
TSessionMcpServer* TTerminalPanel::McpServer() const { return FSessionBrowser->McpServer(); }
QLineEdit* TTerminalPanel::UrlEdit() const { return FSessionBrowser->UrlEdit(); }

void TTerminalPanel::McpNavigate(const std::string& AUrl) { FSessionBrowser->McpNavigate(AUrl); }
void TTerminalPanel::McpReload() { FSessionBrowser->McpReload(); }
void TTerminalPanel::McpBack() { FSessionBrowser->McpBack(); }
void TTerminalPanel::McpForward() { FSessionBrowser->McpForward(); }
void TTerminalPanel::McpEvalJs(const std::string& AScript, TMcpAnswer ADone) {
    FSessionBrowser->McpEvalJs(AScript, std::move(ADone));
}
void TTerminalPanel::McpGetConsole(TMcpAnswer ADone) { FSessionBrowser->McpGetConsole(std::move(ADone)); }
void TTerminalPanel::McpGetPageText(TMcpAnswer ADone) { FSessionBrowser->McpGetPageText(std::move(ADone)); }
std::string TTerminalPanel::McpCurrentUrl() { return FSessionBrowser->McpCurrentUrl(); }
void TTerminalPanel::McpScreenshotPngBase64(TMcpAnswer ADone) {
    FSessionBrowser->McpScreenshotPngBase64(std::move(ADone));
}

} // namespace tsr
