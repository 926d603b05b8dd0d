// The terminal page in its view: the view made off-screen, the host object opened to the
// terminal page alone, the page loaded again after its renderer was lost, and the page's
// ready. Which view is in front is u_termpanel_views.cpp's.
#include "u_termpanel.h"

#include "u_browsercontrol.h"
#include "u_colours.h"
#include "u_errorlog.h"
#include "u_outputscheme.h"
#include "u_termbridge.h"
#include "u_webassets.h"

#include <QTimer>

namespace tsr {

namespace {

constexpr const char* kHostObjectName = "corvid";

QString TermPageFile() { return QString::fromStdString(TermPagePath().string()); }

} // namespace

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

void TTerminalPanel::BrowserInitialized() {
    if (FDestroying)
        return;
    FBrowser->SetDefaultBackgroundColor(QColor::fromRgb(TColours::Background));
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

void TTerminalPanel::HandleBridgeMessage(const QString& AText) {
    if (FBrowser && !FDestroying)
        FPage->HandleMessage(AText.toStdString());
}

} // namespace tsr
