#include "u_flatlook.h"

#include "u_colours.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>

namespace tsr {

namespace {

constexpr char16_t kGlyphQuestion = 0xEB32; // "question" in the icon font
constexpr char16_t kGlyphWarning = 0xEA6C;  // "warning"
constexpr int kIconPixels = 32;
// Room the window manager's frame takes from a caption: buttons and borders.
constexpr int kCaptionAllowance = 120;
constexpr int kInputMinWidth = 340;
constexpr int kInputMargins = 24; // the dialog's layout margins either side of the edit

QString Hex(uint32_t ARgb) { return QColor::fromRgb(ARgb).name(); }

QString IconFamily() {
    static const QString family = [] {
        const QString own = QStringLiteral("codicon");
        if (QFontDatabase::families().contains(own))
            return own;
        const QStringList f =
            QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/codicon.ttf")));
        return f.isEmpty() ? own : f.first();
    }();
    return family;
}

QPixmap GlyphIcon(TBoxIcon AIcon, qreal ARatio) {
    QPixmap pm(QSize(kIconPixels, kIconPixels) * ARatio);
    pm.setDevicePixelRatio(ARatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    QFont f(IconFamily());
    f.setPixelSize(kIconPixels);
    p.setFont(f);
    // A question in the accent, a warning in the warm yellow every desktop reads as "careful".
    p.setPen(AIcon == TBoxIcon::Question ? QColor::fromRgb(TColours::Accent) : QColor(0xE5, 0xC0, 0x7B));
    p.drawText(QRect(0, 0, kIconPixels, kIconPixels), Qt::AlignCenter,
               QString(QChar(AIcon == TBoxIcon::Question ? kGlyphQuestion : kGlyphWarning)));
    return pm;
}

// Wide enough that the window manager shows the whole caption.
int CaptionWidth(const QString& ACaption, const QWidget& ADialog) {
    return QFontMetrics(ADialog.font()).horizontalAdvance(ACaption) + kCaptionAllowance;
}

// A message box presses the button whose underlined letter is typed, even without Alt: a
// letter typed a moment too late, meant for the terminal, would answer the question. Alt and
// the letter still do, as in every dialog.
class TFlatBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void keyPressEvent(QKeyEvent* AEvent) override {
        const bool chord = AEvent->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier);
        if (!chord && !AEvent->text().isEmpty() && AEvent->text().at(0).isLetterOrNumber()) {
            AEvent->accept();
            return;
        }
        QMessageBox::keyPressEvent(AEvent);
    }
};

} // namespace

QString FlatDialogStyle() {
    const QString text = Hex(TColours::Text);
    const QString back = Hex(TColours::Background);
    const QString accent = Hex(TColours::Accent);
    return QStringLiteral("QDialog, QMessageBox { background: %1; }"
                          "QLabel { color: %2; }"
                          "QLineEdit { background: #252526; color: %2; border: 1px solid #3C3C3C; padding: 3px;"
                          " border-radius: 2px; selection-background-color: #3A5070;"
                          // Hidden entries (keys, tokens) keep the asterisks Fusion draws.
                          " lineedit-password-character: 42; }"
                          "QLineEdit:focus { border-color: %3; }"
                          "QPushButton { background: #333333; color: %2; border: 1px solid #3C3C3C;"
                          " border-radius: 3px; padding: 4px 14px; min-width: 64px; }"
                          "QPushButton:hover { background: #444444; }"
                          "QPushButton:pressed { background: #2A2A2A; }"
                          "QPushButton:default { border-color: %3; }"
                          "QPushButton:focus { border: 2px solid %3; }"
                          "QPushButton:disabled { color: %4; }")
        .arg(back, text, accent, Hex(TColours::Disabled));
}

bool FlatMessageBox(QWidget* AParent, TBoxIcon AIcon, const QString& ACaption, const QString& AText, bool AAsk) {
    TFlatBox box(AParent);
    box.setWindowTitle(ACaption);
    box.setText(AText);
    box.setTextFormat(Qt::PlainText);
    box.setStyleSheet(FlatDialogStyle());
    box.setIconPixmap(GlyphIcon(AIcon, box.devicePixelRatioF()));
    QPushButton* yes = box.addButton(AAsk ? QStringLiteral("&Yes") : QStringLiteral("OK"),
                                     AAsk ? QMessageBox::YesRole : QMessageBox::AcceptRole);
    QPushButton* no = AAsk ? box.addButton(QStringLiteral("&No"), QMessageBox::NoRole) : nullptr;
    box.setDefaultButton(AAsk ? no : yes);
    box.setEscapeButton(AAsk ? no : yes);
    box.setMinimumWidth(CaptionWidth(ACaption, box));
    box.exec();
    return box.clickedButton() == yes;
}

void DressInputDialog(QInputDialog& ADialog) {
    ADialog.setStyleSheet(FlatDialogStyle());
    const QFontMetrics fm(ADialog.font());
    const int width = std::max({kInputMinWidth, CaptionWidth(ADialog.windowTitle(), ADialog),
                                fm.horizontalAdvance(ADialog.labelText()) + 40});
    // The dialog's layout sets its size from its contents, so the edit carries the width.
    if (auto* edit = ADialog.findChild<QLineEdit*>())
        edit->setMinimumWidth(width - kInputMargins);
    ADialog.setMinimumWidth(width);
}

} // namespace tsr
