// The branch bar under a worktree tab's terminal: the branch with its figures against its base
// and a menu button for what can be done with it. It shows what it is told; the figures come
// from TWorktreeSessions.
#pragma once

#include "u_gitparse.h"

#include <QWidget>
#include <functional>

class QLabel;
class QToolButton;

namespace tsr {

class TWorktreeBar : public QWidget {
    Q_OBJECT
public:
    TWorktreeBar(QWidget* AParent, const QString& AFolder);

    void SetState(const TBranchState& AState);
    // A line after the figures: what the last action did, or why the figures are not known.
    void SetNote(const QString& ANote);
    const TBranchState& State() const { return FState; }
    const QString& Folder() const { return FFolder; }
    QString LabelText() const;
    QString Tooltip() const;
    QToolButton* MenuButton() const { return FMenu; }

    // The menu button was pressed: the owner fills and shows the menu.
    std::function<void()> OnMenu;

private:
    QString FFolder;
    TBranchState FState;
    QString FNote;
    QLabel* FLabel = nullptr;
    QToolButton* FMenu = nullptr;
};

} // namespace tsr
