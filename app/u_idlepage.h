// The idle page: while no session is open, a small web view in the middle of the empty window
// shows the animated plus that opens a session in a chosen folder, and over any window it
// shows the paper clip while something is dragged in. The new-session bar stays beside it for
// the time before the page is ready. It asks the sessions only how many there are; opening one
// and choosing its folder are the window's.
#pragma once

#include "u_termbridge.h"

#include <QObject>
#include <QString>
#include <functional>

class QShortcut;
class QWidget;

namespace tsr {

class ISessionLookup;
class TBrowserControl;

// The idle page's host object: the terminal page's kind of host object, whose handler logs an
// exception on the way and never lets it go back into the page.
class TIdleBridge : public TTerminalBridge {
public:
    explicit TIdleBridge(THandler AHandler);
};

// What the idle page needs from the window around it.
struct TIdleHost {
    // The window is closing or being destroyed: nothing more is done.
    std::function<bool()> Closing;
    // The new-session bar's button.
    std::function<void()> NewSession;
    // The same button with Shift, or from its context menu: a session in a new worktree.
    std::function<void()> NewWorktreeSession;
    // Asks for a folder starting at the last one; a chosen folder is remembered (and saved).
    std::function<bool(QString& ADir)> PickFolder;
    std::function<void(const QString& ADir)> OpenSession;
    // The user moved the keyboard to a part of the window (F6): the plus leaves it there.
    std::function<bool()> KeyboardPlaced;
};

struct TIdleTuning {
    // The widget's size and the band at the top (the tab strip) it stays below.
    static constexpr int ViewSize = 96;
    static constexpr int TopBand = 40;
};

class TIdlePage : public QObject {
    Q_OBJECT
public:
    // AParent: the window's client area (tab pages and status bar).
    TIdlePage(QWidget* AParent, const ISessionLookup& ASessions, TIdleHost AHost);
    ~TIdlePage() override;

    // Shows the plus (and the new-session bar) while no session exists, else hides both.
    void UpdateIdleView();
    // The new-session bar only, without the web view: for the very first paint.
    void UpdateNewTabBar();
    // Creates the web view once, parked outside the visible area until the page is ready.
    void EnsureIdleBrowser();
    // A drag entered the window: the paper clip in the middle, over the sessions too.
    void BeginDrag();
    // The drag left or dropped: back to the plus, or hidden when sessions exist.
    void EndDrag();
    bool DragActive() const { return FDragActive; }
    // Enter, Space or Ctrl+0 while no session exists: what a click on the plus does.
    void PressPlus();

    // Every message of the page passes here (from the host object's property write).
    void HandleIdleMessage(const QString& AMessage);

private:
    void IdleBrowserInitialized();
    void ShowDragIdle();
    void PlaceDragIdle();
    void Run(const char* AScript);
    // Runs AWork after the current message, unless the window is closing by then.
    void Defer(const QString& AMessage, std::function<void()> AWork);
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

    QWidget* FParent;
    const ISessionLookup& FSessions;
    TIdleHost FHost;
    QWidget* FNewTabBar = nullptr;
    QShortcut* FNewSessionKey = nullptr;
    TBrowserControl* FIdleBrowser = nullptr;
    TIdleBridge* FIdleBridge = nullptr;
    QString FIdleWorkDir;
    bool FIdleReady = false;
    bool FDragActive = false;
};

} // namespace tsr
