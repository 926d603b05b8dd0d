// One session tab: routes between the terminal page (its view, host object and the
// controller that runs the session), the session browser (its own view, bar and MCP server),
// the attachments panel and the summary view. Each of those is its own unit; this
// one only places them, swaps the views, keeps the keyboard where it belongs and reports to
// the main window through events. Tabs, settings and devices belong to the main window.
#pragma once

#include "u_mcpserver.h"
#include "u_sessionfacts.h"
#include "u_sessionhooks.h"
#include "u_termpage.h"
#include "u_termfont.h"
#include "u_termscripts.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class QLineEdit;
class QTimer;

namespace tsr {

class TAttachmentsSide;
class TBrowserControl;
class TOutputOutbox;
class TPanelKeys;
class TPanelSticks;
class TSessionBrowser;
class TSharedBeat;
class TSummaryOverlay;
class TTerminalBridge;

// Set by the main window while a drag is over it: the panels then leave drop targets alone.
void SetWindowDragActive(bool AActive);
bool WindowDragActive();

class TTerminalPanel : public QWidget, public IBrowserController {
    Q_OBJECT
    // The end-to-end tests and the benchmarks look inside through this one door.
    friend class TTerminalPanelProbe;
public:
    // Deploys the web assets; a failure there propagates to the caller.
    TTerminalPanel(QWidget* AOwner, const QString& AWorkingDir);
    ~TTerminalPanel() override;

    // Builds the hidden browser and starts it; once per panel.
    void InitTerminal();
    // Types the text straight into the session (not through the page).
    void InsertText(const QString& AText);
    // Types the text as one message and submits it once: lines stay lines, however many.
    void TypeMessage(const QString& AText);
    // Whether the program in the session asked for bracketed paste.
    bool BracketedPaste() const;
    void HoldSpace(bool ADown);
    void FocusTerminal();
    void EnsureFocus();
    // A key typed while the keyboard was elsewhere in the window by accident: it goes the way
    // of a key typed at the terminal (straight on, held for the page, or through it).
    void TypeKey(const QKeyEvent& AEvent);
    // Writes host text (e.g. red status lines) into the terminal page.
    void WriteToTerminal(const std::string& AText);
    void PlayVideo(const QString& APath, TWallTime AEpoch, int AToken);
    void SetWatermarkLive(const QString& APath);

    // Every page message passes here (from the host object's property write).
    void HandleBridgeMessage(const QString& AText);

    QString ResumeName() const { return FResumeName; }
    void SetResumeName(const QString& A) { FResumeName = A; }
    // Resumes the Claude session AId remembered from an earlier run; when its transcript is
    // gone the tab starts a fresh session in its folder and says so in red.
    void SetRestoredSession(const QString& AId) {
        FResumeName = AId;
        FResumeMustExist = true;
    }

    // What Claude Code reported through the hooks and the status line (empty, unknown while
    // it has not spoken: an older version, or another command).
    QString ClaudeSessionId() const { return QString::fromStdString(FFacts.ClaudeSessionId); }
    QString TranscriptPath() const { return QString::fromStdString(FFacts.TranscriptPath); }
    // The text of the Notification that made the tab wait, while it waits.
    QString WaitMessage() const { return QString::fromStdString(FFacts.WaitMessage); }
    // The name of the last hook event that arrived ("Stop", ...), and whether the status line
    // relay has spoken at all.
    QString LastHookEvent() const { return QString::fromStdString(FFacts.LastHookEvent); }
    bool StatusLineSeen() const { return FFacts.StatusLineSeen; }
    const TRateLimits& RateLimits() const { return FFacts.RateLimits; }
    TWallTime RateLimitsAt() const { return FFacts.RateLimitsAt; }
    // One report as it arrives from the tab's server (also the way tests speak as Claude).
    void HandleSessionReport(TSessionReportKind AKind, const std::string& ABody);
    // One report as read off the UI thread.
    void ApplySessionReport(const TSessionReport& AReport);
    QString BackgroundVideo() const { return FBackgroundVideo; }
    void SetBackgroundVideo(const QString& A) { FBackgroundVideo = A; }
    int VideoVolume() const { return FVideoVolume; }
    void SetVideoVolume(int AVolume);
    bool AudioActive() const { return FAudioActive; }
    void SetAudioActive(bool AActive);
    // Whether the tab is the one in front. Behind it the terminal view is hidden (it renders
    // nothing then) but its page keeps taking output and reading its screen for the state.
    void SetInFront(bool AInFront);
    // A background tab whose page is ready: its view is hidden and parked small.
    bool Parked() const;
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
    bool Busy() const { return FPage && FPage->Busy(); }
    bool Waiting() const { return FPage && FPage->Waiting(); }
    bool WaitBlinkOn() const { return FPage && FPage->WaitBlinkOn(); }

    // The BlinkSticks (device paths) that show this tab's state; removed ones go dark.
    bool HasBlinkStick() const;
    bool HasBlinkStickPath(const QString& APath) const;
    void AddBlinkStick(const QString& APath);
    void RemoveBlinkStick(const QString& APath);
    void ClearBlinkSticks();

    std::function<void(int ATabNumber, bool ARename)> OnTabHotkey;
    std::function<void(TTerminalPanel* ASender, int AToken)> OnVideoEnded;
    // The page cannot play the video it was given with AToken.
    std::function<void(TTerminalPanel* ASender, int AToken)> OnVideoFailed;
    std::function<void(TTerminalPanel* ASender)> OnBusyChanged;
    std::function<void(TTerminalPanel* ASender)> OnBrowserUrlSet;
    // Claude Code reported its session, transcript or limits.
    std::function<void(TTerminalPanel* ASender)> OnSessionReport;

