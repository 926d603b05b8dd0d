/*
 * Provides a tab strip of self-painted session tabs and a page control that pairs each tab with a
 * container widget at the same index in a stacked widget. TSessionTabBar paints rounded tabs in
 * colours stored in each tab's data, tracks the hovered tab, and gives every inserted tab its own
 * close button; clicks, moves and closes come back as the standard QTabBar signals. TPageControl
 * listens to those signals to keep the stack's order and current page in step with the bar, and
 * reports to its owner through optional std::function handlers. FLastActive remembers the previous
 * current index, so OnActiveChanged gets both a from and a to.
 */
#include "u_pagecontrol.h"

#include "u_colours.h"
#include "u_look.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace tsr {

namespace {

// Tab geometry in pixels: height, gap between tabs, corner radius, close button size and insert
// button size.
constexpr int kTabHeight = 36;
constexpr int kTabSpacing = 5;
constexpr int kTabRounding = 8;
constexpr int kCloseSize = 24;
constexpr int kInsertSize = 26;
const QColor kStripBackground = Rgb(TColours::Background);
const QColor kActiveStroke(0xD9, 0x77, 0x57);
const QColor kTabText(0xF0, 0xF0, 0xF0);
const QColor kCloseHover(0xC4, 0x2B, 0x1C);
// Keys of the QVariantMap that SetTabLook stores as a tab's data and paintEvent reads back.
const char* kLookNormal = "tsrNormal";
const char* kLookActive = "tsrActive";

// The close button of a tab: an "x" of two white lines, a red square under the mouse.
class TTabCloseButton : public QAbstractButton {
public:
    explicit TTabCloseButton(QWidget* AParent) : QAbstractButton(AParent) {
        setFixedSize(kCloseSize, kCloseSize);
        setCursor(Qt::ArrowCursor);
        setFocusPolicy(Qt::NoFocus);
        setToolTip(QStringLiteral("Close session"));
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        const qreal h = r.height();
        if (underMouse() || isDown())
            p.fillRect(r, kCloseHover);
        // The cross is inset by 32% of the height on each side: for the 24-pixel button that is
        // 7.68 pixels, leaving each stroke about 8.6 pixels across.
        const qreal i = 0.32 * h;
        // The pen width grows with the size but never drops below 1.4; at 24 pixels it is 0.09 ×
        // 24 = 2.16.
        QPen pen(Qt::white, std::max(0.09 * h, 1.4));
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawLine(QPointF(r.left() + i, r.top() + i), QPointF(r.right() - i, r.bottom() - i));
        p.drawLine(QPointF(r.left() + i, r.bottom() - i), QPointF(r.right() - i, r.top() + i));
    }
    // Repaints on enter and leave, so the hover square drawn in paintEvent follows the mouse.
    void enterEvent(QEnterEvent* e) override {
        update();
        QAbstractButton::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override {
        update();
        QAbstractButton::leaveEvent(e);
    }
};

} // namespace

TSessionTabBar::TSessionTabBar(QWidget* AParent) : QTabBar(AParent) {
    setDrawBase(false);
    setExpanding(false);
    setMovable(true);
    setTabsClosable(false); // our own close buttons, see tabInserted
    setUsesScrollButtons(true);
    setElideMode(Qt::ElideRight);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    // The scroll buttons are the bar's only tool buttons (the close buttons are our own).
    setStyleSheet(QStringLiteral(
        "QTabBar QToolButton { background: #383838; border: 1px solid #9A9A9A; border-radius: 8px;"
        " color: %1; margin: 4px 1px; }"
        "QTabBar QToolButton:hover, QTabBar QToolButton:pressed { background: #525252;"
        " border-color: white; color: white; }"
        "QTabBar QToolButton:disabled { color: %2; border-color: #555555; }")
                      .arg(Css(TColours::Text), Css(TColours::Disabled)));
}

QSize TSessionTabBar::minimumTabSizeHint(int AIndex) const { return tabSizeHint(AIndex); }

// Out-of-range indices are ignored. Both colours go into one map in the tab's data, which QTabBar
// moves along with the tab when it is dragged.
void TSessionTabBar::SetTabLook(int AIndex, const QColor& ANormal, const QColor& AActive) {
    if (AIndex < 0 || AIndex >= count())
        return;
    QVariantMap look;
    look[kLookNormal] = ANormal;
    look[kLookActive] = AActive;
    setTabData(AIndex, look);
    update();
}

// Each inserted tab gets a new close button. Its click handler finds the button's index when
// clicked, not AIndex, because tabs can be dragged or removed after insertion. It then emits
// tabCloseRequested, as the built-in close button would.
void TSessionTabBar::tabInserted(int AIndex) {
    QTabBar::tabInserted(AIndex);
    auto* close = new TTabCloseButton(this);
    connect(close, &QAbstractButton::clicked, this, [this, close] {
        for (int i = 0; i < count(); ++i)
            if (tabButton(i, QTabBar::RightSide) == close)
                emit tabCloseRequested(i);
    });
    setTabButton(AIndex, QTabBar::RightSide, close);
}

// Width is the bold title's width plus the close button and 28 pixels of padding, clamped to
// 90..260, plus the gap between tabs. Bold is measured so the active tab's bold text still fits.
// Example: a 100-pixel title gives 100 + 24 + 28 = 152, within range, so the tab is 157 by 36.
QSize TSessionTabBar::tabSizeHint(int AIndex) const {
    QFont bold = FFont;
    bold.setBold(true);
    const int textWidth = QFontMetrics(bold).horizontalAdvance(tabText(AIndex));
    return {std::clamp(textWidth + kCloseSize + 28, 90, 260) + kTabSpacing, kTabHeight};
}

// FHover is the tab under the mouse, or -1 from tabAt when there is none. Mouse tracking set in
// the constructor delivers moves without a button held. Repainting only on a change keeps moves
// within one tab cheap.
void TSessionTabBar::mouseMoveEvent(QMouseEvent* AEvent) {
    const int hover = tabAt(AEvent->position().toPoint());
    if (hover != FHover) {
        FHover = hover;
        update();
    }
    QTabBar::mouseMoveEvent(AEvent);
}

// Clears the hover when the mouse leaves the bar, so no tab stays highlighted.
void TSessionTabBar::leaveEvent(QEvent* AEvent) {
    FHover = -1;
    update();
    QTabBar::leaveEvent(AEvent);
}

// Keys without text, such as arrows and modifiers, and keys the handler declines go on to
// QTabBar's own handling.
void TSessionTabBar::keyPressEvent(QKeyEvent* AEvent) {
    if (!AEvent->text().isEmpty() && OnTypedKey && OnTypedKey(*AEvent)) {
        AEvent->accept();
        return;
    }
    QTabBar::keyPressEvent(AEvent);
}

// Paints everything itself, including the strip background; the close and scroll buttons are child
// widgets and draw on top.
void TSessionTabBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), kStripBackground);
    for (int i = 0; i < count(); ++i) {
        QRectF r = tabRect(i);
        // Each tab rect loses half the spacing on each side, 3 pixels at the top and 1 at the
        // bottom, so neighbouring tabs show a 5-pixel gap.
        r.adjust(kTabSpacing / 2.0, 3, -kTabSpacing / 2.0, -1);
        const QVariantMap look = tabData(i).toMap();
        const bool active = i == currentIndex();
        // The active tab and the hovered tab use the active colour; a tab with no look set yet
        // falls back to a fixed grey.
        const bool hot = active || i == FHover;
        const QColor fill = look.value(hot ? kLookActive : kLookNormal, QColor(0x38, 0x38, 0x38)).value<QColor>();
        QPainterPath path;
        path.addRoundedRect(r, kTabRounding, kTabRounding);
        p.fillPath(path, fill);
        if (active)
            p.strokePath(path, QPen(kActiveStroke, 1.5));
        QFont f = FFont;
        f.setBold(active);
        p.setFont(f);
        p.setPen(hot ? Qt::white : kTabText);
        // The text area leaves 10 pixels on the left and the close button plus 6 on the right, and
        // the title is elided to fit it.
        const QRectF textRect = r.adjusted(10, 0, -(kCloseSize + 6), 0);
        // Drawn as plain text: "&", "<" and ">" appear as they are.
        const QString text = QFontMetrics(f).elidedText(tabText(i), Qt::ElideRight, int(textRect.width()));
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
    }
}

