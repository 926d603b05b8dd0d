// The review of a worktree's branch: what it changed against its base as a list of files and
// a diff with added and removed lines coloured, and the buttons that finish the work (merge,
// terminal, remove). It reads through the worktree rules on a worker thread and changes
// nothing itself: the buttons are the owner's.
#pragma once

#include "u_gitparse.h"
#include "u_worktree.h"

#include <QDialog>
#include <functional>

class QComboBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace tsr {

class TWorktreeReview : public QDialog {
    Q_OBJECT
public:
    TWorktreeReview(QWidget* AParent, const QString& AFolder, const TBranchState& AState);

    // Reads the changes again (after a merge, or when the branch moved on).
    void Reload(const TBranchState& AState);
    QListWidget* Files() const { return FFiles; }
    QPlainTextEdit* DiffView() const { return FDiff; }

    std::function<void(TMergeMode)> OnMerge;
    std::function<void()> OnTerminal;
    std::function<void()> OnRemove;

private:
    void ShowDiff(const QString& AFile);

    QString FFolder;
    QLabel* FHeader = nullptr;
    QListWidget* FFiles = nullptr;
    QPlainTextEdit* FDiff = nullptr;
    QComboBox* FMode = nullptr;
    QPushButton* FMerge = nullptr;
};

// The text format of a diff line: added, removed, a hunk header, a file header, or plain.
enum class TDiffLineKind { Plain, Added, Removed, Hunk, Header };
TDiffLineKind DiffLineKind(const QString& ALine);

} // namespace tsr
