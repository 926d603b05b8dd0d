/*
 * A one-line bar that shows a worktree branch and offers a menu button. The constructor builds a
 * selectable label and an auto-raised button whose click calls OnMenu when the owner has set it.
 * SetState stores the state and refreshes the label text, its accessible name and the bar's
 * tooltip; SetNote stores the note and replays the stored state so the label is rebuilt with it.
 */
#include "u_worktreebar.h"

#include "u_colours.h"
#include "u_look.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace tsr {

namespace {
constexpr const char* kMenuText = "Worktree \u25BE";
constexpr const char* kMenuTip = "Review, merge or remove this worktree";
} // namespace

TWorktreeBar::TWorktreeBar(QWidget* AParent, const QString& AFolder) : QWidget(AParent), FFolder(AFolder) {
    setObjectName(QStringLiteral("FWorktreeBar"));
    setAutoFillBackground(true);
    // One line under the terminal: the terminal keeps every other pixel of the page.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The bar draws its own background in the raised colour so it stands apart from the terminal
    // above it.
    QPalette p = palette();
    p.setColor(QPalette::Window, Rgb(TColours::Raised));
    p.setColor(QPalette::WindowText, Rgb(TColours::Text));
    setPalette(p);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 1, 4, 1);
    FLabel = new QLabel(this);
    FLabel->setObjectName(QStringLiteral("FWorktreeLabel"));
    // Selectable so the branch name and figures can be copied.
    FLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(FLabel, 1);
    FMenu = new QToolButton(this);
    FMenu->setObjectName(QStringLiteral("FBtnWorktree"));
    FMenu->setText(QString::fromUtf8(kMenuText));
    FMenu->setToolTip(QString::fromUtf8(kMenuTip));
    FMenu->setAccessibleName(QString::fromUtf8(kMenuTip));
    FMenu->setAutoRaise(true);
    layout->addWidget(FMenu);
    connect(FMenu, &QToolButton::clicked, this, [this] {
        if (OnMenu)
            OnMenu();
    });
}

void TWorktreeBar::SetState(const TBranchState& AState) {
    FState = AState;
    FLabel->setText(LabelText());
    FLabel->setAccessibleName(LabelText());
    setToolTip(Tooltip());
}

void TWorktreeBar::SetNote(const QString& ANote) {
    // SetState with the stored state is the one place that rebuilds the label, so the note shows
    // at once.
    FNote = ANote;
    SetState(FState);
}

QString TWorktreeBar::LabelText() const {
    QString text = QStringLiteral("\u2387 ") + QString::fromStdString(BranchStateLabel(FState));
    // The base is left out when unknown or when the branch is missing, e.g. "main" gives a label
    // ending in "   from main", then "   — note" when a note is set.
    if (!FState.Base.empty() && !FState.Missing)
        text += QStringLiteral("   from ") + QString::fromStdString(FState.Base);
    if (!FNote.isEmpty())
        text += QStringLiteral("   \u2014 ") + FNote;
    return text;
}

QString TWorktreeBar::Tooltip() const {
    return QString::fromStdString(BranchStateTooltip(FFolder.toStdString(), FState));
}

} // namespace tsr
