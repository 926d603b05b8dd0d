/*
 * A review dialog for one worktree: its changed files against the base on the left, the chosen
 * diff on the right, and buttons for merge, terminal, removal and close. Reload sets the title,
 * merge label and header from the branch state, then asks RunGitWork for the changed files and
 * fills the list, whose first row "All changes" carries an empty path. Choosing a row asks for
 * that path's diff, and TDiffHighlighter colours each line by DiffLineKind. The merge, terminal
 * and remove buttons only call the owner's OnMerge, OnTerminal and OnRemove; the dialog does none
 * of that work itself.
 */
#include "u_worktreereview.h"

#include "u_colours.h"
#include "u_look.h"
#include "u_worktreesessions.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QSyntaxHighlighter>
#include <QVBoxLayout>

namespace tsr {

namespace {

constexpr const char* kAllFiles = "All changes";
constexpr const char* kNoChanges = "No changes against the base yet.";

struct TDiffColours {
    static constexpr uint32_t Added = 0x6A9955;
    static constexpr uint32_t Removed = 0xF14C4C;
    static constexpr uint32_t Hunk = 0x569CD6;
    static constexpr uint32_t Header = 0xDCDCAA;
};

class TDiffHighlighter : public QSyntaxHighlighter {
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;

protected:
    // A line gets one colour over its whole length; plain lines return before setFormat and keep
    // the default format.
    void highlightBlock(const QString& AText) override {
        uint32_t colour = 0;
        switch (DiffLineKind(AText)) {
        case TDiffLineKind::Added: colour = TDiffColours::Added; break;
        case TDiffLineKind::Removed: colour = TDiffColours::Removed; break;
        case TDiffLineKind::Hunk: colour = TDiffColours::Hunk; break;
        case TDiffLineKind::Header: colour = TDiffColours::Header; break;
        case TDiffLineKind::Plain: return;
        }
        setFormat(0, static_cast<int>(AText.size()), Rgb(colour));
    }
};

// Any kind letter not listed here, including 'M', reads as "modified".
QString KindWord(char AKind) {
    switch (AKind) {
    case 'A': return QStringLiteral("added");
    case 'D': return QStringLiteral("deleted");
    case 'R': return QStringLiteral("renamed");
    case '?': return QStringLiteral("new, not added");
    default: return QStringLiteral("modified");
    }
}

} // namespace

// The order matters: "+++ " and "--- " file headers are checked before single '+' and '-', so "+++
// b/x" is a header, not an added line.
TDiffLineKind DiffLineKind(const QString& ALine) {
    if (ALine.startsWith(QStringLiteral("+++ ")) || ALine.startsWith(QStringLiteral("--- ")) ||
        ALine.startsWith(QStringLiteral("diff --git ")))
        return TDiffLineKind::Header;
    if (ALine.startsWith(QLatin1Char('+')))
        return TDiffLineKind::Added;
    if (ALine.startsWith(QLatin1Char('-')))
        return TDiffLineKind::Removed;
    if (ALine.startsWith(QStringLiteral("@@")))
        return TDiffLineKind::Hunk;
    return TDiffLineKind::Plain;
}

TWorktreeReview::TWorktreeReview(QWidget* AParent, const QString& AFolder, const TBranchState& AState)
    : QDialog(AParent), FFolder(AFolder) {
    setObjectName(QStringLiteral("FWorktreeReview"));
    // The dialog deletes itself when closed, so the owner must not keep using it after Close.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1000, 640);
    auto* layout = new QVBoxLayout(this);
    FHeader = new QLabel(this);
    FHeader->setWordWrap(true);
    FHeader->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(FHeader);
    auto* split = new QSplitter(this);
    FFiles = new QListWidget(split);
    FFiles->setObjectName(QStringLiteral("FWorktreeFiles"));
    FFiles->setAccessibleName(QStringLiteral("Changed files"));
    FDiff = new QPlainTextEdit(split);
    FDiff->setObjectName(QStringLiteral("FWorktreeDiff"));
    FDiff->setAccessibleName(QStringLiteral("Changes"));
    FDiff->setReadOnly(true);
    FDiff->setLineWrapMode(QPlainTextEdit::NoWrap);
    FDiff->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Parented to the diff's document, which owns and deletes it.
    new TDiffHighlighter(FDiff->document());
    // Extra width goes one part to the file list and three parts to the diff.
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    layout->addWidget(split, 1);

    auto* actions = new QHBoxLayout();
    FMode = new QComboBox(this);
    FMode->setAccessibleName(QStringLiteral("How to merge"));
    FMode->addItem(QStringLiteral("Fast-forward when possible"));
    FMode->addItem(QStringLiteral("Always a merge commit"));
    auto* merge = FMerge = new QPushButton(this);
    merge->setObjectName(QStringLiteral("FBtnMerge"));
    auto* terminal = new QPushButton(QStringLiteral("Open terminal here"), this);
    auto* remove = new QPushButton(QStringLiteral("Remove worktree…"), this);
    remove->setObjectName(QStringLiteral("FBtnRemoveWorktree"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    actions->addWidget(FMode);
    actions->addWidget(merge);
    actions->addWidget(terminal);
    actions->addStretch(1);
    actions->addWidget(remove);
    actions->addWidget(close);
    layout->addLayout(actions);
    connect(merge, &QPushButton::clicked, this, [this] {
        if (OnMerge)
            OnMerge(FMode->currentIndex() == 1 ? TMergeMode::MergeCommit : TMergeMode::FastForwardWhenPossible);
    });
    connect(terminal, &QPushButton::clicked, this, [this] {
        if (OnTerminal)
            OnTerminal();
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        if (OnRemove)
            OnRemove();
    });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(FFiles, &QListWidget::currentRowChanged, this, [this](int ARow) {
        // Clearing the list reports row -1, which has no item to read.
        if (ARow < 0)
            return;
        // The path kept in UserRole, empty for the "All changes" row.
        ShowDiff(FFiles->item(ARow)->data(Qt::UserRole).toString());
    });
    Reload(AState);
}

void TWorktreeReview::Reload(const TBranchState& AState) {
    setWindowTitle(QStringLiteral("Changes of %1").arg(QString::fromStdString(AState.Branch)));
    FMerge->setText(QStringLiteral("Merge into %1").arg(QString::fromStdString(AState.Base)));
    FHeader->setText(QString::fromStdString(BranchStateTooltip(FFolder.toStdString(), AState)));
    // Copied into a std::string so the git lambda captures no member of the dialog.
    const std::string folder = FFolder.toStdString();
    RunGitWork<std::vector<TChangedFile>>(
        this,
        [folder] {
            TSystemGit git;
            return TWorktrees(git).Changes(folder);
        },
        [this](const std::vector<TChangedFile>& AFiles) {
            // Old rows go first, so a reload never shows files from an earlier state.
            FFiles->clear();
            if (AFiles.empty()) {
                FDiff->setPlainText(QString::fromUtf8(kNoChanges));
                return;
            }
            auto* all = new QListWidgetItem(QString::fromUtf8(kAllFiles), FFiles);
            // The empty path marks this row as the diff of every file together.
            all->setData(Qt::UserRole, QString());
            for (const TChangedFile& f : AFiles) {
                const QString path = QString::fromStdString(f.Path);
                auto* item = new QListWidgetItem(QStringLiteral("%1  (%2)").arg(path, KindWord(f.Kind)), FFiles);
                item->setData(Qt::UserRole, path);
            }
            // Selecting row 0 fires currentRowChanged, which loads the diff of all changes at
            // once.
            FFiles->setCurrentRow(0);
        },
        [this](const QString& AError) { FDiff->setPlainText(AError); });
}

void TWorktreeReview::ShowDiff(const QString& AFile) {
    const std::string folder = FFolder.toStdString();
    const std::string file = AFile.toStdString();
    RunGitWork<std::string>(
        this,
        [folder, file] {
            TSystemGit git;
            return TWorktrees(git).Diff(folder, file);
        },
        [this, AFile](const std::string& ADiff) {
            // A later choice may have been made meanwhile: only its own answer is shown.
            QListWidgetItem* current = FFiles->currentItem();
            if (current && current->data(Qt::UserRole).toString() == AFile)
                FDiff->setPlainText(QString::fromStdString(ADiff));
        },
        [this](const QString& AError) { FDiff->setPlainText(AError); });
}

} // namespace tsr
