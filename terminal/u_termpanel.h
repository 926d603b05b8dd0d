// One session tab: the view that shows the terminal page, the page's host object and the
// pty session running Claude, plus the session browser, a second view created on first use.
// It pumps output into the page and input into the session, keeps the console size in step
// with the page, turns the page's screen reports into Busy and Waiting, and forwards video,
// watermark and volume into the page. The terminal page stays loaded while the browser is
// shown, so output and state follow Claude all the time. Tabs, settings and devices belong
// to the main window; this panel only reports through events.
#pragma once

#include "u_conpty.h"
#include "u_mcpserver.h"
#include "u_pastemode.h"
#include "u_termscripts.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QLineEdit;
class QTimer;

namespace tsr {

class TBrowserControl;
class TTerminalBridge;

struct TPanelTuning {
    // Chromium keeps adding widgets that would take drops away from the main window.
    static constexpr int DropTargetRevokeMs = 700;
    // Panel resizes are coalesced into one page refit.
    static constexpr int RefitMs = 80;
    // After a reload, the console goes one row smaller and this much later back, so
    // Claude repaints its whole screen into the fresh page.
    static constexpr int ReattachMs = 150;
    // Blink phase while Claude waits for an answer.
    static constexpr int WaitBlinkMs = 600;
};

// Set by the main window while a drag is over it: the panels then leave drop targets alone.
void SetWindowDragActive(bool AActive);
bool WindowDragActive();

// "Cascadia Mono" when installed (it comes with the program), else "Consolas" with a
// one-time warning.
QString TerminalFontName();

class TTerminalPanel : public QWidget, public IBrowserController {
    Q_OBJECT
public:
    // Deploys the web assets; a failure there propagates to the caller.
    TTerminalPanel(QWidget* AOwner, const QString& AWorkingDir);
    ~TTerminalPanel() override;

    // Builds the hidden browser and starts it; once per panel.
    void InitTerminal();
    // Types the text straight into the session (not through the page).
    void InsertText(const QString& AText);
    // Types a message, line breaks and all, and submits it once: as a bracketed paste when
    // the program asked for that, so no line break inside it sends early.
    void TypeMessage(const QString& AText);
    // Whether the program has switched bracketed paste on (ESC "[?2004h"), from its output.
    bool BracketedPaste() const { return FPasteMode.BracketedPaste(); }
    void HoldSpace(bool ADown);
    void FocusTerminal();
    void EnsureFocus();
    // Writes host text (e.g. red status lines) into the terminal page.
    void WriteToTerminal(const std::string& AText);
    void PlayVideo(const QString& APath, TWallTime AEpoch, int AToken);
    void SetWatermarkLive(const QString& APath);

    // Every page message passes here (from the host object's property write).
    void HandleBridgeMessage(const QString& AText);

    QString ResumeName() const { return FResumeName; }
    void SetResumeName(const QString& A) { FResumeName = A; }
    QString BackgroundVideo() const { return FBackgroundVideo; }
    void SetBackgroundVideo(const QString& A) { FBackgroundVideo = A; }
    int VideoVolume() const { return FVideoVolume; }
    void SetVideoVolume(int AVolume);
    bool AudioActive() const { return FAudioActive; }
    void SetAudioActive(bool AActive);
    TWallTime VideoEpoch() const { return FVideoEpoch; }
    void SetVideoEpoch(TWallTime A) { FVideoEpoch = A; }
    int VideoToken() const { return FVideoToken; }
    void SetVideoToken(int A) { FVideoToken = A; }
    QString Watermark() const { return FWatermark; }
    void SetWatermark(const QString& A) { FWatermark = A; }
    QString WorkingDir() const { return FWorkingDir; }
    TWallTime StartedAt() const { return FStartedAt; }
    QString Title() const { return FTitle; }
    void SetTitle(const QString& A) { FTitle = A; }
    bool Busy() const { return FBusy; }
    bool Waiting() const { return FWaiting; }
    bool WaitBlinkOn() const { return FWaitBlinkOn; }

    std::function<void(int ATabNumber, bool ARename)> OnTabHotkey;
    std::function<void(TTerminalPanel* ASender, int AToken)> OnVideoEnded;
    std::function<void(TTerminalPanel* ASender)> OnBusyChanged;
    std::function<void(TTerminalPanel* ASender)> OnBrowserUrlSet;

