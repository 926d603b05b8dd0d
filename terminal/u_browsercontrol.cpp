#include "u_browsercontrol.h"

#include "u_errorlog.h"
#include "u_outputscheme.h"
#include "u_platform.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QApplication>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>
#include <cctype>
#include <future>
#include <memory>

namespace tsr {

namespace {

// One renderer process for all pages of one site: the terminal pages of all tabs share it
// (each renderer of its own would cost the process's base memory again), also a tab opened
// later. Site isolation keeps pages of different sites, and the two profiles, apart.
constexpr const char* kChromiumFlags =
    "--autoplay-policy=no-user-gesture-required --disable-background-timer-throttling "
    "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows "
    "--renderer-process-limit=1 --process-per-site --site-per-process";

// The page side of a host object: a property ObjectMessage whose writes go, in order, to
// the host's setObjectMessage. Writes before the channel is connected are queued.
constexpr const char* kHostObjectShim = R"JS(
(function () {
  var names = %NAMES%;
  window.chrome = window.chrome || {};
  window.chrome.webview = window.chrome.webview || {};
  var hostObjects = window.chrome.webview.hostObjects = window.chrome.webview.hostObjects || {};
  var sync = hostObjects.sync = hostObjects.sync || {};
  var pending = {}, remote = {}, last = {};
  names.forEach(function (name) {
    pending[name] = [];
    last[name] = "";
    var obj = {};
    Object.defineProperty(obj, "ObjectMessage", {
      get: function () { return last[name]; },
      set: function (v) {
        v = String(v);
        last[name] = v;
        if (remote[name]) remote[name].setObjectMessage(v); else pending[name].push(v);
      }
    });
    // What the host object's Output signal carries goes to the page's handler, when it has
    // set one: a delivery costs no script to compile, only a message to parse.
    obj.onoutput = null;
    sync[name] = obj;
    hostObjects[name] = obj;
  });
  // The host attaches the channel only once it trusts the loaded document, so the transport
  // may appear after this script ran: look for it until it is there. Often at first, when it
  // is due; then rarely, as pages it never trusts keep this script for their whole life.
  var tries = 0;
  function connect() {
    if (typeof qt === "undefined" || !qt.webChannelTransport) {
      setTimeout(connect, ++tries < 250 ? 20 : 500);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      names.forEach(function (name) {
        var r = channel.objects[name];
        if (!r) return;
        remote[name] = r;
        if (r.Output)
          r.Output.connect(function (text, bytes, address) {
            if (sync[name].onoutput) sync[name].onoutput(text, bytes, address);
          });
        var q = pending[name]; pending[name] = [];
        q.forEach(function (v) { r.setObjectMessage(v); });
      });
    });
  }
  connect();
})();
)JS";

// Requests that a local document makes for anything but another local file are refused: a
// page opened from disk must not carry what it can see to a server, the loopback one (with
// the session's own MCP server on it) included.
class TLocalDocumentGuard : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& AInfo) override {
        const bool fromDisk = AInfo.firstPartyUrl().isLocalFile() || AInfo.initiator().scheme() == QLatin1String("file");
        // Following a link or an address typed (or sent by Claude) is still a person's choice.
        const bool chosen = AInfo.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
                            (AInfo.navigationType() == QWebEngineUrlRequestInfo::NavigationTypeLink ||
                             AInfo.navigationType() == QWebEngineUrlRequestInfo::NavigationTypeTyped);
        if (fromDisk && !AInfo.requestUrl().isLocalFile() && !chosen)
            AInfo.block(true);
    }
};

// One profile for the session browsers of all tabs, kept in memory only.
QWebEngineProfile* SandboxProfile() {
    static QWebEngineProfile* profile = [] {
        auto* p = new QWebEngineProfile(qApp); // no storage name: nothing goes to disk
        p->setUrlRequestInterceptor(new TLocalDocumentGuard(p));
        return p;
    }();
    return profile;
}

} // namespace

namespace {
// Set by ConfigureBrowserEnvironment for Qt's platform plugin; kept from the sessions.
bool GGlIntegrationOff = false;
QtMessageHandler GNextMessageHandler = nullptr;

// The web engine still asks for its OpenGL context and for a graphics backend, and Qt warns
// that there is none, which is the point: those two warnings are not shown.
void WithoutOpenGlWarning(QtMsgType AType, const QMessageLogContext& AContext, const QString& AText) {
    if (AType == QtWarningMsg &&
        (AText.startsWith(QLatin1String("QXcbIntegration: Cannot create platform OpenGL context")) ||
         AText.trimmed() == QLatin1String("No suitable graphics backend found")))
        return;
    GNextMessageHandler(AType, AContext, AText);
}
} // namespace

