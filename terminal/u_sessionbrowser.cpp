/*
 * Gives a tab its own browser: a bar with back, forward, reload, an address field and a go button
 * over a sandboxed web view, both made on first Show as children of the host and laid out by
 * Place. Navigate filters addresses to page schemes and keeps the last one; it then loads it in
 * the shown view or calls Show, which builds and reveals the widgets, fires OnVisibleChanged and
 * loads the address. StartMcp creates the tab's MCP server and writes its configuration and
 * settings files, and the destructor deletes them. The Mcp methods are that server's tools and act
 * only while the view is shown.
 */
#include "u_sessionbrowser.h"

#include "u_base64.h"
#include "u_browsercontrol.h"
#include "u_colours.h"
#include "u_errorlog.h"
#include "u_filewrite.h"
#include "u_program.h"
#include "u_sessionhooks.h"
#include "u_tempfolder.h"
#include "u_termscripts.h"
#include "u_uiqueue_qt.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QEvent>
#include <QLineEdit>
#include <QPalette>
#include <QToolButton>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace tsr {

namespace {

// The bar's fixed height in pixels. Once the bar exists, Place starts the view this far down.
constexpr int kBarHeight = 30;

// The address field and the go button follow the bar's width.
class TBarLayout : public QObject {
public:
    // Parented to the bar, so the filter is deleted along with it.
    TBarLayout(QWidget* ABar, QLineEdit* AEdit, QToolButton* AGo) : QObject(ABar), FEdit(AEdit), FGo(AGo) {}
    // Runs on every resize of the bar. The edit starts at x 84, after the three 24-pixel buttons
    // at 4, 30 and 56, and leaves 118 pixels. A 600-pixel bar gives an edit 482 wide that ends at
    // 566, with the go button at 570. A bar narrower than 118 pixels gives the edit zero width,
    // not a negative one. Returning false lets the bar still handle the event itself.
    bool eventFilter(QObject* AObj, QEvent* AEvent) override {
        if (AEvent->type() == QEvent::Resize) {
            const int w = static_cast<QWidget*>(AObj)->width();
            FEdit->setGeometry(84, 4, std::max(0, w - 118), 22);
            FGo->move(w - 30, 3);
        }
        return false;
    }

private:
    QLineEdit* FEdit;
    QToolButton* FGo;
};

} // namespace

// No widgets are made here; the bar and the view wait for the first Show.
TSessionBrowser::TSessionBrowser(QWidget* AHost) : QObject(AHost), FHost(AHost) {}

TSessionBrowser::~TSessionBrowser() {
    // Set first, so a Navigate reached while the server is torn down below does not fire OnUrlSet.
    FDestroying = true;
    FMcpServer.reset(); // stops listening and releases waiting tool calls first
    // An empty path is skipped. The error_code overload of remove reports a failed removal instead
    // of throwing, and the failure is then ignored.
    for (const QString& file : {FMcpConfigPath, FSettingsPath})
        if (!file.isEmpty()) {
            std::error_code ec;
            std::filesystem::remove(file.toStdString(), ec);
        }
}

QString HookRelayProgram() {
    const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           QString::fromUtf8(TProgram::AppName) + QStringLiteral("-hook");
    // Only the copy beside the program is checked; the build path is returned without any check.
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStringLiteral(TSR_RELAY_BUILD_PATH);
}

void TSessionBrowser::StartMcp(const QString& AWorkDir, TSessionReportSink AReports) {
    // Only a live server makes this a no-op. After a failed start FMcpServer is null, so a later
    // call tries again.
    if (FMcpServer)
        return;
    try {
        FMcpServer = std::make_unique<TSessionMcpServer>(this, AppUiQueue(), std::move(AReports));
    } catch (const std::exception&) {
        return; // no free port: this session simply has no browser tools
    }
    // The file name carries the server's port, so each server gets its own file in the session
    // temp folder.
    const std::filesystem::path file = SessionTempFolder() / McpConfigFileName(FMcpServer->Port());
    try {
        // The file holds the bearer token: readable by this user only.
        WriteFileAtomic(file, McpConfigFileText(FMcpServer->Port(), FMcpServer->Token()), 0600);
        FMcpConfigPath = QString::fromStdString(file.string());
    } catch (const std::exception& e) {
        // Without its file Claude could not start with the block; run without browser tools.
        LogException(e, "StartSessionMcp");
        // Dropping the server too makes McpServer() return null, and a later StartMcp can try
        // again.
        FMcpServer.reset();
        FMcpConfigPath.clear();
        return;
    }
    // This is written only after the configuration file exists, because the hook and status line
    // commands pass that file's path to the relay. If writing it fails, the server and its
    // configuration file are kept.
    const std::filesystem::path settings = SessionTempFolder() / SessionSettingsFileName(FMcpServer->Port());
    try {
        // Names the configuration file, and with it the token: this user's only, as that file.
        const std::string text = SessionSettingsText(HookRelayProgram().toStdString(), file.string(),
                                                     UserStatusLine(AWorkDir.toStdString()));
        WriteFileAtomic(settings, text, 0600);
        FSettingsPath = QString::fromStdString(settings.string());
    } catch (const std::exception& e) {
        // Claude runs as before, without hooks: the state comes from the screen again.
        LogException(e, "StartSessionHooks");
        FSettingsPath.clear();
    }
}

