// The session tabs: the page control, one terminal per page, default titles, tab looks,
// folder choice for a new session, renaming, closing, switching by number. It tells its host
// when pages come, go or change front; settings, the window and the status bar are the
// host's, and what a session does is the terminal's.
#pragma once

#include "u_sessionlookup.h"
#include "u_tablist.h"

#include <QObject>
#include <QString>
#include <vector>

class QWidget;

namespace tsr {

class TMissingFolderPage;
class TWorktreeSessions;
class TPageControl;
class TWindowLook;

// What the tabs need from the window around them.
class ISessionTabsHost {
public:
    virtual ~ISessionTabsHost() = default;
    // Where a new session starts when it names no folder or one that is gone.
    virtual QString LastWorkDir() const = 0;
    // The user chose ADir for a new session: the next folder dialog starts there.
    virtual void WorkDirChosen(const QString& ADir) = 0;
    virtual int VideoVolume() const = 0;
    // Page AIndex was created and is in front now.
    virtual void PageCreated(int AIndex) = 0;
    // A page was closed.
    virtual void PageClosed() = 0;
    // Page ATo came to the front (its terminal already has the keyboard).
    virtual void ActivePageChanged(int ATo) = 0;
    // The active terminal's browser address changed.
    virtual void ActiveBrowserChanged() = 0;
    // Ctrl+digit (ARename false) or Ctrl+Shift+digit inside a terminal.
    virtual void TerminalHotkey(int ATabNumber, bool ARename) = 0;
    // A terminal's busy or waiting state changed (the tab already shows it).
    virtual void TerminalStateChanged(TTerminalPanel* ATerminal) = 0;
    // What a restart would reopen changed: a tab came or went, moved, was renamed, or Claude
    // named its session.
    virtual void TabsChanged() = 0;
};

class TSessionTabs : public ISessionLookup {
public:
    TSessionTabs(QWidget* AParent, ISessionTabsHost& AHost, const TWindowLook& ALook);
    ~TSessionTabs() override;

    TPageControl* Pages() const { return FPages; }
    int PageCount() const override;
    TTerminalPanel* TerminalAt(int AIndex) const override;
    TTerminalPanel* ActiveTerminal() const override;
    int IndexOfTerminal(TTerminalPanel* ATerminal) const;

    void OpenSessionWithTitle(const QString& ADir, const QString& ATitle);
    // A tab of an earlier run, resuming its session; when its folder is gone the tab says so
    // and waits for another folder or its closing instead of starting Claude anywhere.
    void OpenRestoredTab(const TSavedTab& ATab);
    // The open tabs as a restart would reopen them, in tab order.
    std::vector<TSavedTab> SavedTabs() const;
    bool PickDirectory(QString& ADir);
    // Asks for a session's folder, starting from the usual place, and tells the host.
    bool PickSessionFolder(QString& ADir);
    void NewSessionPrompt();
    // A session in a new worktree of the repository that holds ADir ("" = the tab in front's
    // folder, else the last one); ABranch "" asks for the branch.
    void NewWorktreeSession(const QString& ADir = QString(), const QString& ABranch = QString());
    TWorktreeSessions& Worktrees() const { return *FWorktrees; }
    void RenameTab(int APageIndex);
    void CloseTab(int APageIndex);
    void UpdateTabLook(int AIndex);
    // Ctrl+n and Ctrl+Shift+n for n = 1..9: switch to or rename that tab when it exists.
    void SwitchOrRename(int ATabNumber, bool ARename);
    // From now on nothing the pages or terminals report reaches the host; before the pages go.
    void Detach();

private:
    void CreateTerminalInPage(int AIndex);
    TMissingFolderPage* MissingFolderAt(int AIndex) const;
    void PickFolderForMissing(TMissingFolderPage* APage);
    void AfterPageCreated(int AIndex);
    void PageActiveChanged(int AFrom, int ATo);
    QString StartFolder() const;
    // The "+" offers a worktree session on Shift and in its context menu; worktree tabs have
    // their actions in the tab's context menu.
    void WireWorktreeMenus();

    ISessionTabsHost& FHost;
    TPageControl* FPages = nullptr;
    bool FDetached = false;
    QMetaObject::Connection FMoved;
    int FNextSessionNo = 1;
    QString FPendingWorkDir;
    QString FPendingTitle;
    TWorktreeSessions* FWorktrees = nullptr;
};

} // namespace tsr