TPageControl::TPageControl(QWidget* AParent) : QWidget(AParent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* strip = new QWidget(this);
    strip->setAutoFillBackground(true);
    QPalette pal = strip->palette();
    pal.setColor(QPalette::Window, kStripBackground);
    strip->setPalette(pal);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(4, 2, 4, 0);
    row->setSpacing(4);
    FTabBar = new TSessionTabBar(strip);
    row->addWidget(FTabBar);
    FInsert = new QToolButton(strip);
    FInsert->setObjectName(QStringLiteral("insertTab"));
    FInsert->setText(QStringLiteral("+"));
    FInsert->setToolTip(QStringLiteral("New session"));
    FInsert->setFixedSize(kInsertSize, kInsertSize);
    FInsert->setAutoRaise(true);
    FInsert->setStyleSheet(QStringLiteral(
        "QToolButton { color: %1; background: %2; border: none; font-size: 18px; }"
        "QToolButton:hover, QToolButton:pressed { background: %3; color: white; }")
                               .arg(Css(TColours::Text), Css(TColours::Background), Css(TColours::HoverFace)));
    row->addWidget(FInsert);
    row->addStretch(1);
    outer->addWidget(strip);
    FStack = new QStackedWidget(this);
    // Every page stays shown, the current one on top: a hidden browser is shrunk to a token
    // size and its session would follow, and a background tab's screen must keep being
    // read for its state.
    static_cast<QStackedLayout*>(FStack->layout())->setStackingMode(QStackedLayout::StackAll);
    outer->addWidget(FStack, 1);

    // The insert button adds a page only when OnBeforeInsert exists and returns true; with no
    // handler set, nothing is added. The new index goes to OnInserted so the owner can fill the
    // empty container.
    connect(FInsert, &QToolButton::clicked, this, [this] {
        if (!OnBeforeInsert || !OnBeforeInsert())
            return;
        const int index = AppendPage(QString());
        if (OnInserted)
            OnInserted(index);
    });
    // After a drag, the stack's widget moves from the old index to the new one, so Page(i) still
    // matches tab i. FLastActive follows the current tab's index, so the next currentChanged
    // reports the right from.
    connect(FTabBar, &QTabBar::tabMoved, this, [this](int from, int to) {
        QWidget* w = FStack->widget(from);
        FStack->removeWidget(w);
        FStack->insertWidget(to, w);
        FStack->setCurrentIndex(FTabBar->currentIndex());
        FLastActive = FTabBar->currentIndex();
    });
    // OnActiveChanged fires only on a real change. DestroyPage sets FLastActive to -1 when the
    // active tab closes, so the tab that takes its index is still reported, as a change from -1.
    connect(FTabBar, &QTabBar::currentChanged, this, [this](int index) {
        FStack->setCurrentIndex(index);
        const int from = FLastActive;
        FLastActive = index;
        if (OnActiveChanged && from != index)
            OnActiveChanged(from, index);
    });
    // Without an OnBeforeClose handler the page closes without asking; with one, a false answer
    // keeps it.
    connect(FTabBar, &QTabBar::tabCloseRequested, this, [this](int index) {
        if (OnBeforeClose && !OnBeforeClose(index))
            return;
        DestroyPage(index);
        if (OnClosed)
            OnClosed();
    });
    // A double click on empty strip space gives index -1 and is ignored.
    connect(FTabBar, &QTabBar::tabBarDoubleClicked, this, [this](int index) {
        if (index >= 0 && OnDoubleClick)
            OnDoubleClick(index);
    });
}