bool SoftwareFromTheStart(bool AHasGpuDevice) {
    const auto set = [](const char* AName) { return !qEnvironmentVariableIsEmpty(AName); };
    if (AHasGpuDevice || !set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_XCB_GL_INTEGRATION") ||
        set("QT_QUICK_BACKEND") || set("QSG_RHI_BACKEND") || set("QMLSCENE_DEVICE"))
        return false;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    return platform.isEmpty() || platform.startsWith("xcb");
}

void ConfigureBrowserEnvironment() {
    RegisterOutputScheme();
    if (SoftwareFromTheStart(HasGpuDevice())) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
        GGlIntegrationOff = true;
        if (!GNextMessageHandler)
            GNextMessageHandler = qInstallMessageHandler(WithoutOpenGlWarning);
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--autoplay-policy"))
        flags = (flags.isEmpty() ? QByteArray() : flags + " ") + kChromiumFlags;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    // Chromium refuses to run as root with its sandbox; nowhere else is it switched off.
    if (RunningAsAdministrator())
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

bool IsSoftwareGlRenderer(std::string_view ARenderer) {
    std::string r(ARenderer);
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* soft : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "lavapipe"})
        if (r.find(soft) != std::string::npos)
            return true;
    return false;
}

namespace {

std::future<bool> GSoftwareGlProbe;

bool OpenGlIsSoftware() {
    QOffscreenSurface surface;
    QOpenGLContext context;
    if (!context.create())
        return true; // no OpenGL at all: software is the only way
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface))
        return true;
    const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const bool software = !renderer || IsSoftwareGlRenderer(renderer);
    context.doneCurrent();
    return software;
}

} // namespace

std::vector<std::string> BrowserOnlyVariables() {
    return GGlIntegrationOff ? std::vector<std::string>{"QT_XCB_GL_INTEGRATION"} : std::vector<std::string>{};
}

void ApplySceneGraphChoice() {
    if (GSoftwareGlProbe.valid() && GSoftwareGlProbe.get())
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

bool WebViewsDrawThroughOpenGl() {
    ApplySceneGraphChoice();
    // The software adaptation is asked for by API or by name (QT_QUICK_BACKEND, which the
    // queries only reflect once a scene graph exists).
    const QString named = qEnvironmentVariable("QT_QUICK_BACKEND", qEnvironmentVariable("QMLSCENE_DEVICE"));
    return QQuickWindow::graphicsApi() != QSGRendererInterface::Software &&
           QQuickWindow::sceneGraphBackend() != QLatin1String("software") && named != QLatin1String("software") &&
           named != QLatin1String("softwarecontext");
}

void BeginSceneGraphChoice() {
    // Software was chosen from the start. The variable that said so stays: taking it back
    // now would change the environment while other threads read it.
    if (GGlIntegrationOff)
        return;
    if (GSoftwareGlProbe.valid() || !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ||
        !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
        return;
    // Asked off the GUI thread, which X11's offscreen surfaces allow; elsewhere the answer could
    // be a failure that only looks like a software rasteriser, so Qt's own choice stands.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    GSoftwareGlProbe = std::async(std::launch::async, OpenGlIsSoftware);
}

TBrowserControl::TBrowserControl(QWidget* AParent, bool ASandboxed) : QWidget(AParent) {
    ApplySceneGraphChoice();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FView = new QWebEngineView(this);
    FSandboxed = ASandboxed;
    if (ASandboxed)
        FView->setPage(new QWebEnginePage(SandboxProfile(), FView));
    layout->addWidget(FView);
    FChannel = new QWebChannel(this);
    FView->installEventFilter(this);
    SetContextMenuEnabled(false);
    SetExternalDropsEnabled(false);
    SetUpPage(FView->page());

    connect(FView, &QWebEngineView::loadStarted, this, [this] {
        if (OnLoadStarted)
            OnLoadStarted();
    });
    connect(FView, &QWebEngineView::loadFinished, this, [this](bool ok) {
        RevokeDropTargets();
        if (OnLoadFinished)
            OnLoadFinished(ok);
    });
    connect(FView, &QWebEngineView::urlChanged, this, [this](const QUrl& u) {
        if (OnUrlChanged)
            OnUrlChanged(u.toString());
    });
    // QtWebEngine is ready at once; the event still comes from the loop, as callers expect.
    QPointer<TBrowserControl> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->OnInitialized)
            self->OnInitialized();
    });
}