// Builds the bar once and leaves it hidden until Show. The buttons draw their glyphs from the
// codicon font by code point. The three history buttons have fixed places; TBarLayout places the
// edit and the go button.
void TSessionBrowser::EnsureBar() {
    if (FBar)
        return;
    FBar = new QWidget(FHost);
    FBar->setObjectName(QStringLiteral("FBrowserBar"));
    FBar->setFixedHeight(kBarHeight);
    FBar->setAutoFillBackground(true);
    QPalette pal = FBar->palette();
    pal.setColor(QPalette::Window, QColor::fromRgb(TColours::Raised));
    FBar->setPalette(pal);
    QFont icons(QStringLiteral("codicon"));
    icons.setPixelSize(15);
    const auto button = [&](const char* AName, char16_t AGlyph, const char* ATip) {
        auto* b = new QToolButton(FBar);
        b->setObjectName(QString::fromUtf8(AName));
        b->setText(QString(QChar(AGlyph)));
        b->setFont(icons);
        b->setToolTip(QString::fromUtf8(ATip));
        b->setFixedSize(24, 24);
        // Clicking a button does not take focus from the page or the address field.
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
    FUrlEdit = new QLineEdit(FBar);
    FUrlEdit->setObjectName(QStringLiteral("FUrlEdit"));
    FUrlEdit->setPlaceholderText(QStringLiteral("http://localhost:3000"));
    FUrlEdit->setFrame(false);
    FUrlEdit->setStyleSheet(QStringLiteral("QLineEdit { background: #1E1E1E; color: #D4D4D4; border: none; }"));
    connect(back, &QToolButton::clicked, this, [this] { McpBack(); });
    connect(forward, &QToolButton::clicked, this, [this] { McpForward(); });
    connect(reload, &QToolButton::clicked, this, [this] { McpReload(); });
    // Both Go and Return pass the raw text; Navigate normalises and filters it.
    connect(go, &QToolButton::clicked, this, [this] { Navigate(FUrlEdit->text()); });
    connect(FUrlEdit, &QLineEdit::returnPressed, this, [this] { Navigate(FUrlEdit->text()); });
    // The filter acts only on resize, so the edit and the go button get their geometry when Place
    // sets the bar's width.
    FBar->installEventFilter(new TBarLayout(FBar, FUrlEdit, go));
    FBar->hide();
}

void TSessionBrowser::EnsureView() {
    if (FView)
        return;
    // A view of its own, with no host object: a web page shown here has no way to the session.
    FView = new TBrowserControl(FHost, /*ASandboxed=*/true);
    FView->setObjectName(QStringLiteral("FWebBrowser"));
    FView->SetExternalDropsEnabled(false);
    FView->SetContextMenuEnabled(false);
    FView->SetAcceleratorKeysEnabled(false);
    // Web pages without a background of their own expect a white one, as in any browser.
    FView->SetDefaultBackgroundColor(Qt::white);
    // Every document of this browser records its console for the console tool.
    QWebEngineScript capture;
    capture.setName(QStringLiteral("tsr-console-capture"));
    capture.setInjectionPoint(QWebEngineScript::DocumentCreation);
    capture.setWorldId(QWebEngineScript::MainWorld);
    capture.setRunsOnSubFrames(false);
    // Injected at document creation so the capture is in place before the page's own scripts run.
    // Only the top frame gets it. The %LIMIT% placeholder is filled in before insertion.
    capture.setSourceCode(QString::fromUtf8(kConsoleCaptureScript)
                              .replace(QStringLiteral("%LIMIT%"), QString::number(kConsoleCaptureLimit)));
    FView->View()->page()->scripts().insert(capture);
    FView->hide();
}

void TSessionBrowser::Place(int AWidth, int AHeight) {
    if (FView) {
        const int top = FBar ? FBar->height() : 0;
        // The view sits below the bar and keeps at least one pixel of height: a 20-pixel host
        // gives 20 - 30 = -10, which becomes 1.
        FView->setGeometry(0, top, AWidth, std::max(1, AHeight - top));
    }
    if (FBar)
        FBar->setGeometry(0, 0, AWidth, FBar->height());
}

void TSessionBrowser::Navigate(const QString& AUrl) {
    const std::string url = NormaliseBrowserUrl(AUrl.toStdString());
    // An address that normalises to empty, or that has any other scheme, is dropped silently.
    if (url.empty())
        return;
    // Pages only: a script address ("javascript://...") would run in whatever is shown.
    static const QStringList kSchemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                                         QStringLiteral("about")};
    if (!kSchemes.contains(QUrl(QString::fromStdString(url)).scheme().toLower()))
        return;
    // Kept even while hidden, so that Show and Reactivate can load it later.
    FLastUrl = QString::fromStdString(url);
    // OnUrlSet fires for the first accepted address only; HasUrl reports the same flag.
    if (!FNavigated) {
        FNavigated = true;
        if (OnUrlSet && !FDestroying)
            OnUrlSet();
    }
    // While shown, the page loads in place. Otherwise Show reveals the view and loads FLastUrl
    // itself, so the address is not loaded twice.
    if (FVisible) {
        FUrlEdit->setText(FLastUrl);
        FView->Navigate(FLastUrl);
    } else {
        Show();
    }
}

