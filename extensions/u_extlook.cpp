/*
 * Gives the extension dialogs their shared look and frame. TAnchors keeps each control's design
 * rectangle and, on every resize, rebuilds it from the difference between the window's current
 * size and its design size. ApplyExtensionLook and ExtensionFieldStyle supply the dark palette and
 * the font. ShowStatusLine fits a status text into its label by a binary search on the text's
 * length. TExtensionForm joins these: resizeEvent reapplies the anchors and refits the status, and
 * SetBusy gates the buttons, the cursor and closing. TExtensionDialogs::Run sends every modal run
 * through one process-wide runner and uses exec() when none is set.
 */
#include "u_extlook.h"

#include "u_flatlook.h"

#include <QResizeEvent>

#include <QPushButton>

#include <QCloseEvent>

#include <QApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

namespace tsr {

// The geometry is set at once, and the design rectangle is kept. Apply always starts from this
// kept rectangle, never from the control's current one, so repeated resizes cannot add up to
// drift.
void TAnchors::Place(QWidget* AControl, QRect ABounds, int AAnchors) {
    AControl->setGeometry(ABounds);
    FItems.push_back({AControl, ABounds, AAnchors});
}

void TAnchors::Apply(QSize AClientSize) const {
    // The offsets are negative when the window is smaller than its design size. Example: design
    // width 580 and client width 680 give dw 100. A left+right control 556 wide becomes 656, and a
    // right-only control at left 418 moves to 518.
    const int dw = AClientSize.width() - FDesign.width();
    const int dh = AClientSize.height() - FDesign.height();
    for (const TItem& i : FItems) {
        QRect r = i.Bounds;
        // With both horizontal edges the control stretches, with only the right one it moves, and
        // with the left one only (or neither) it keeps its design position; the width never goes
        // below 0.
        if ((i.Anchors & akRight) && (i.Anchors & akLeft))
            r.setWidth(std::max(0, r.width() + dw));
        else if (i.Anchors & akRight)
            r.moveLeft(r.left() + dw);
        if ((i.Anchors & akBottom) && (i.Anchors & akTop))
            r.setHeight(std::max(0, r.height() + dh));
        else if (i.Anchors & akBottom)
            r.moveTop(r.top() + dh);
        i.Control->setGeometry(r);
    }
}

QFont ExtensionFont() {
    const QString family = QFontDatabase::hasFamily(QStringLiteral("Segoe UI"))
                               ? QStringLiteral("Segoe UI")
                               : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    QFont f(family);
    // The size is set in pixels, not points, so it is 12 px whatever point size the desktop font
    // has.
    f.setPixelSize(12);
    return f;
}

void ApplyExtensionLook(QDialog& ADialog) {
    ADialog.setFont(ExtensionFont());
    // Without auto-fill the Window colour set below would not be painted behind the dialog.
    ADialog.setAutoFillBackground(true);
    QPalette p = ADialog.palette();
    p.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x1E));
    p.setColor(QPalette::WindowText, QColor(0xD4, 0xD4, 0xD4));
    p.setColor(QPalette::Text, QColor(0xD4, 0xD4, 0xD4));
    p.setColor(QPalette::Base, QColor(38, 37, 37));
    p.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    ADialog.setPalette(p);
    // The flat buttons and focus ring of the program's other dialogs.
    ADialog.setStyleSheet(FlatDialogStyle());
}

QString ExtensionFieldStyle(const char* AClass) {
    // AClass is the selector the rule applies to: "QLineEdit" gives "QLineEdit { background-color:
    // ... }".
    return QStringLiteral("%1 { background-color: rgb(38, 37, 37); color: #D4D4D4; }")
        .arg(QString::fromUtf8(AClass));
}

void CentreOnOwner(QDialog& ADialog, QWidget* AOwner) {
    if (!AOwner)
        return;
    const QRect o = AOwner->frameGeometry();
    // Centring uses the owner's frame rectangle. Example: owner x 100 and width 800 with a dialog
    // 580 wide give x = 100 + 110 = 210. A dialog larger than its owner gets a negative offset and
    // overhangs it equally on both sides.
    ADialog.move(o.x() + (o.width() - ADialog.width()) / 2,
                 o.y() + (o.height() - ADialog.height()) / 2);
}