void TBrowserControl::SetUpPage(QWebEnginePage* APage) {
    auto* settings = APage->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, !FSandboxed);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    if (FBackground.isValid())
        APage->setBackgroundColor(FBackground);
    connect(APage, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus AStatus, int AExitCode) {
                if (!OnRendererGone)
                    return;
                const char* how = AStatus == QWebEnginePage::CrashedTerminationStatus  ? "crashed"
                                  : AStatus == QWebEnginePage::KilledTerminationStatus ? "was killed"
                                  : AStatus == QWebEnginePage::AbnormalTerminationStatus ? "failed"
                                                                                          : "ended";
                OnRendererGone(std::string(how) + ", exit code " + std::to_string(AExitCode));
            });
}

void TBrowserControl::ReplacePage() {
    QPointer<QWebEnginePage> old = FView->page();
    old->setWebChannel(nullptr);
    auto* page = new QWebEnginePage(FSandboxed ? SandboxProfile() : QWebEngineProfile::defaultProfile(), FView);
    SetUpPage(page);
    for (const QWebEngineScript& script : old->scripts().toList())
        page->scripts().insert(script);
    FView->setPage(page);
    if (FAttached)
        page->setWebChannel(FChannel);
    if (old)
        old->deleteLater();
}

TBrowserControl::~TBrowserControl() {
    // The page must go before the channel it may still call into.
    FView->page()->setWebChannel(nullptr);
}

