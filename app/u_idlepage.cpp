#include "u_idlepage.h"

#include "u_colours.h"
#include "u_look.h"

#include <QToolButton>
#include <QWidget>

namespace tsr {

namespace {
constexpr char16_t kNewTabGlyph = 0xEA60; // "add" in the icon font
} // namespace

TIdlePage::TIdlePage(QWidget* AParent, std::function<void()> AOnNewSession) {
    FNewTabBar = new QWidget(AParent);
    FNewTabBar->setObjectName(QStringLiteral("FNewTabBar"));
    FNewTabBar->setGeometry(0, 0, 40, 34);
    FNewTabBar->setAutoFillBackground(true);
    auto* newTab = new QToolButton(FNewTabBar);
    newTab->setObjectName(QStringLiteral("FBtnNewTab"));
    newTab->setGeometry(6, 4, 30, 28);
    newTab->setText(QString(QChar(kNewTabGlyph)));
    newTab->setFont(TWindowLook::IconFont(16));
    newTab->setToolTip(QStringLiteral("New session"));
    newTab->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; background: transparent; }"
                                         "QToolButton:hover { color: black; background: %1; }")
                              .arg(Css(TColours::Text)));
    QObject::connect(newTab, &QToolButton::clicked, newTab, [f = std::move(AOnNewSession)] { f(); });
    FNewTabBar->hide();
}

void TIdlePage::Update(int APageCount) {
    FNewTabBar->setVisible(APageCount == 0);
    FNewTabBar->raise();
}

} // namespace tsr
