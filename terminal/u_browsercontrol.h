// The embedded browser as the program uses it: one QWebEngineView with exactly the
// operations the pages and the session browser need (host objects, navigation, scripts with
// and without waiting, capture, background colour, and the switches for drops, context menu
// and the browser's own keys). It does not know which page it shows or why.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QWebEnginePage;
class QWebEngineView;
class QWebChannel;

namespace tsr {

struct TBrowserTuning {
    // A waiting script gives up after this long and reports "null".
    static constexpr int ScriptWaitMs = 60000;
};

// Sets the Chromium switches (autoplay without a gesture, no throttling of background
// pages) and, only when running as root, switches the sandbox off. On an X11 desktop
// without any GPU device, OpenGL could only be a software rasteriser: Qt is then told not
// to load an OpenGL driver at all (that alone cost the start-up about 60 ms before the
// first paint), and the web views draw in software from the start. Call before the
// QApplication exists.
void ConfigureBrowserEnvironment();

// Where OpenGL is only a software rasteriser (no GPU: Chromium's frames are made in
// software anyway), the web views hand their frames straight to the window instead of
// through a second, software OpenGL pass, which costs a full-size copy per view in the
// program and time per frame. A real GPU keeps OpenGL, and a scene graph the user chose
// (QT_QUICK_BACKEND, QSG_RHI_BACKEND) stands; so does Qt's own choice outside X11. Finding
// out loads the OpenGL driver (tens of milliseconds), so it runs beside the start-up: call
// this once the QApplication exists. The first browser control waits for the answer and
// applies it; without this call nothing changes. Where ConfigureBrowserEnvironment chose
// software already, there is nothing to find out.
void BeginSceneGraphChoice();
// The variables ConfigureBrowserEnvironment set for Qt's own drawing in this process alone:
// a session's command leaves them out, so Claude and what it starts choose for themselves.
std::vector<std::string> BrowserOnlyVariables();
// Waits for that answer and applies it, once; a web view made without a browser control
// calls this first.
void ApplySceneGraphChoice();
// After applying it: whether the web views will draw through OpenGL (textures the window
// composes) rather than into the window's own software backing store.
bool WebViewsDrawThroughOpenGl();
// Whether OpenGL is left out from the start: an X11 display (DISPLAY set, no Wayland
// display, no other platform asked for), no GPU device, and no graphics choice of the
// user's own in the environment (QT_XCB_GL_INTEGRATION, QT_QUICK_BACKEND, QSG_RHI_BACKEND).
bool SoftwareFromTheStart(bool AHasGpuDevice);
// Whether an OpenGL renderer string names a software rasteriser.
bool IsSoftwareGlRenderer(std::string_view ARenderer);

class TBrowserControl : public QWidget {
    Q_OBJECT
public:
    // The program's own pages run with the default profile and may read the files beside
    // them. ASandboxed gives a profile of its own for web pages from anywhere: a local
    // document there reads no other local file and reaches no address off the disk.
    explicit TBrowserControl(QWidget* AParent = nullptr, bool ASandboxed = false);
    ~TBrowserControl() override;

    // Fires once, from the event loop, when the browser can take host objects and pages.
    std::function<void()> OnInitialized;
    // Fires when a new document starts loading.
    std::function<void()> OnLoadStarted;
    // Fires after every finished load (true when it succeeded).
    std::function<void(bool)> OnLoadFinished;
    // Fires when the shown address changes.
    std::function<void(const QString&)> OnUrlChanged;
    // Fires when the process that ran the page ended (crashed, or was killed), with how it
    // ended in words: the view shows nothing until something is loaded again.
    std::function<void(const std::string&)> OnRendererGone;
    // Sees each key press, key release and input method event on its way to the page, before
    // the page; returning true keeps it from the page.
    std::function<bool(QEvent&)> OnViewInput;

    // Publishes AObject to pages as window.chrome.webview.hostObjects.sync.<AName>: writing
    // its ObjectMessage property hands the string to the object's setObjectMessage slot, in
    // order, also for writes made before the channel is up. Nothing reaches the host until
    // the owner attaches the channel.
    void RegisterHostObject(const QString& AName, QObject* AObject);
    // The owner attaches the channel only while one of the program's own pages is loaded
    // (after its load finished) and detaches it whenever a new document starts.
    void SetHostObjectsAttached(bool AAttached);
    bool HostObjectsAttached() const { return FAttached; }

    void Navigate(const QString& AAddress);
    // Opens a local file. Its path may hold anything a folder name can ("#", "%", "{", spaces):
    // it is never read as the text of an address.
    void NavigateFile(const QString& APath);
    // Whether the loaded document is that local file, compared as addresses, not as text.
    bool ShowsFile(const QString& APath) const;
    void Reload();
    bool CanGoBack() const;
    bool CanGoForward() const;
    void GoBack();
    void GoForward();
    // The shown address, fully encoded (what a client can use as it stands).
    QString CurrentUrl() const;

    // Runs the script and forgets it; scripts run in the order issued.
    void ExecuteScript(const QString& AScript);
    // Runs the script and hands its completion value as JSON text to ADone on the UI thread,
    // exactly once: "null" for undefined and on a script error, "" when no answer comes within
    // ATimeoutMs. Nothing is handed over once this control is gone.
    void ExecuteScriptAsync(const QString& AScript, std::function<void(const QString&)> ADone,
                            int ATimeoutMs = TBrowserTuning::ScriptWaitMs);
    // The same, waiting in a local event loop (the UI keeps running). Never call it from code
    // that runs inside a posted event or a page callback: Chromium's answer can be held back
    // behind the very event being handled, and the wait then runs into its time limit.
    QString ExecuteScriptWait(const QString& AScript, int ATimeoutMs = TBrowserTuning::ScriptWaitMs);

    // The visible page as an image, handed to ADone (a null image when capture failed).
    void CapturePage(const std::function<void(const QImage&)>& ADone);

    void SetDefaultBackgroundColor(const QColor& AColor);
    void SetExternalDropsEnabled(bool AEnabled);
    void SetContextMenuEnabled(bool AEnabled);
    void SetAcceleratorKeysEnabled(bool AEnabled);
    // Makes the view and every widget inside it refuse drops, so that drops reach the window
    // around it. Widgets Chromium adds later are made to refuse them as they come.
    void RevokeDropTargets();

    QWebEngineView* View() const { return FView; }
    // Scripts started so far (for the benchmarks: output must cost one script per chunk).
    quint64 ScriptsRun() const { return FScriptsRun; }

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    // How often a document without its host-object script is loaded again in a row.
    static constexpr int kScriptReloadsMax = 3;
    void CheckHostObjectScript();
    // What every page of this view gets: its settings, its colour, the notice of its renderer.
    void SetUpPage(QWebEnginePage* APage);
    // Puts a new page (of the same profile, with the same scripts) in place of the shown one.
    void ReplacePage();

    QWebEngineView* FView = nullptr;
    QWebChannel* FChannel = nullptr;
    bool FAttached = false;
    bool FSandboxed = false;
    QColor FBackground;
    int FScriptReloads = 0;
    bool FDropsEnabled = false;
    bool FAcceleratorsEnabled = false;
    quint64 FScriptsRun = 0;
};

} // namespace tsr
