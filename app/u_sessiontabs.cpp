/*
 * Connects the page control to Claude terminal sessions. Each page container holds, as a direct
 * child, either a TTerminalPanel or, for a restored tab whose folder is missing, a
 * TMissingFolderPage. A new session passes through FPendingWorkDir and FPendingTitle: a caller
 * sets them and appends a page, then CreateTerminalInPage uses and clears them before
 * AfterPageCreated activates the page and tells the host. Terminal events, page control handlers
 * and worktree callbacks report to the host only while FDetached is false. SavedTabs reads the
 * pages back in tab order for saving.
 */
#include "u_sessiontabs.h"

#include "u_accesstext.h"
#include "u_look.h"
#include "u_missingfolder.h"
#include "u_pagecontrol.h"
#include "u_sessionhooks.h"
#include "u_tablook.h"
#include "u_termpanel.h"
#include "u_uidialogs.h"
#include "u_usage.h"
#include "u_worktreesessions.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QPointer>
#include <QVBoxLayout>
#include <filesystem>

namespace tsr {

namespace {
constexpr const char* kPickFolderTitle = "Working directory for the new Claude session";
constexpr const char* kUntitledSession = "Claude";
constexpr const char* kRenameCommand = "/rename ";

// The colour says what a tab is doing; a screen reader says it in words. Set only on a change:
// each setting is announced, and the waiting tab's blinking would repeat it.
void SetTabNameInWords(TSessionTabBar* ABar, int AIndex, TTabActivity AActivity) {
    const QString name = QString::fromStdString(TabNameInWords(ABar->tabText(AIndex).toStdString(), AActivity));
    if (ABar->accessibleTabName(AIndex) != name)
        ABar->setAccessibleTabName(AIndex, name);
}

} // namespace

// The page control is parented to AParent. The handlers set below capture this and are cleared, or
// stopped by FDetached, in Detach.
TSessionTabs::TSessionTabs(QWidget* AParent, ISessionTabsHost& AHost, const TWindowLook& ALook)
    : FHost(AHost) {
    FPages = new TPageControl(AParent);
    FPages->TabBar()->SetTabFont(ALook.WindowFont());
    TWorktreeSessionsHost worktrees;
    // OpenSession and CloseQuietly check FDetached, so a worktree action that ends after Detach
    // opens or closes nothing.
    worktrees.OpenSession = [this](const QString& ADir, const QString& ATitle) {
        if (!FDetached)
            OpenSessionWithTitle(ADir, ATitle);
    };
    // Closes without any confirmation, because DestroyPage is called directly rather than through
    // tabCloseRequested and OnBeforeClose.
    worktrees.CloseQuietly = [this](TTerminalPanel* ATerminal) {
        const int index = FDetached ? -1 : IndexOfTerminal(ATerminal);
        if (index < 0)
            return;
        FPages->DestroyPage(index);
        if (!FDetached) {
            FHost.PageClosed();
            FHost.TabsChanged();
        }
    };
    worktrees.StateChanged = [this](TTerminalPanel* ATerminal) {
        const int index = IndexOfTerminal(ATerminal);
        if (index >= 0)
            UpdateTabLook(index);
    };
    FWorktrees = new TWorktreeSessions(FPages, TWorktreeSessions::PatternFromSettings(), std::move(worktrees));
    // With Shift held at click time, a worktree session is started instead and false is returned,
    // so the page control appends no page itself. Otherwise the picked folder waits in
    // FPendingWorkDir for OnInserted.
    FPages->OnBeforeInsert = [this] {
        if (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) {
            NewWorktreeSession();
            return false;
        }
        QString dir;
        if (!PickSessionFolder(dir))
            return false;
        FPendingWorkDir = dir;
        return true;
    };
    FPages->OnInserted = [this](int index) {
        CreateTerminalInPage(index);
        AfterPageCreated(index);
    };
    // Worktree terminals use the worktree code's own confirmation. Others are asked about by
    // session title, or by the untitled name when the page has no terminal. yes stays false unless
    // the dialog's callback answers true before ConfirmCloseSession returns.
    FPages->OnBeforeClose = [this](int index) {
        // A tab whose folder is gone runs nothing that closing could lose.
        if (MissingFolderAt(index))
            return true;
        TTerminalPanel* t = TerminalAt(index);
        if (FWorktrees->IsWorktree(t))
            return FWorktrees->ConfirmClose(t);
        bool yes = false;
        TUiDialogs::ConfirmCloseSession(t ? t->Title() : QString::fromUtf8(kUntitledSession),
                                        [&](bool a) { yes = a; });
        return yes;
    };
    FPages->OnClosed = [this] {
        if (FDetached)
            return;
        FHost.PageClosed();
        FHost.TabsChanged();
    };
    // Kept as a connection handle so Detach can disconnect it; the other handlers are
    // std::function members that DetachHandlers clears.
    FMoved = QObject::connect(FPages->TabBar(), &QTabBar::tabMoved, FPages, [this] {
        if (!FDetached)
            FHost.TabsChanged();
    });
    FPages->OnActiveChanged = [this](int from, int to) { PageActiveChanged(from, to); };
    FPages->OnDoubleClick = [this](int index) { RenameTab(index); };
    // A typed key that reaches the strip goes to the active terminal, which also takes the focus.
    // On a page without a terminal, or after Detach, the strip handles the key itself.
    FPages->TabBar()->OnTypedKey = [this](const QKeyEvent& AKey) {
        TTerminalPanel* t = FDetached ? nullptr : TerminalAt(FPages->ActiveIndex());
        if (!t)
            return false;
        t->FocusTerminal();
        t->TypeKey(AKey);
        return true;
    };
    WireWorktreeMenus();
}

// Finds the insert button by the object name TPageControl gives it; if no such button is found,
// only the tab menu is wired.
void TSessionTabs::WireWorktreeMenus() {
    if (auto* insert = FPages->findChild<QToolButton*>(QStringLiteral("insertTab"))) {
        insert->setToolTip(QStringLiteral("New session (Shift: in a new worktree)"));
        insert->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(insert, &QWidget::customContextMenuRequested, insert, [this, insert](const QPoint& APos) {
            QMenu menu;
            menu.addAction(QStringLiteral("New session…"), insert, [this] { NewSessionPrompt(); });
            menu.addAction(QStringLiteral("New worktree session…"), insert, [this] { NewWorktreeSession(); });
            menu.exec(insert->mapToGlobal(APos));
        });
    }
    QTabBar* bar = FPages->TabBar();
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    // The tab menu appears only for worktree terminals. A click on empty strip gives tabAt -1,
    // TerminalAt returns nullptr, and no menu is shown.
    QObject::connect(bar, &QWidget::customContextMenuRequested, bar, [this, bar](const QPoint& APos) {
        TTerminalPanel* t = FDetached ? nullptr : TerminalAt(bar->tabAt(APos));
        if (!t || !FWorktrees->IsWorktree(t))
            return;
        QMenu menu;
        FWorktrees->AddActions(menu, t);
        menu.exec(bar->mapToGlobal(APos));
    });
}

// An empty ADir starts from the active terminal's folder or the host's last one.
void TSessionTabs::NewWorktreeSession(const QString& ADir, const QString& ABranch) {
    FWorktrees->NewSession(ADir.isEmpty() ? StartFolder() : ADir, ABranch);
}

TSessionTabs::~TSessionTabs() { Detach(); }

// FDetached is set first, so callbacks still queued or running do nothing further. Calling Detach
// again only clears the handlers again.
void TSessionTabs::Detach() {
    FDetached = true;
    if (!FPages)
        return;
    FPages->DetachHandlers();
    QObject::disconnect(FMoved);
    for (int i = 0; i < PageCount(); ++i)
        if (TTerminalPanel* t = TerminalAt(i)) {
            t->OnBusyChanged = nullptr;
            t->OnTabHotkey = nullptr;
            t->OnBrowserUrlSet = nullptr;
            t->OnSessionReport = nullptr;
        }
}

// Only a direct child of the page container counts; an out-of-range index gives nullptr through
// Page.
TTerminalPanel* TSessionTabs::TerminalAt(int AIndex) const {
    QWidget* page = FPages ? FPages->Page(AIndex) : nullptr;
    return page ? page->findChild<TTerminalPanel*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

TTerminalPanel* TSessionTabs::ActiveTerminal() const {
    return FPages ? TerminalAt(FPages->ActiveIndex()) : nullptr;
}

// A linear search over pages; returns -1 when the terminal is on no page, for instance after its
// page was destroyed.
int TSessionTabs::IndexOfTerminal(TTerminalPanel* ATerminal) const {
    for (int i = 0; i < PageCount(); ++i)
        if (TerminalAt(i) == ATerminal)
            return i;
    return -1;
}

int TSessionTabs::PageCount() const { return FPages ? FPages->Count() : 0; }

// Uses the active terminal's folder while it still exists. Otherwise, or with no terminal, it
// falls back to the host's last folder.
QString TSessionTabs::StartFolder() const {
    TTerminalPanel* t = ActiveTerminal();
    if (t && QFileInfo(t->WorkingDir()).isDir())
        return t->WorkingDir();
    return FHost.LastWorkDir();
}

// ADir is the folder the dialog starts in, and it is replaced only on success; on cancel it keeps
// its value. The dialog answers through a callback whose values are read after PickFolder returns.
bool TSessionTabs::PickDirectory(QString& ADir) {
    bool ok = false;
    QString chosen;
    TUiDialogs::PickFolder(ADir, QString::fromUtf8(kPickFolderTitle), [&](bool o, const QString& d) {
        ok = o;
        chosen = d;
    });
    if (ok)
        ADir = chosen;
    return ok;
}

// On success, the chosen folder is reported to the host before the caller opens anything.
bool TSessionTabs::PickSessionFolder(QString& ADir) {
    ADir = StartFolder();
    if (!PickDirectory(ADir))
        return false;
    FHost.WorkDirChosen(ADir);
    return true;
}

void TSessionTabs::NewSessionPrompt() {
    QString dir;
    if (PickSessionFolder(dir))
        OpenSessionWithTitle(dir, QString());
}

// Uses FPendingWorkDir and FPendingTitle and clears both, so no later page inherits them. An empty
// or vanished folder falls back to the host's last folder. An empty title falls back to
// DefaultTabTitle(FNextSessionNo), and every call raises the counter: at 3, the terminal gets
// DefaultTabTitle(3) and the counter becomes 4.
void TSessionTabs::CreateTerminalInPage(int AIndex) {
    QString dir = FPendingWorkDir;
    FPendingWorkDir.clear();
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        dir = FHost.LastWorkDir();
    QWidget* page = FPages->Page(AIndex);
    auto* t = new TTerminalPanel(page, dir);
    t->SetTitle(!FPendingTitle.isEmpty() ? FPendingTitle
                                         : QString::fromStdString(DefaultTabTitle(FNextSessionNo)));
    t->SetVideoVolume(FHost.VideoVolume());
    FPendingTitle.clear();
    // Each handler looks up its tab by searching for the terminal, since tabs may have moved since
    // creation.
    t->OnBusyChanged = [this](TTerminalPanel* s) {
        if (FDetached)
            return;
        const int index = IndexOfTerminal(s);
        if (index >= 0)
            UpdateTabLook(index);
        // A turn of Claude has ended: what it did shows in the branch's figures.
        if (!s->Busy())
            FWorktrees->Refresh(s);
        FHost.TerminalStateChanged(s);
    };
    // Tab number 0 with the second flag set opens a worktree session; every other combination goes
    // to the host.
    t->OnTabHotkey = [this](int n, bool r) {
        if (FDetached)
            return;
        if (n == 0 && r)
            NewWorktreeSession(); // Ctrl+Shift+0, beside Ctrl+0 for a plain new session
        else
            FHost.TerminalHotkey(n, r);
    };
    t->OnBrowserUrlSet = [this](TTerminalPanel* s) {
        if (!FDetached && s == ActiveTerminal())
            FHost.ActiveBrowserChanged();
    };
    // Claude names its session and writes its transcript as it goes: the saved tabs follow.
    t->OnSessionReport = [this](TTerminalPanel*) {
        if (!FDetached)
            FHost.TabsChanged();
    };
    ++FNextSessionNo;
    // A page that showed its folder was gone has its layout already.
    QLayout* layout = page->layout();
    // A missing-folder page keeps the QVBoxLayout from OpenRestoredTab, from which
    // PickFolderForMissing has removed the message page; the terminal is added to that same
    // layout.
    if (!layout) {
        layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(t);
    // InitTerminal runs once the terminal is in the layout. SetInFront follows the page control's
    // active index, so it is false for a page opened in the background.
    t->InitTerminal();
    t->SetInFront(AIndex == FPages->ActiveIndex());
    UpdateTabLook(AIndex);
}

// Called once the terminal or missing-folder page is in place, so the host, the worktree refresh
// and the tab look all see the finished page.
void TSessionTabs::AfterPageCreated(int AIndex) {
    FPages->SetActiveIndex(AIndex);
    // The first page is current from the moment it exists, so no change of tab reports it:
    // it gets the keyboard here.
    if (TTerminalPanel* t = TerminalAt(AIndex))
        t->FocusTerminal();
    else if (TMissingFolderPage* m = MissingFolderAt(AIndex))
        m->setFocus();
    FHost.PageCreated(AIndex);
    FWorktrees->Refresh(TerminalAt(AIndex));
    UpdateTabLook(AIndex);
    FHost.TabsChanged();
}

// Sets the pending values, appends a page with the bar's signals blocked so no handler runs, then
// builds the page. These are the same steps as the insert button's path, without the folder
// dialog.
void TSessionTabs::OpenSessionWithTitle(const QString& ADir, const QString& ATitle) {
    FPendingWorkDir = ADir;
    FPendingTitle = ATitle;
    const int index = FPages->AppendPage(QString());
    CreateTerminalInPage(index);
    AfterPageCreated(index);
}

// A tab whose folder exists opens like a new session and then resumes its saved session id on the
// page just appended, which is the last one. Otherwise the page gets a TMissingFolderPage and no
// terminal, keeping the saved tab so SavedTabs writes it back unchanged.
void TSessionTabs::OpenRestoredTab(const TSavedTab& ATab) {
    const QString dir = QString::fromStdString(ATab.Dir);
    if (QFileInfo(dir).isDir()) {
        OpenSessionWithTitle(dir, QString::fromStdString(ATab.Title));
        TTerminalPanel* t = TerminalAt(PageCount() - 1);
        if (t && !ATab.SessionId.empty())
            t->SetRestoredSession(QString::fromStdString(ATab.SessionId));
        return;
    }
    const int index = FPages->AppendPage(QString());
    QWidget* page = FPages->Page(index);
    auto* missing = new TMissingFolderPage(page, ATab);
    // A worktree removed elsewhere says so, rather than looking like any lost folder.
    const QString removed = FWorktrees->RemovedText(dir);
    if (auto* text = missing->findChild<QLabel*>(QStringLiteral("FMissingFolderText")); text && !removed.isEmpty())
        text->setText(removed);
    // The handlers hold a QPointer, so a queued click on a page already deleted does nothing. The
    // close handler finds the page's index when it runs, since the tab may have moved, and
    // CloseTab takes the normal close path, where OnBeforeClose lets this page close without
    // asking.
    QPointer<TMissingFolderPage> guard(missing);
    missing->OnPickFolder = [this, guard] {
        if (guard)
            PickFolderForMissing(guard);
    };
    missing->OnCloseTab = [this, guard] {
        if (guard)
            CloseTab(FPages->IndexOfPage(guard->parentWidget()));
    };
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(missing);
    AfterPageCreated(index);
}

TMissingFolderPage* TSessionTabs::MissingFolderAt(int AIndex) const {
    QWidget* page = FPages ? FPages->Page(AIndex) : nullptr;
    return page ? page->findChild<TMissingFolderPage*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// The dialog starts from the host's last folder, not the missing one. The page is checked again
// afterwards, since it may have been closed while the dialog was open.
void TSessionTabs::PickFolderForMissing(TMissingFolderPage* APage) {
    QPointer<TMissingFolderPage> page(APage);
    QString dir = FHost.LastWorkDir();
    if (!PickDirectory(dir) || !page || FDetached)
        return;
    FHost.WorkDirChosen(dir);
    const int index = FPages->IndexOfPage(page->parentWidget());
    if (index < 0)
        return;
    // The saved tab is copied before the page goes. The page is hidden, taken out of the layout
    // and detached from its parent right away, so MissingFolderAt no longer finds it and the new
    // terminal is the container's only such child. The deletion itself waits for the event loop.
    const TSavedTab tab = page->Tab();
    page->hide();
    page->parentWidget()->layout()->removeWidget(page);
    page->deleteLater(); // its own button's call is still on the stack
    page->setParent(nullptr);
    FPendingWorkDir = dir;
    FPendingTitle = QString::fromStdString(tab.Title);
    CreateTerminalInPage(index);
    // Where the project moved along with Claude's records, the session goes on there.
    if (TTerminalPanel* t = TerminalAt(index); t && !tab.SessionId.empty())
        t->SetRestoredSession(QString::fromStdString(tab.SessionId));
    AfterPageCreated(index);
}

// Missing-folder pages write back their saved tab unchanged. For a terminal, a reported session id
// counts only when its transcript exists: at the reported path if there is one, otherwise by
// searching Claude's project folders. ResumableSessionId then decides from that and the resume
// name.
std::vector<TSavedTab> TSessionTabs::SavedTabs() const {
    std::vector<TSavedTab> tabs;
    for (int i = 0; i < PageCount(); ++i) {
        if (TMissingFolderPage* m = MissingFolderAt(i)) {
            tabs.push_back(m->Tab());
        } else if (TTerminalPanel* t = TerminalAt(i)) {
            const std::string dir = t->WorkingDir().toStdString();
            const std::string reported = t->ClaudeSessionId().toStdString();
            bool transcript = false;
            if (!reported.empty()) {
                // The error_code overload of is_regular_file returns false instead of throwing
                // when the path cannot be examined.
                std::error_code ec;
                const std::string path = t->TranscriptPath().toStdString();
                transcript = !path.empty() ? std::filesystem::is_regular_file(path, ec)
                                           : FindSessionTranscript(dir, reported, ClaudeProjectsFolders()).has_value();
            }
            tabs.push_back({dir, t->Title().toStdString(),
                            ResumableSessionId(reported, transcript, t->ResumeName().toStdString())});
        }
    }
    return tabs;
}

// A missing-folder tab uses the waiting colours without blinking, its saved title or the untitled
// name, and its saved folder as tooltip.
void TSessionTabs::UpdateTabLook(int AIndex) {
    if (TMissingFolderPage* m = MissingFolderAt(AIndex)) {
        // Dark red like a tab that waits, without the blinking: something needs the user.
        const TTabColours c = TabColours(true, false, false);
        auto* bar = FPages->TabBar();
        bar->SetTabLook(AIndex, Rgb(c.Normal), Rgb(c.Active));
        bar->setTabText(AIndex, m->Tab().Title.empty() ? QString::fromUtf8(kUntitledSession)
                                                       : QString::fromStdString(m->Tab().Title));
        bar->setTabToolTip(AIndex, QString::fromStdString(m->Tab().Dir));
        SetTabNameInWords(bar, AIndex, TTabActivity::FolderMissing);
        return;
    }
    TTerminalPanel* t = TerminalAt(AIndex);
    if (!t)
        return;
    // In words, waiting outranks busy: a tab that is both waiting and busy is announced as
    // waiting.
    const TTabColours c = TabColours(t->Waiting(), t->WaitBlinkOn(), t->Busy());
    auto* bar = FPages->TabBar();
    bar->SetTabLook(AIndex, Rgb(c.Normal), Rgb(c.Active));
    // The bar draws plain text: the title shows exactly as typed, "&", "<" and ">" too.
    bar->setTabText(AIndex, t->Title());
    const QString worktree = FWorktrees->Tooltip(t);
    bar->setTabToolTip(AIndex, worktree.isEmpty() ? t->WorkingDir() : worktree);
    SetTabNameInWords(bar, AIndex,
                      t->Waiting() ? TTabActivity::Waiting : t->Busy() ? TTabActivity::Working : TTabActivity::Idle);
}

// AFrom is -1 after the active tab was closed. TerminalAt and MissingFolderAt then give nullptr,
// and UpdateTabLook does nothing for it.
void TSessionTabs::PageActiveChanged(int AFrom, int ATo) {
    if (FDetached)
        return;
    if (TTerminalPanel* t = TerminalAt(AFrom))
        t->SetInFront(false);
    if (TTerminalPanel* t = TerminalAt(ATo)) {
        t->SetInFront(true);
        FWorktrees->Refresh(t);
        t->FocusTerminal();
        t->ReactivateBrowserView();
    } else if (TMissingFolderPage* m = MissingFolderAt(ATo)) {
        // Its buttons are the only thing to do in that tab: keyboard users land on them.
        m->setFocus();
    }
    UpdateTabLook(AFrom);
    UpdateTabLook(ATo);
    FHost.ActivePageChanged(ATo);
}

// ATabNumber counts from 1, and only 1..9 are accepted. Example: 3 renames or activates page index
// 2, and is ignored when only two pages exist.
void TSessionTabs::SwitchOrRename(int ATabNumber, bool ARename) {
    if (ATabNumber < 1 || ATabNumber > 9 || ATabNumber - 1 >= PageCount())
        return;
    if (ARename)
        RenameTab(ATabNumber - 1);
    else
        FPages->SetActiveIndex(ATabNumber - 1);
}

// Only pages with a terminal can be renamed. On confirmation the tab shows the new title, and the
// same title is typed into the terminal after the rename command, ended by a carriage return.
void TSessionTabs::RenameTab(int APageIndex) {
    TTerminalPanel* t = TerminalAt(APageIndex);
    if (!t)
        return;
    TUiDialogs::InputSessionTitle(t->Title(), [&](bool ok, const QString& title) {
        if (!ok)
            return;
        t->SetTitle(title);
        UpdateTabLook(APageIndex);
        t->InsertText(QString::fromUtf8(kRenameCommand) + title + QStringLiteral("\r"));
        t->FocusTerminal();
        FHost.TabsChanged();
    });
}

// Out-of-range indices, including -1 for a page no longer in the stack, are ignored. Emitting the
// bar's tabCloseRequested runs the same confirm-then-destroy path as a tab's close button.
void TSessionTabs::CloseTab(int APageIndex) {
    if (APageIndex < 0 || APageIndex >= PageCount())
        return;
    emit FPages->TabBar()->tabCloseRequested(APageIndex);
}

} // namespace tsr
