/*
 * A label that floats over its window, shows one message at a time centred near the top, and hides
 * itself when a single-shot timer runs out; each new message restarts that timer.
 */
#include "u_toast.h"

#include "u_colours.h"
#include "u_look.h"
#include "u_maintuning.h"

#include <QTimer>

namespace tsr {

namespace {
constexpr int kTop = 44;
} // namespace

TToast::TToast(QWidget* AWindow, const QFont& AFont) : QLabel(AWindow) {
    setObjectName(QStringLiteral("FToast"));
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; }").arg(Css(TColours::Raised)));
    QFont f = AFont;
    f.setPointSize(16);
    setFont(f);
    setGeometry(20, 40, 260, 44);
    hide();
    FTimer = new QTimer(this);
    FTimer->setSingleShot(true);
    FTimer->setInterval(TMainTuning::ToastMs);
    connect(FTimer, &QTimer::timeout, this, &QWidget::hide);
}

void TToast::ShowText(const QString& AText) {
    setText(AText);
    // Centres horizontally in the parent: a 260-wide toast in an 800-wide window goes to x = 270.
    move((parentWidget()->width() - width()) / 2, kTop);
    show();
    raise();
    FTimer->start();
}

void TToast::Recentre() {
    if (isVisible())
        move((parentWidget()->width() - width()) / 2, kTop);
}

} // namespace tsr