    // The session browser: a web page shown in place of the terminal page.
    void NavigateSessionBrowser(const QString& AUrl);
    void ShowBrowserView();
    void ShowTerminalView();
    void ToggleBrowserView();
    void ReactivateBrowserView();
    bool BrowserViewVisible() const;
    bool BrowserHasUrl() const;
    QString McpConfigPath() const;
    TSessionMcpServer* McpServer() const;
    QLineEdit* UrlEdit() const;

    // What Claude's browser tools do, on the UI thread (the session browser answers).
    void McpNavigate(const std::string& AUrl) override;
    void McpReload() override;
    void McpBack() override;
    void McpForward() override;
    void McpEvalJs(const std::string& AScript, TMcpAnswer ADone) override;
    void McpGetConsole(TMcpAnswer ADone) override;
    void McpGetPageText(TMcpAnswer ADone) override;
    std::string McpCurrentUrl() override;
    void McpScreenshotPngBase64(TMcpAnswer ADone) override;
    // Called for right click and Ctrl+V in the page: an image in the clipboard becomes an
    // attachment, text is pasted into the session.
    void HandlePasteRequest();

    // The attachments side panel's entry points: files and folders or a link dropped on the
    // window while this tab is active, and paths typed into the session.
    void HandleFileDrop(const QStringList& AFiles);
    void HandleUrlDrop(const QString& AUrl, const QString& ATitle);
    void PasteFilePaths(const QStringList& AFiles);
    TAttachmentsSide* UploadSide() const { return FUploadSide; }
    // The summary note: a yellow sheet with AText over the whole tab, the terminal, its
    // browser bar and the attachments hidden under it (the session runs on). Hiding it
    // brings the terminal back, fitted and with the keyboard.
    void ShowSummaryView(const QString& AText);
    void HideSummaryView();
    bool SummaryVisible() const { return FSummaryVisible; }

protected:
    void resizeEvent(QResizeEvent* AEvent) override;
    // Keys while the panel itself has the keyboard (its view is not there yet): for the page.
    void keyPressEvent(QKeyEvent* AEvent) override;

private:
    class TPageView;
    void BrowserInitialized();
    // A key or input method event on its way to the terminal page: a plain character goes
    // straight to the session when it may, a key the page cannot take yet is held for it
    // (true: the page does not get it now).
    bool TakeViewInput(QEvent& AEvent);
    std::unique_ptr<ITerminalSession> StartSession(int ACols, int ARows);
    // The session starts while the page loads, when the page's cells are known from before.
    void StartBeforePage();
    // The web view with the terminal page; it starts the web engine for the first tab.
    // The terminal's view, set up so that the engine's own text caret never blinks in it.
    void CreateTerminalView();
    void CreateTerminalViewNow();
    // The attachments panel keeps its column on the right; the terminal view has the rest.
    int SideWidth() const;
    QSize TerminalViewSize() const;
    void PageReady();
    void RevokeBrowserDropTargets();
    // From the page's start on, the shared drop tick takes drops back from this tab's views
    // while it is in front (a view behind cannot be dropped on).
    void WatchDropTargets();
    static TSharedBeat& DropTargetBeat();
    void ApplyBackgroundVideo();
    void ApplyVideoVolume();
    void ApplyWatermark();
    void RunScript(const std::string& AScript);
    void PlaceBrowser();
    void BrowserVisibleChanged(bool AVisible);
    // Shows the terminal view exactly when nothing covers it and the tab is in front; before
    // the page is ready it stays shown (off-screen), so its first fit has the real size.
    void UpdateTerminalViewShown();
    // PlaceBrowser, then UpdateTerminalViewShown, and the frames of a view just parked given
    // back.
    void PlaceAndShowTerminalView();
    // Gives the frames of views parked meanwhile back to the system, a moment later.
    static void ReturnParkedFrames();
    // Whether this panel's page is the one in front (always, outside a page stack).
    bool OnFrontPage() const;
    void UpdateBlinkSticks();

    bool FDestroying = false;
    // The terminal was given the keyboard while the window was not active.
    bool FFocusWanted = false;
    std::unique_ptr<TPanelSticks> FBlinkSticks;
    TBrowserControl* FBrowser = nullptr;
    TTerminalBridge* FBridge = nullptr;
    TOutputOutbox* FOutbox = nullptr;
    std::unique_ptr<TPageView> FPageView;
    TTermPage* FPage = nullptr;
    std::unique_ptr<TPanelKeys> FKeys;
    TSessionBrowser* FSessionBrowser = nullptr;
    TAttachmentsSide* FUploadSide = nullptr;
    TSummaryOverlay* FSummaryView = nullptr; // created when first shown
    bool FSummaryVisible = false;
    bool FInFront = true;
    // Since the terminal page was last loaded again because its renderer ended.
    QElapsedTimer FRendererReload;
    bool FPageReady = false;
    TWallTime FStartedAt;
    QString FResumeName;
    bool FResumeMustExist = false;
    TSessionFacts FFacts;
    QString FBackgroundVideo;
    int FVideoVolume = 100;
    TWallTime FVideoEpoch{};
    int FVideoToken = -1;
    bool FAudioActive = false;
    QString FWatermark;
    QString FWorkingDir;
    QString FTitle;
    QTimer* FRefitTimer = nullptr;
};

} // namespace tsr
