// The main window's keyboard-only paths: the parts F6 visits and the window-wide shortcuts.
// Part of TFormMain, kept apart so the window's routing file stays readable.
#include "u_main.h"

#include "u_focuskeeper.h"
#include "u_keyzones.h"
#include "u_pagecontrol.h"
#include "u_statusbar.h"
#include "u_termpanel.h"

#include <QShortcut>
#include <QToolButton>

namespace tsr {

namespace {

// The first control of AArea that the keyboard may visit, in the order they are laid out.
bool FocusFirstButton(QWidget* AArea) {
    if (!AArea)
        return false;
    for (QToolButton* b : AArea->findChildren<QToolButton*>()) {
        if (b->isVisible() && b->isEnabled() && (b->focusPolicy() & Qt::TabFocus)) {
            b->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return false;
}

QWidget* AttachmentsOf(TTerminalPanel* ATerminal) {
    return ATerminal ? ATerminal->findChild<QWidget*>(QStringLiteral("FUploadSide")) : nullptr;
}

} // namespace

void TFormMain::BuildKeyboard() {
    std::vector<TKeyZone> zones;
    zones.push_back({"tabs",
                     [this]() -> QWidget* { return PageCount() > 0 ? FTabs->Pages()->TabBar() : nullptr; },
                     [this] {
                         FTabs->Pages()->TabBar()->setFocus(Qt::TabFocusReason);
                         return true;
                     }});
    zones.push_back({"terminal", [this]() -> QWidget* { return ActiveTerminal(); },
                     [this] {
                         ActiveTerminal()->FocusTerminal();
                         return true;
                     }});
    zones.push_back({"attachments", [this]() -> QWidget* { return AttachmentsOf(ActiveTerminal()); },
                     [this] {
                         QWidget* side = AttachmentsOf(ActiveTerminal());
                         if (FocusFirstButton(side))
                             return true;
                         if (auto* grid = side->findChild<QWidget*>(QStringLiteral("FUploadGrid"))) {
                             grid->setFocus(Qt::TabFocusReason);
                             return true;
                         }
                         return false;
                     }});
    zones.push_back({"statusbar", [this]() -> QWidget* { return FStatusBar; },
                     [this] { return FocusFirstButton(FStatusBar); }});
    FKeyZones = new TKeyZones(this, std::move(zones));
    FFocus->SetUserPlaced([this] { return FKeyZones->UserPlaced(); });

    // Closing the tab in front without the mouse. Ctrl+W stays the terminal's (it deletes a
    // word in Claude Code's prompt and in every shell).
    auto* close = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W), this);
    close->setObjectName(QStringLiteral("FCloseTabKey"));
    connect(close, &QShortcut::activated, this, [this] {
        if (PageCount() > 0)
            CloseTab(FTabs->Pages()->ActiveIndex());
    });
}

} // namespace tsr