    // For the main window's wiring and for tests: the terminal page's view, and the session
    // browser's (none until a web page was first shown).
    TBrowserControl* Browser() const { return FBrowser; }
    TBrowserControl* WebBrowser() const { return FWebBrowser; }
    TConPtySession* Session() const { return FSession.get(); }
    // Output chunks received from the session so far (for the benchmarks).
    quint64 OutputChunks() const { return FOutputChunks; }
    quint64 OutputBytes() const { return FOutputBytes; }
    // The session browser: a web page shown in place of the terminal page.
    void NavigateSessionBrowser(const QString& AUrl);
    void ShowBrowserView();
    void ShowTerminalView();
    void ToggleBrowserView();
    void ReactivateBrowserView();
    bool BrowserViewVisible() const { return FBrowserVisible; }
    bool BrowserHasUrl() const { return FBrowserNavigated; }
    QString McpConfigPath() const { return FMcpConfigPath; }
    TSessionMcpServer* McpServer() const { return FMcpServer.get(); }
    QLineEdit* UrlEdit() const { return FUrlEdit; }

    // What Claude's browser tools do, on the UI thread.
    void McpNavigate(const std::string& AUrl) override;
    void McpReload() override;
    void McpBack() override;
    void McpForward() override;
    void McpEvalJs(const std::string& AScript, TMcpAnswer ADone) override;
    void McpGetConsole(TMcpAnswer ADone) override;
    void McpGetPageText(TMcpAnswer ADone) override;
    std::string McpCurrentUrl() override;
    void McpScreenshotPngBase64(TMcpAnswer ADone) override;
    // Called for right click and Ctrl+V in the page.
    void HandlePasteRequest();

protected:
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    void BrowserInitialized();
    void PageReady(int ACols, int ARows);
    void StartSession(int ACols, int ARows);
    void SessionData(const std::string& AChunk);
    void SessionExit(uint32_t AExitCode);
    void ApplyScreenState(const std::string& AState);
    void SetBusyFlag(bool ABusy);
    void WaitBlinkTimerTick();
    void RefitTimerTick();
    void ReattachTimerTick();
    void RevokeBrowserDropTargets();
    void ApplyBackgroundVideo();
    void ApplyVideoVolume();
    void ApplyWatermark();
    void RunScript(const std::string& AScript);
    void StartSessionMcp();
    void EnsureBrowserBar();
    void EnsureWebBrowser();
    void PlaceBrowser();
    // Hands the completion value as JSON text to ADone, "" while no page is shown.
    void EvalInBrowser(const std::string& AScript, TMcpAnswer ADone);
    bool ShowsTerminalPage() const;
    // Whether this panel's page is the one in front (always, outside a page stack).
    bool OnFrontPage() const;
    void NavigateToTermPage();
    void NotifyBusyChanged();
    // Runs AWork after the current host-object write has returned, unless the panel is
    // gone by then.
    void Defer(std::function<void()> AWork);

    bool FDestroying = false;
    quint64 FOutputChunks = 0;
    quint64 FOutputBytes = 0;
    TBrowserControl* FBrowser = nullptr;
    TTerminalBridge* FBridge = nullptr;
    std::unique_ptr<TConPtySession> FSession;
    TPasteModeTracker FPasteMode; // followed through all output, shown or not
    TWallTime FStartedAt;
    bool FWaiting = false;
    std::string FState;
    QTimer* FWaitBlinkTimer = nullptr;
    bool FWaitBlinkOn = false;
    QString FResumeName;
    QString FBackgroundVideo;
    int FVideoVolume = 100;
    TWallTime FVideoEpoch{};
    int FVideoToken = -1;
    bool FAudioActive = false;
    QString FWatermark;
    QString FWorkingDir;
    QString FTitle;
    bool FStarted = false;
    bool FBusy = false;
    QTimer* FBusyTimer = nullptr;
    QTimer* FRefitTimer = nullptr;
    QTimer* FReattachTimer = nullptr;
    int FReattachCols = 0;
    int FReattachRows = 0;
    QWidget* FBrowserBar = nullptr;
    QLineEdit* FUrlEdit = nullptr;
    bool FBrowserVisible = false;
    bool FTermPageLive = false; // the terminal page has loaded and nothing else started since
    TBrowserControl* FWebBrowser = nullptr;
    bool FBrowserNavigated = false;
    QString FLastUrl;
    std::unique_ptr<TSessionMcpServer> FMcpServer;
    QString FMcpConfigPath;
};

} // namespace tsr