int TPageControl::Count() const { return FTabBar->count(); }
int TPageControl::ActiveIndex() const { return FTabBar->currentIndex(); }

// Out-of-range indices are ignored.
void TPageControl::SetActiveIndex(int AIndex) {
    if (AIndex >= 0 && AIndex < Count())
        FTabBar->setCurrentIndex(AIndex);
}

QWidget* TPageControl::Page(int AIndex) const {
    return AIndex >= 0 && AIndex < Count() ? FStack->widget(AIndex) : nullptr;
}

// nullptr gives -1 without asking the stack.
int TPageControl::IndexOfPage(QWidget* APage) const { return APage ? FStack->indexOf(APage) : -1; }

// The container joins the stack before the tab is added, so the stack already holds a widget at
// the index the tab will get. With the bar's signals blocked, no handler runs, so the stack's
// current page and FLastActive are set here by hand.
int TPageControl::AppendPage(const QString& AText) {
    auto* page = new QWidget(FStack);
    FStack->addWidget(page);
    // Adding the first tab makes it current; keep the stack's page in step before that.
    const QSignalBlocker block(FTabBar);
    const int index = FTabBar->addTab(AText);
    FStack->setCurrentIndex(FTabBar->currentIndex());
    FLastActive = FTabBar->currentIndex();
    return index;
}

// Example: with tabs 0..3 and FLastActive at 2, closing tab 0 makes FLastActive 1, the same tab at
// its new index. Closing tab 2 makes it -1.
void TPageControl::DestroyPage(int AIndex) {
    QWidget* page = Page(AIndex);
    if (!page)
        return;
    // The widget leaves the stack before the tab goes, so when removeTab switches the current tab,
    // the stack's setCurrentIndex sees the remaining pages at their new indices.
    FStack->removeWidget(page);
    // The tab that follows a closed active one takes its index; without this it would look
    // like no change at all and the new active tab would never be activated.
    if (AIndex == FLastActive)
        FLastActive = -1;
    else if (AIndex < FLastActive)
        --FLastActive;
    FTabBar->removeTab(AIndex); // may change the current tab and raise OnActiveChanged
    delete page;                // with everything inside, the terminal among them
}

// Clears every handler the control and its tab bar call, so signals that arrive after the owner is
// gone call nothing.
void TPageControl::DetachHandlers() {
    OnBeforeInsert = nullptr;
    OnInserted = nullptr;
    OnBeforeClose = nullptr;
    OnClosed = nullptr;
    OnActiveChanged = nullptr;
    OnDoubleClick = nullptr;
    FTabBar->OnTypedKey = nullptr;
}

} // namespace tsr
