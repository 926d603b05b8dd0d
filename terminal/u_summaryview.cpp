#include "u_summaryview.h"

#include <QFontDatabase>
#include <QPalette>
#include <QScrollBar>

namespace tsr {

namespace {

constexpr int kFontPoints = 14;
constexpr int kMarginPixels = 14;
const QColor kSheet = QColor(0xFF, 0xF5, 0x90);
const QColor kInk = QColor(0x30, 0x30, 0x30);

} // namespace

QString SummaryFontFamily() {
    // In order of likeness: the intended face, then the casual and script faces Linux and
    // other desktops commonly carry.
    static const char* const kCandidates[] = {"Ink Free",  "Segoe Print", "Comic Neue", "Comic Sans MS",
                                              "Purisa",    "Kalam",       "Caveat",     "URW Chancery L",
                                              "Z003"};
    const QStringList installed = QFontDatabase::families();
    for (const char* c : kCandidates)
        if (installed.contains(QString::fromUtf8(c), Qt::CaseInsensitive))
            return QString::fromUtf8(c);
    return QString::fromUtf8(kCandidates[0]);
}

TSummaryOverlay::TSummaryOverlay(QWidget* AParent) : QPlainTextEdit(AParent) {
    setObjectName(QStringLiteral("FSummaryView"));
    setFrameShape(QFrame::NoFrame);
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont f(SummaryFontFamily());
    f.setStyleHint(QFont::Cursive);
    f.setPointSize(kFontPoints);
    setFont(f);
    QPalette pal = palette();
    for (const auto role : {QPalette::Base, QPalette::Window})
        pal.setColor(role, kSheet);
    pal.setColor(QPalette::Text, kInk);
    pal.setColor(QPalette::WindowText, kInk);
    setPalette(pal);
    viewport()->setAutoFillBackground(true);
    // The dark program style sheet must not paint over the sheet's colours. Text keeps a
    // margin from the sheet's edges, as on paper, and the scroll bar is of the same paper: a
    // grey bar on yellow reads as a foreign object.
    document()->setDocumentMargin(kMarginPixels);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: #FFF590; color: #303030; border: none; padding: 6px; }"
                                 "QScrollBar:vertical { background: #FFF590; width: 12px; margin: 4px 2px; border: none; }"
                                 "QScrollBar::handle:vertical { background: #D8C95A; border-radius: 4px; min-height: 28px; }"
                                 "QScrollBar::handle:vertical:hover { background: #C2B246; }"
                                 "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                 "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    hide();
}

void TSummaryOverlay::ShowText(const QString& AText) {
    // Line breaks as the file has them (CR LF, LF or CR) are one break each here.
    QString text = AText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    setPlainText(text);
    verticalScrollBar()->setValue(0);
}

} // namespace tsr
