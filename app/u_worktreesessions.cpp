/*
 * Ties terminal tabs to git worktrees: each git question runs through RunGitWork, where a worker
 * lambda builds a TSystemGit and TWorktrees and a UI-thread lambda shows the answer. A tab counts
 * as a worktree tab once a TWorktreeBar sits beside its terminal, and Refresh creates that bar
 * only after git reports a worktree. The menu actions and the close question look the bar up again
 * each time and hold the terminal in a QPointer, because the tab can close while git runs. Removal
 * always asks WhatRemovalLoses first and hands that loss to Remove; the host callbacks open, close
 * or retitle the surrounding tabs.
 */
#include "u_worktreesessions.h"

#include "u_env.h"
#include "u_ini.h"
#include "u_settings.h"
#include "u_settingskeys.h"
#include "u_termpanel.h"
#include "u_uidialogs.h"
#include "u_worktreebar.h"
#include "u_worktreereview.h"

#include <QFileInfo>
#include <QLayout>
#include <QMenu>
#include <QProcess>
#include <QTimer>
#include <QToolButton>
#include <fstream>
#include <sstream>

namespace tsr {

namespace {

constexpr const char* kNewCaption = "New worktree session";
constexpr const char* kTerminalProgram = "x-terminal-emulator";

// The bar is looked for only among the direct children of the terminal's parent page; a null
// terminal or a page-less terminal gives null, which every caller treats as "not a worktree tab".
TWorktreeBar* BarOf(TTerminalPanel* ATerminal) {
    QWidget* page = ATerminal ? ATerminal->parentWidget() : nullptr;
    return page ? page->findChild<TWorktreeBar*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

} // namespace

TWorktreeSessions::TWorktreeSessions(QObject* AParent, std::string APattern, TWorktreeSessionsHost AHost)
    : QObject(AParent), FPattern(std::move(APattern)), FHost(std::move(AHost)) {}

// The whole settings file is read into memory and parsed as INI; a missing key comes back as "".
std::string TWorktreeSessions::PatternFromSettings() {
    std::ifstream in(SettingsFileName(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return TIniDocument(text.str()).Get(TSettingsKeys::WorktreesSection, TSettingsKeys::WorktreeFolder).value_or("");
}

void TWorktreeSessions::Report(const QString& AText) const { TUiDialogs::ShowWarning(AText); }

void TWorktreeSessions::NewSession(const QString& ADir, const QString& ABranch) {
    const std::string dir = ADir.toStdString();
    const std::string pattern = FPattern;
    // dir and pattern are copied into the lambda because it may run later from the name dialog's
    // callback, after NewSession has returned.
    const auto create = [this, dir, pattern](const std::string& ABranchName) {
        RunGitWork<TCreatedWorktree>(
            this,
            [dir, ABranchName, pattern] {
                TSystemGit git;
                return TWorktrees(git).Create(dir, ABranchName, "", pattern);
            },
            [this](const TCreatedWorktree& ACreated) {
                // The host callback may be unset, in which case a created worktree opens no tab.
                if (FHost.OpenSession)
                    FHost.OpenSession(Q(ACreated.Folder.string()), Q(ACreated.Branch));
            },
            [this](const QString& AError) { Report(AError); });
    };
    // A given branch name skips both the free-name lookup and the dialog.
    if (!ABranch.isEmpty()) {
        create(ABranch.toStdString());
        return;
    }
    // A free name is offered; git has to be asked which are taken.
    RunGitWork<std::pair<std::string, std::string>>(
        this,
        [dir] {
            TSystemGit git;
            TWorktrees w(git);
            // Repository and free name are fetched in one worker call so the dialog can show both
            // at once.
            return std::make_pair(w.RepositoryOf(dir).string(), w.FreeBranchName(dir));
        },
        [create](const std::pair<std::string, std::string>& ARepoAndName) {
            TUiDialogs::InputText(QString::fromUtf8(kNewCaption),
                                  QStringLiteral("New branch (from what %1 has checked out):").arg(Q(ARepoAndName.first)),
                                  Q(ARepoAndName.second), [create](bool AOk, const QString& AName) {
                                      // Cancel or an empty name ends here, and no branch is
                                      // created.
                                      if (AOk && !AName.isEmpty())
                                          create(AName.toStdString());
                                  });
        },
        [this](const QString& AError) { Report(AError); });
}

void TWorktreeSessions::Refresh(TTerminalPanel* ATerminal) {
    if (!ATerminal)
        return;
    // The working directory is read now, on the UI thread, and copied into the worker lambda.
    const QString folder = ATerminal->WorkingDir();
    // Tabs outside a worktree cost no process at all.
    if (!BarOf(ATerminal) && !InLinkedWorktree(folder.toStdString()))
        return;
    // The done lambda only runs while ATerminal (the guard) lives, but the bar lambda and the menu
    // handler outlive that check, so they test this QPointer.
    QPointer<TTerminalPanel> terminal(ATerminal);
    // Creates the bar lazily on the UI thread; returns null when the page has no layout to put it
    // in.
    const auto bar = [this, terminal, folder]() -> TWorktreeBar* {
        if (TWorktreeBar* b = BarOf(terminal))
            return b;
        QWidget* page = terminal->parentWidget();
        if (!page || !page->layout())
            return nullptr;
        auto* b = new TWorktreeBar(page, folder);
        b->OnMenu = [this, terminal, b] {
            if (!terminal)
                return;
            QMenu menu;
            AddActions(menu, terminal);
            // The menu's top-left is the button's global top-left moved up by the menu's height,
            // so the menu opens above the button.
            menu.exec(b->MenuButton()->mapToGlobal(QPoint(0, 0)) - QPoint(0, menu.sizeHint().height()));
        };
        page->layout()->addWidget(b);
        return b;
    };
    RunGitWork<TBranchState>(
        ATerminal,
        [folder] {
            TSystemGit git;
            return TWorktrees(git).State(folder.toStdString());
        },
        [this, terminal, bar](const TBranchState& AState) {
            // A folder that is neither a worktree nor a vanished one gets no bar.
            if (!AState.Worktree && !AState.Missing)
                return;
            // A vanished worktree is only reported on a tab that already shows a bar; no new bar
            // is made for it.
            if (AState.Missing && !BarOf(terminal))
                return;
            TWorktreeBar* b = bar();
            if (!b)
                return;
            TBranchState state = AState;
            // A missing worktree's state has no branch of its own, so the bar's last known branch
            // is kept for the tab text.
            if (state.Missing)
                state.Branch = b->State().Branch; // what it was, for the tab to say
            b->SetState(state);
            if (FHost.StateChanged)
                FHost.StateChanged(terminal);
        },
        [terminal](const QString& AError) {
            // Errors are shown only on an existing bar; a tab without one stays silent.
            if (TWorktreeBar* b = BarOf(terminal))
                b->SetNote(AError);
        });
}

QString TWorktreeSessions::Tooltip(TTerminalPanel* ATerminal) const {
    TWorktreeBar* bar = BarOf(ATerminal);
    return bar ? bar->Tooltip() : QString();
}

bool TWorktreeSessions::IsWorktree(TTerminalPanel* ATerminal) const {
    TWorktreeBar* bar = BarOf(ATerminal);
    // A bar whose worktree has vanished no longer counts, so the worktree menu actions are
    // withheld for it.
    return bar && !bar->State().Missing;
}

void TWorktreeSessions::AddActions(QMenu& AMenu, TTerminalPanel* ATerminal) {
    if (!IsWorktree(ATerminal))
        return;
    QPointer<TTerminalPanel> t(ATerminal);
    // BarOf cannot be null here, since IsWorktree just found the bar.
    const QString base = Q(BarOf(ATerminal)->State().Base);
    // If the tab closes before an action fires, t is null and each handler returns at its BarOf
    // check.
    AMenu.addAction(QStringLiteral("Review changes…"), this, [this, t] { Review(t); });
    AMenu.addAction(QStringLiteral("Merge into %1…").arg(base), this, [this, t] { Merge(t); });
    AMenu.addAction(QStringLiteral("Open terminal in worktree"), this, [this, t] { OpenTerminal(t); });
    AMenu.addAction(QStringLiteral("Remove worktree and branch…"), this, [this, t] { Remove(t); });
}

void TWorktreeSessions::Review(TTerminalPanel* ATerminal) {
    TWorktreeBar* bar = BarOf(ATerminal);
    if (!bar)
        return;
    QPointer<TTerminalPanel> t(ATerminal);
    // guard tracks the dialog, which the user may close while a merge is still running.
    auto* review = new TWorktreeReview(ATerminal->window(), bar->Folder(), bar->State());
    QPointer<TWorktreeReview> guard(review);
    // Unlike the menu's Merge, this uses the mode chosen in the dialog and asks no confirmation.
    review->OnMerge = [this, t, guard](TMergeMode AMode) {
        if (!t)
            return;
        const QString folder = BarOf(t)->Folder();
        RunGitWork<std::string>(
            t,
            [folder, AMode] {
                TSystemGit git;
                return TWorktrees(git).Merge(folder.toStdString(), AMode);
            },
            [this, t, guard](const std::string& AResult) {
                if (TWorktreeBar* b = BarOf(t))
                    b->SetNote(Q(AResult));
                // Refresh updates the bar asynchronously; an open dialog is reloaded only if it
                // still exists.
                Refresh(t);
                if (guard && BarOf(t))
                    guard->Reload(BarOf(t)->State());
            },
            [this](const QString& AError) { Report(AError); });
    };
    review->OnTerminal = [this, t] { OpenTerminal(t); };
    // The review dialog is closed before Remove puts its own question.
    review->OnRemove = [this, t, guard] {
        if (guard)
            guard->close();
        Remove(t);
    };
    review->show();
}

void TWorktreeSessions::Merge(TTerminalPanel* ATerminal) {
    TWorktreeBar* bar = BarOf(ATerminal);
    if (!bar)
        return;
    QPointer<TTerminalPanel> t(ATerminal);
    const QString folder = bar->Folder();
    // The question names what will be merged, so it is asked with the branch as it is now, not
    // as the bar last saw it (commits made in a terminal since then).
    RunGitWork<TBranchState>(
        ATerminal,
        [folder] {
            TSystemGit git;
            return TWorktrees(git).State(folder.toStdString());
        },
        [this, t, folder](const TBranchState& AState) {
            TWorktreeBar* b = BarOf(t);
            if (!b)
                return;
            if (AState.Missing) {
                Report(QStringLiteral("The worktree %1 is gone; there is nothing to merge.").arg(folder));
                return;
            }
            // The bar takes the fresh state even when the merge is refused or declined.
            b->SetState(AState);
            if (AState.Ahead == 0) {
                Report(QStringLiteral("%1 has no commits that %2 lacks: there is nothing to merge.")
                           .arg(Q(AState.Branch), Q(AState.Base)));
                return;
            }
            bool yes = false;
            // arg fills the lowest placeholder first: branch "feat", Ahead 3, base "main" gives
            // "Merge feat (3 commits) into main?", with both %3 becoming "main".
            TUiDialogs::Confirm(
                QStringLiteral("Merge %1 (%2) into %3?\nA fast-forward where %3 has not moved on, else a merge commit.")
                    .arg(Q(AState.Branch))
                    .arg(AState.Ahead == 1 ? QStringLiteral("1 commit") : QStringLiteral("%1 commits").arg(AState.Ahead))
                    .arg(Q(AState.Base)),
                [&yes](bool AYes) { yes = AYes; });
            // The answer is read as soon as Confirm returns, so only a callback made inside
            // Confirm counts; t is checked again because the tab may have closed meanwhile.
            if (!yes || !t)
                return;
            RunGitWork<std::string>(
                t,
                [folder] {
                    TSystemGit git;
                    // The menu's merge always uses FastForwardWhenPossible.
                    return TWorktrees(git).Merge(folder.toStdString(), TMergeMode::FastForwardWhenPossible);
                },
                [this, t](const std::string& AResult) {
                    if (TWorktreeBar* done = BarOf(t))
                        done->SetNote(Q(AResult));
                    Refresh(t);
                },
                [this](const QString& AError) { Report(AError); });
        },
        [this](const QString& AError) { Report(AError); });
}

void TWorktreeSessions::OpenTerminal(TTerminalPanel* ATerminal) {
    TWorktreeBar* bar = BarOf(ATerminal);
    if (!bar)
        return;
    // The user's own choice first, then the desktop's default terminal.
    const std::string chosen = EnvText("TERMINAL");
    // An unset or empty TERMINAL falls back to kTerminalProgram.
    const QString program = chosen.empty() ? QString::fromUtf8(kTerminalProgram) : Q(chosen);
    // The program starts with no arguments in the worktree folder; a false return means it could
    // not be started.
    if (!QProcess::startDetached(program, {}, bar->Folder()))
        Report(QStringLiteral("No terminal could be started (%1). Set TERMINAL to the terminal program you use.")
                   .arg(program));
}

void TWorktreeSessions::Remove(TTerminalPanel* ATerminal) {
    TWorktreeBar* bar = BarOf(ATerminal);
    if (!bar)
        return;
    QPointer<TTerminalPanel> t(ATerminal);
    const QString folder = bar->Folder();
    // The branch is taken now, because the bar goes away with the tab before removal runs.
    const std::string branch = bar->State().Branch;
    RunGitWork<TRemovalLoss>(
        ATerminal,
        [folder] {
            TSystemGit git;
            return TWorktrees(git).WhatRemovalLoses(folder.toStdString());
        },
        [this, t, folder, branch](const TRemovalLoss& ALoss) {
            // With nothing to lose the question is short; otherwise RemovalLossText describes what
            // would be lost, followed by an "anyway" question.
            const QString question =
                ALoss.Nothing()
                    ? QStringLiteral("Close this tab and remove the worktree %1 and its branch %2?").arg(folder, Q(branch))
                    : Q(RemovalLossText(branch, ALoss)) +
                          QStringLiteral("\n\nClose this tab and remove them anyway? This cannot be undone.");
            bool yes = false;
            TUiDialogs::Confirm(question, [&yes](bool AYes) { yes = AYes; });
            if (!yes || !t)
                return;
            // The tab is closed before git removes the folder it works in.
            if (FHost.CloseQuietly)
                FHost.CloseQuietly(t);
            // Guarded by this rather than t, because the tab is already closed; success needs no
            // follow-up.
            RunGitWork<bool>(
                this,
                [folder, ALoss] {
                    TSystemGit git;
                    TWorktrees(git).Remove(folder.toStdString(), ALoss);
                    return true;
                },
                [](bool) {}, [this](const QString& AError) { Report(AError); });
        },
        [this](const QString& AError) { Report(AError); });
}

bool TWorktreeSessions::ConfirmClose(TTerminalPanel* ATerminal) {
    bool close = false;
    // Declining the first question keeps the tab open and asks nothing further.
    TUiDialogs::ConfirmCloseSession(ATerminal->Title(), [&close](bool AYes) { close = AYes; });
    if (!close)
        return false;
    TWorktreeBar* bar = BarOf(ATerminal);
    // Asked so that the default answer (No) keeps the worktree: removing is the choice made.
    bool remove = false;
    TUiDialogs::Confirm(QStringLiteral("Also remove the worktree of %1 and its branch?\n%2\n\nNo keeps both to come back "
                                       "to. Yes removes them (you are asked again if that would lose work).")
                            .arg(Q(bar->State().Branch), bar->Folder()),
                        [&remove](bool AYes) { remove = AYes; });
    if (remove) {
        // After the tab has gone, so Claude no longer works in the folder.
        const QString folder = bar->Folder();
        // Deferred to the next event loop turn so the tab finishes closing first; the folder is
        // copied because the bar is destroyed with the tab.
        QTimer::singleShot(0, this, [this, folder] { RemoveAfterClose(folder); });
    }
    return true;
}

void TWorktreeSessions::RemoveAfterClose(const QString& AFolder) {
    const std::string folder = AFolder.toStdString();
    RunGitWork<TRemovalLoss>(
        this,
        [folder] {
            TSystemGit git;
            return TWorktrees(git).WhatRemovalLoses(folder);
        },
        [this, folder](const TRemovalLoss& ALoss) {
            // With nothing to lose, removal goes ahead without a second question.
            bool yes = ALoss.Nothing();
            if (!yes) {
                // The branch name comes from the folder's owner under the pattern, or else the
                // folder's last path component, e.g. "/w/feat" gives "feat".
                const std::string branch = WorktreeFolderOwner(folder, FPattern) ? WorktreeFolderOwner(folder, FPattern)->Branch
                                                                                 : std::filesystem::path(folder).filename().string();
                TUiDialogs::Confirm(Q(RemovalLossText(branch, ALoss)) +
                                        QStringLiteral("\n\nRemove anyway? No keeps the worktree as it is."),
                                    [&yes](bool AYes) { yes = AYes; });
            }
            if (!yes)
                return;
            // Guarded by this, because no tab is left to guard it.
            RunGitWork<bool>(
                this,
                [folder, ALoss] {
                    TSystemGit git;
                    TWorktrees(git).Remove(folder, ALoss);
                    return true;
                },
                [](bool) {}, [this](const QString& AError) { Report(AError); });
        },
        [this](const QString& AError) { Report(AError); });
}

QString TWorktreeSessions::RemovedText(const QString& ADir) const {
    const auto owner = WorktreeFolderOwner(ADir.toStdString(), FPattern);
    // The text is empty unless the folder matches the pattern and its owning repository still
    // exists as a folder.
    if (!owner || !QFileInfo(Q(owner->Repo.string())).isDir())
        return {};
    return QStringLiteral("The worktree of branch %1 was removed outside Tessarine:\n%2\n\n"
                          "Claude was not started. Choose another folder for the session, or close the tab.")
        .arg(Q(owner->Branch), ADir);
}

} // namespace tsr