void TBrowserControl::RegisterHostObject(const QString& AName, QObject* AObject) {
    FChannel->registerObject(AName, AObject);
    QStringList names = FChannel->registeredObjects().keys();
    QFile lib(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    lib.open(QIODevice::ReadOnly);
    QString shim = QString::fromUtf8(kHostObjectShim);
    shim.replace(QStringLiteral("%NAMES%"),
                 QString::fromUtf8(QJsonDocument::fromVariant(names).toJson(QJsonDocument::Compact)));
    QWebEngineScript script;
    script.setName(QStringLiteral("tsr-host-objects"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(QString::fromUtf8(lib.readAll()) + QStringLiteral("\n") + shim);
    auto& scripts = FView->page()->scripts();
    for (const QWebEngineScript& old : scripts.find(script.name()))
        scripts.remove(old);
    scripts.insert(script);
}

void TBrowserControl::SetHostObjectsAttached(bool AAttached) {
    if (FAttached == AAttached)
        return;
    FAttached = AAttached;
    FView->page()->setWebChannel(AAttached ? FChannel : nullptr);
    if (AAttached && !FChannel->registeredObjects().isEmpty())
        CheckHostObjectScript();
}

void TBrowserControl::CheckHostObjectScript() {
    // When several pages load into a fresh renderer at once (all the terminal pages, after the
    // renderer they shared ended), the engine may leave out the script a page was given, and
    // the page can never speak. Such a document is loaded again in a new page, a few times at
    // most.
    QPointer<TBrowserControl> self(this);
    const QString hasShim = QStringLiteral("!!(window.chrome && window.chrome.webview)");
    FView->page()->runJavaScript(hasShim, [self](const QVariant& AHas) {
        if (!self || !self->FAttached)
            return;
        if (AHas.toBool()) {
            self->FScriptReloads = 0;
            return;
        }
        if (++self->FScriptReloads > kScriptReloadsMax)
            return;
        LogCrash("Browser", "A page was loaded without the script for its host objects",
                 "loaded again in a new page, try " + std::to_string(self->FScriptReloads));
        QTimer::singleShot(0, self, [self] {
            if (!self)
                return;
            // Loading it again, even with its scripts given anew, does not bring the script
            // back: the engine's page has lost it for good. A new page gets it.
            const QUrl address = self->FView->url();
            self->ReplacePage();
            self->FView->setUrl(address);
        });
    });
}

void TBrowserControl::Navigate(const QString& AAddress) { FView->setUrl(QUrl(AAddress)); }
void TBrowserControl::NavigateFile(const QString& APath) { FView->setUrl(QUrl::fromLocalFile(APath)); }
bool TBrowserControl::ShowsFile(const QString& APath) const {
    return FView->url().adjusted(QUrl::RemoveFragment | QUrl::RemoveQuery) == QUrl::fromLocalFile(APath);
}
void TBrowserControl::Reload() { FView->reload(); }
bool TBrowserControl::CanGoBack() const { return FView->history()->canGoBack(); }
bool TBrowserControl::CanGoForward() const { return FView->history()->canGoForward(); }
void TBrowserControl::GoBack() {
    if (CanGoBack())
        FView->back();
}
void TBrowserControl::GoForward() {
    if (CanGoForward())
        FView->forward();
}
QString TBrowserControl::CurrentUrl() const { return FView->url().toString(QUrl::FullyEncoded); }

void TBrowserControl::ExecuteScript(const QString& AScript) {
    ++FScriptsRun;
    FView->page()->runJavaScript(AScript);
}

void TBrowserControl::ExecuteScriptAsync(const QString& AScript,
                                         std::function<void(const QString&)> ADone,
                                         int ATimeoutMs) {
    struct TState {
        bool Settled = false;
        std::function<void(const QString&)> Done;
        void Settle(const QString& AResult) {
            if (Settled)
                return;
            Settled = true;
            auto done = std::move(Done);
            done(AResult);
        }
    };
    ++FScriptsRun;
    auto state = std::make_shared<TState>();
    state->Done = std::move(ADone);
    // The timer belongs to the view: when the view goes, so does the promise of an answer.
    auto* timer = new QTimer(FView);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [state, timer] {
        timer->deleteLater();
        state->Settle(QString());
    });
    QPointer<QTimer> guard(timer);
    FView->page()->runJavaScript(AScript, [state, guard](const QVariant& v) {
        if (guard)
            guard->deleteLater();
        if (state->Settled)
            return;
        const QJsonValue j = QJsonValue::fromVariant(v);
        if (!v.isValid() || j.isUndefined() || j.isNull()) {
            state->Settle(QStringLiteral("null"));
            return;
        }
        // Wrap in an array so scalars serialise too, then drop the brackets.
        const QByteArray arr = QJsonDocument(QJsonArray{j}).toJson(QJsonDocument::Compact);
        state->Settle(QString::fromUtf8(arr.mid(1, arr.size() - 2)));
    });
    if (!state->Settled && guard)
        timer->start(ATimeoutMs);
}

QString TBrowserControl::ExecuteScriptWait(const QString& AScript, int ATimeoutMs) {
    struct TWait {
        bool Done = false;
        QString Result;
        QEventLoop* Loop = nullptr;
    };
    auto wait = std::make_shared<TWait>();
    QEventLoop loop;
    ExecuteScriptAsync(
        AScript,
        [wait](const QString& AResult) {
            wait->Done = true;
            wait->Result = AResult;
            if (wait->Loop)
                wait->Loop->quit();
        },
        ATimeoutMs);
    if (!wait->Done) {
        wait->Loop = &loop;
        // The view's own timer gives the answer "" in time; this one only guards against
        // the view going away with the question unanswered.
        QTimer::singleShot(ATimeoutMs + 1000, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::AllEvents);
        wait->Loop = nullptr; // a late answer finds nobody waiting
    }
    return wait->Result;
}

void TBrowserControl::CapturePage(const std::function<void(const QImage&)>& ADone) {
    const QImage img = FView->grab().toImage();
    ADone(img);
}

void TBrowserControl::SetDefaultBackgroundColor(const QColor& AColor) {
    FBackground = AColor;
    FView->page()->setBackgroundColor(AColor);
}

void TBrowserControl::SetExternalDropsEnabled(bool AEnabled) {
    FDropsEnabled = AEnabled;
    RevokeDropTargets();
}

void TBrowserControl::SetContextMenuEnabled(bool AEnabled) {
    FView->setContextMenuPolicy(AEnabled ? Qt::DefaultContextMenu : Qt::NoContextMenu);
}

void TBrowserControl::SetAcceleratorKeysEnabled(bool AEnabled) {
    // QtWebEngine binds no keys of its own to reload, back or find: they exist only as page
    // actions, which we never put on a shortcut. Keys go to the page either way; the flag
    // is kept so a later build that adds such actions knows whether to bind them.
    FAcceleratorsEnabled = AEnabled;
}

bool TBrowserControl::eventFilter(QObject* AWatched, QEvent* AEvent) {
    // Keys reach the page through the widget that draws it, the view's focus proxy (what the
    // page leaves unhandled comes back to the view's parent, and is not seen again here).
    if (OnViewInput && AWatched != FView &&
        (AEvent->type() == QEvent::KeyPress || AEvent->type() == QEvent::KeyRelease ||
         AEvent->type() == QEvent::InputMethod) &&
        OnViewInput(*AEvent))
        return true;
    // Chromium builds its drawing widgets when a page first renders (and again after a crash
    // of its renderer); they take drops by default. They are caught as they are added, and
    // once more after their constructors have run.
    if (AEvent->type() == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(AEvent)->child();
        if (child && child->isWidgetType())
            child->installEventFilter(this);
        QPointer<TBrowserControl> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->RevokeDropTargets();
        });
    } else if (AEvent->type() == QEvent::ChildPolished || AEvent->type() == QEvent::Show) {
        RevokeDropTargets();
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

void TBrowserControl::RevokeDropTargets() {
    FView->setAcceptDrops(FDropsEnabled);
    for (QWidget* w : FView->findChildren<QWidget*>())
        w->setAcceptDrops(FDropsEnabled);
}

} // namespace tsr