void OpenInBrowser(const QString& AUrl) {
    const QUrl url(AUrl);
    // Invalid addresses and any scheme other than http or https are dropped without any message.
    if (url.isValid() &&
        (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")))
        QDesktopServices::openUrl(url);
}

TLinkLabel::TLinkLabel(const QString& AText, QWidget* AParent) : QLabel(AText, AParent) {
    // Sky blue, the colour links have in the program's dark dialogs.
    setStyleSheet(QStringLiteral("color: #A6CAF0;"));
    setCursor(Qt::PointingHandCursor);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* AEvent) {
    QLabel::mouseReleaseEvent(AEvent);
    // OnClick fires only when the left button is released inside the label, so dragging off it
    // cancels the click; an empty OnClick is skipped.
    if (AEvent->button() == Qt::LeftButton && rect().contains(AEvent->position().toPoint()) &&
        OnClick)
        OnClick();
}

namespace {
TExtensionDialogs::TRunner& Runner() {
    // This is a function-local static, so one runner is shared by every dialog in the process; it
    // stays empty until SetRunner is called.
    static TExtensionDialogs::TRunner r;
    return r;
}
} // namespace

int TExtensionDialogs::Run(QDialog& ADialog) {
    // An empty std::function tests false, so with no runner set the dialog runs through exec().
    if (Runner())
        return Runner()(ADialog);
    return ADialog.exec();
}

void TExtensionDialogs::SetRunner(TRunner ARunner) {
    Runner() = std::move(ARunner);
}

TExtensionForm::~TExtensionForm() {
    // The override cursor is application-wide, so a form destroyed while busy must pop the cursor
    // it pushed.
    if (FCursorSet)
        QApplication::restoreOverrideCursor();
}

void TExtensionForm::reject() {
    // Escape arrives here, so ignoring it while busy keeps the dialog open during a load or
    // install.
    if (!FBusy)
        QDialog::reject();
}

void TExtensionForm::closeEvent(QCloseEvent* AEvent) {
    if (FBusy)
        AEvent->ignore();
    else
        QDialog::closeEvent(AEvent);
}

void TExtensionForm::resizeEvent(QResizeEvent* AEvent) {
    QDialog::resizeEvent(AEvent);
    // The anchors move the status label first, then its text is refitted to the label's new size.
    // FLblStatus is null until a subclass creates it.
    FAnchors.Apply(size());
    if (FLblStatus)
        ShowStatusLine(*FLblStatus, FStatusText);
}

void TExtensionForm::SetStatus(const std::string& AText) {
    FStatusText = QString::fromStdString(AText);
    // SetStatus dereferences FLblStatus, so it may be called only once the subclass has created
    // the label.
    ShowStatusLine(*FLblStatus, FStatusText);
}

void ShowStatusLine(QLabel& ALabel, const QString& AText) {
    const QFontMetrics fm(ALabel.font());
    // The label holds as many whole lines as fit its height, and at least one. Example: height 18
    // with a line spacing of 15 gives 1 line.
    const int lines = std::max(1, ALabel.height() / fm.lineSpacing());
    const QRect room(0, 0, std::max(1, ALabel.width()), lines * fm.lineSpacing());
    const auto fits = [&](const QString& AShown) {
        const QRect need = fm.boundingRect(room, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, AShown);
        return need.height() <= room.height() && need.width() <= room.width();
    };
    QString shown = AText;
    if (!fits(shown)) {
        // The longest start of the text that fits with the ellipsis behind it.
        const QString ellipsis(QChar(0x2026));
        // lo is the longest prefix known to fit and hi the longest one still possible. Rounding
        // mid up ends the loop. Example: 10 characters that fit up to 6: mid 5 fits, mid 8 fails
        // (hi 7), mid 6 fits, mid 7 fails (hi 6), so lo ends at 6.
        qsizetype lo = 0, hi = AText.size();
        while (lo < hi) {
            const qsizetype mid = (lo + hi + 1) / 2;
            if (fits(AText.left(mid) + ellipsis))
                lo = mid;
            else
                hi = mid - 1;
        }
        // Trailing blanks are trimmed so the ellipsis follows a word; if nothing fits, lo is 0 and
        // only the ellipsis shows.
        shown = AText.left(lo).trimmed() + ellipsis;
    }
    ALabel.setWordWrap(lines > 1);
    ALabel.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ALabel.setText(shown);
    // What is cut off is there to read under the mouse.
    ALabel.setToolTip(shown == AText ? QString() : AText);
}

void TExtensionForm::SetBusy(bool ABusy, const QString& AText) {
    FBusy = ABusy;
    for (QPushButton* b : FBusyButtons)
        b->setEnabled(!ABusy);
    // FCursorSet makes sure one busy period pushes exactly one override cursor, however often
    // SetBusy(true) is repeated, and pops exactly that one.
    if (ABusy && !FCursorSet) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        FCursorSet = true;
    } else if (!ABusy && FCursorSet) {
        QApplication::restoreOverrideCursor();
        FCursorSet = false;
    }
    // An empty AText keeps the current status, so SetBusy(false) does not wipe a message set just
    // before it.
    if (!AText.isEmpty()) {
        FStatusText = AText;
        ShowStatusLine(*FLblStatus, FStatusText);
    }
}

} // namespace tsr