void TSessionBrowser::Show() {
    // Nothing is shown without an address. Once shown, a second call does nothing.
    if (FVisible || FLastUrl.trimmed().isEmpty())
        return;
    EnsureBar();
    EnsureView();
    FVisible = true;
    FBar->show();
    // Raised so the bar stays above the host's other children.
    FBar->raise();
    FView->show();
    Place(FHost->width(), FHost->height());
    if (OnVisibleChanged)
        OnVisibleChanged(true);
    FUrlEdit->setText(FLastUrl);
    FView->Navigate(FLastUrl);
    // isVisible is true only when every ancestor is visible too, so focus is not set on a field
    // inside a hidden host.
    if (FUrlEdit->isVisible())
        FUrlEdit->setFocus();
}

// The widgets and FLastUrl are kept, so a later Show loads the same address again.
void TSessionBrowser::Hide() {
    if (!FVisible)
        return;
    FVisible = false;
    if (FBar)
        FBar->hide();
    if (FView)
        FView->hide();
    if (OnVisibleChanged)
        OnVisibleChanged(false);
}

void TSessionBrowser::Reactivate() {
    if (FVisible && FView && !FLastUrl.trimmed().isEmpty())
        FView->Navigate(FLastUrl);
}

void TSessionBrowser::Focus() {
    if (FVisible && FView)
        FView->View()->setFocus(Qt::OtherFocusReason);
}

void TSessionBrowser::RevokeDropTargets() {
    if (FView)
        FView->RevokeDropTargets();
}

void TSessionBrowser::McpNavigate(const std::string& AUrl) { Navigate(QString::fromStdString(AUrl)); }

void TSessionBrowser::McpReload() {
    if (FVisible && FView)
        FView->Reload();
}

// These act only while the view is shown. Back and Forward also do nothing at the end of the
// history.
void TSessionBrowser::McpBack() {
    if (FVisible && FView && FView->CanGoBack())
        FView->GoBack();
}

void TSessionBrowser::McpForward() {
    if (FVisible && FView && FView->CanGoForward())
        FView->GoForward();
}

void TSessionBrowser::Eval(const std::string& AScript, TMcpAnswer ADone) {
    // Shared, so that whichever way this ends answers exactly once.
    auto done = std::make_shared<TMcpAnswer>(std::move(ADone));
    // An empty string is the answer both when no page is shown and when starting the script
    // throws.
    if (!FVisible || !FView) {
        (*done)(std::string());
        return;
    }
    try {
        FView->ExecuteScriptAsync(QString::fromStdString(AScript),
                                  [done](const QString& AResult) { (*done)(AResult.toStdString()); });
    } catch (...) {
        (*done)(std::string());
    }
}

void TSessionBrowser::McpEvalJs(const std::string& AScript, TMcpAnswer ADone) { Eval(AScript, std::move(ADone)); }

void TSessionBrowser::McpGetConsole(TMcpAnswer ADone) {
    // Reads the array that the injected capture script keeps in window.__tsrConsole, stringified
    // inside the page. The outer JSON string is then unwrapped. An empty unwrapped result, such as
    // when no page is shown, becomes "[]".
    Eval("JSON.stringify(window.__tsrConsole||[])", [done = std::move(ADone)](std::string AJson) {
        const std::string r = UnwrapJsonString(AJson);
        done(r.empty() ? std::string("[]") : r);
    });
}

void TSessionBrowser::McpGetPageText(TMcpAnswer ADone) {
    // A page without a body gives the empty string.
    Eval("document.body?document.body.innerText:\"\"",
         [done = std::move(ADone)](std::string AJson) { done(UnwrapJsonString(AJson)); });
}

std::string TSessionBrowser::McpCurrentUrl() {
    if (FVisible && FView)
        return FView->CurrentUrl().toStdString();
    // Encoded like the shown address, so the client always gets a usable address.
    return QUrl(FLastUrl).toString(QUrl::FullyEncoded).toStdString();
}

void TSessionBrowser::McpScreenshotPngBase64(TMcpAnswer ADone) {
    auto done = std::make_shared<TMcpAnswer>(std::move(ADone));
    if (!FVisible || !FView) {
        (*done)(std::string());
        return;
    }
    try {
        FView->CapturePage([done](const QImage& AImage) {
            std::string shot;
            // A capture with zero width gives an empty answer. Otherwise the image is encoded to
            // PNG in memory and then to Base64.
            if (AImage.width() > 0) {
                QByteArray png;
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                AImage.save(&buffer, "PNG");
                shot = Base64Encode(std::string_view(png.constData(), static_cast<size_t>(png.size())));
            }
            (*done)(std::move(shot));
        });
    } catch (...) {
        (*done)(std::string());
    }
}

} // namespace tsr
