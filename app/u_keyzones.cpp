#include "u_keyzones.h"

#include <QApplication>
#include <QShortcut>
#include <QWidget>

namespace tsr {

TKeyZones::TKeyZones(QWidget* AWindow, std::vector<TKeyZone> AZones)
    : QObject(AWindow), FWindow(AWindow), FZones(std::move(AZones)) {
    setObjectName(QStringLiteral("FKeyZones"));
    auto* next = new QShortcut(QKeySequence(Qt::Key_F6), AWindow);
    auto* back = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6), AWindow);
    connect(next, &QShortcut::activated, this, [this] { Cycle(true); });
    connect(back, &QShortcut::activated, this, [this] { Cycle(false); });
    // Leaving the part by any other way (a click, a closed tab) ends the user's claim on it; a
    // dialog or another window taking the keyboard for a while does not.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* ANow) {
        if (FPlaced >= 0 && ANow && ANow->window() == FWindow && Current() != FPlaced)
            FPlaced = -1;
    });
}

int TKeyZones::Current() const {
    QWidget* focused = QApplication::focusWidget();
    if (!focused)
        return -1;
    // Parts may nest (the attachments panel lies inside the terminal's panel): the innermost
    // part that holds the focus is the one it is in.
    int found = -1;
    QWidget* foundArea = nullptr;
    for (size_t i = 0; i < FZones.size(); ++i) {
        QWidget* area = FZones[i].Area ? FZones[i].Area() : nullptr;
        if (area && (area == focused || area->isAncestorOf(focused)) && (!foundArea || foundArea->isAncestorOf(area))) {
            found = static_cast<int>(i);
            foundArea = area;
        }
    }
    return found;
}

void TKeyZones::Cycle(bool AForward) {
    const int count = static_cast<int>(FZones.size());
    if (count == 0)
        return;
    const int from = Current();
    // From outside every part, F6 starts at the first and Shift+F6 at the last.
    int at = from < 0 ? (AForward ? -1 : count) : from;
    for (int step = 0; step < count; ++step) {
        at = (at + (AForward ? 1 : -1) + count) % count;
        if (at == from)
            break;
        const TKeyZone& z = FZones[static_cast<size_t>(at)];
        QWidget* area = z.Area ? z.Area() : nullptr;
        if (!area || !area->isVisible())
            continue;
        FPlaced = at; // before Enter: the focus change it causes must find the claim in place
        if (z.Enter())
            return;
        FPlaced = -1;
    }
}

bool TKeyZones::UserPlaced() const { return FPlaced >= 0 && Current() == FPlaced; }

} // namespace tsr
