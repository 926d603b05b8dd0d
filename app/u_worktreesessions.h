// Worktree tabs in the window: starting a session in a new worktree, the branch bar under a
// worktree tab's terminal with its figures (refreshed when the tab comes to the front and after
// each of Claude's turns, never by polling), its menu (review, merge, terminal, remove) and the
// question on closing. git runs on a worker thread; its answers come back to the UI thread,
// where every refusal and failure is shown. The rules themselves are the worktree room's.
#pragma once

#include "u_gitparse.h"
#include "u_worktree.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <optional>

class QWidget;
class QMenu;

namespace tsr {

class TTerminalPanel;

// What the worktree tabs need from the tabs around them.
struct TWorktreeSessionsHost {
    // Opens a session in ADir titled ATitle, in front.
    std::function<void(const QString& ADir, const QString& ATitle)> OpenSession;
    // Closes the tab of ATerminal without asking again.
    std::function<void(TTerminalPanel* ATerminal)> CloseQuietly;
    // The tab of ATerminal changed what its tooltip shows.
    std::function<void(TTerminalPanel* ATerminal)> StateChanged;
};

class TWorktreeSessions : public QObject {
    Q_OBJECT
public:
    // APattern: where new worktrees go ("" = beside the repository, kDefaultWorktreeFolder).
    TWorktreeSessions(QObject* AParent, std::string APattern, TWorktreeSessionsHost AHost);

    // The settings.ini value for the folder pattern, "" when none is set.
    static std::string PatternFromSettings();

    // A new worktree on a new branch from what ADir has checked out; an empty ABranch is asked
    // for (a free name offered). The tab opens once git is done; a refusal is shown instead.
    void NewSession(const QString& ADir, const QString& ABranch);
    // Looks the branch of ATerminal's folder up again (nothing for a folder outside a worktree).
    void Refresh(TTerminalPanel* ATerminal);
    // The tooltip of a worktree tab, "" for any other tab.
    QString Tooltip(TTerminalPanel* ATerminal) const;
    bool IsWorktree(TTerminalPanel* ATerminal) const;
    // The worktree actions for ATerminal's tab into AMenu (nothing for another tab).
    void AddActions(QMenu& AMenu, TTerminalPanel* ATerminal);
    // Before a worktree tab closes: false when the user cancelled; afterwards, the worktree is
    // kept or (asked about again if that would lose work) removed.
    bool ConfirmClose(TTerminalPanel* ATerminal);

    void Review(TTerminalPanel* ATerminal);
    void Merge(TTerminalPanel* ATerminal);
    void OpenTerminal(TTerminalPanel* ATerminal);
    // Asks, closes the tab and removes the worktree and its branch.
    void Remove(TTerminalPanel* ATerminal);

    // The message a tab whose worktree ADir was removed elsewhere shows, "" for another folder.
    QString RemovedText(const QString& ADir) const;

private:
    // Removes AFolder's worktree after its tab closed, asking first when that loses work.
    void RemoveAfterClose(const QString& AFolder);
    void Report(const QString& AText) const;

    std::string FPattern;
    TWorktreeSessionsHost FHost;
};

// Runs AWork on a worker thread and ADone with its result on the UI thread, unless AGuard is
// gone by then. A TWorktreeError (or any other exception) arrives as AFailed's message.
template <class T>
void RunGitWork(QObject* AGuard, std::function<T()> AWork, std::function<void(T)> ADone,
                std::function<void(const QString&)> AFailed) {
    QPointer<QObject> guard(AGuard);
    QThreadPool::globalInstance()->start([guard, work = std::move(AWork), done = std::move(ADone),
                                          failed = std::move(AFailed)]() mutable {
        std::optional<T> result;
        QString error;
        try {
            result = work();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        // The application object outlives every window, so it carries the answer back; the
        // guard is read on the UI thread only.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, result = std::move(result), error, done = std::move(done), failed = std::move(failed)] {
                if (!guard)
                    return;
                if (result)
                    done(*result);
                else if (failed)
                    failed(error);
            },
            Qt::QueuedConnection);
    });
}

} // namespace tsr
