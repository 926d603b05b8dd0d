// The session page control: a tab strip with an insert ("+") button at its end and a stack
// of page containers. Tabs are drawn with the colours their owner gives them, carry a
// drawn close button, and can be dragged to a new place. It knows nothing of terminals.
#pragma once

#include <QColor>
#include <QTabBar>
#include <QWidget>
#include <functional>

class QStackedWidget;
class QToolButton;

namespace tsr {

class TSessionTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit TSessionTabBar(QWidget* AParent);
    // Colours (normal; active, hovered and pressed) and bold text for the active tab.
    void SetTabLook(int AIndex, const QColor& ANormal, const QColor& AActive);
    void SetTabFont(const QFont& AFont) { FFont = AFont; update(); }
    // A typed key (one with text) that reached the strip: true when it was taken elsewhere.
    // The strip holds the keyboard only by accident (the window hands it the keyboard when
    // the terminal cannot take it yet), and what the user types is meant for the session.
    std::function<bool(const QKeyEvent&)> OnTypedKey;

protected:
    void keyPressEvent(QKeyEvent* AEvent) override;
    void paintEvent(QPaintEvent* AEvent) override;
    void tabInserted(int AIndex) override;
    QSize tabSizeHint(int AIndex) const override;
    // As wide as the full size: with many tabs the row scrolls instead of cutting every
    // title down to its first letters.
    QSize minimumTabSizeHint(int AIndex) const override;
    void mouseMoveEvent(QMouseEvent* AEvent) override;
    void leaveEvent(QEvent* AEvent) override;

private:
    QFont FFont;
    int FHover = -1;
};

class TPageControl : public QWidget {
    Q_OBJECT
public:
    explicit TPageControl(QWidget* AParent);
    int Count() const;
    int ActiveIndex() const;
    void SetActiveIndex(int AIndex);
    // The container of page AIndex (nullptr when out of range).
    QWidget* Page(int AIndex) const;
    int IndexOfPage(QWidget* APage) const;
    // Appends a page with an empty container; returns its index. No handler runs.
    int AppendPage(const QString& AText);
    // Removes and destroys the page with everything inside it.
    void DestroyPage(int AIndex);
    TSessionTabBar* TabBar() const { return FTabBar; }

    // Handlers; cleared by the owner before it goes away.
    std::function<bool()> OnBeforeInsert;           // true: insert a page
    std::function<void(int)> OnInserted;            // page index
    std::function<bool(int)> OnBeforeClose;         // true: destroy the page
    std::function<void()> OnClosed;
    std::function<void(int, int)> OnActiveChanged;  // from, to
    std::function<void(int)> OnDoubleClick;         // page index under the cursor
    void DetachHandlers();

private:
    TSessionTabBar* FTabBar;
    QToolButton* FInsert;
    QStackedWidget* FStack;
    int FLastActive = -1;
};

} // namespace tsr
