// Keyboard-only use of the main window: F6 and Shift+F6 move the keyboard between the parts of
// the window (tab row, terminal, attachments panel, status bar) as desktop programs do, and a
// part reached this way keeps the keyboard until the user moves on, even against the focus
// keeper. It knows the parts only through the functions it is given; what a key does inside
// a part is that part's business.
#pragma once

#include <QObject>
#include <functional>
#include <vector>

class QWidget;

namespace tsr {

struct TKeyZone {
    const char* Name;
    // The widget that holds this part, or nullptr while the part is not there (no session).
    std::function<QWidget*()> Area;
    // Gives the part the keyboard; false when nothing in it can take it now.
    std::function<bool()> Enter;
};

class TKeyZones : public QObject {
    Q_OBJECT
public:
    // AZones in the order F6 visits them; F6 and Shift+F6 are taken on AWindow.
    TKeyZones(QWidget* AWindow, std::vector<TKeyZone> AZones);

    // Moves the keyboard to the next (or previous) part that can take it.
    void Cycle(bool AForward);
    // The keyboard is in a part the user moved it to: the focus keeper leaves it there.
    bool UserPlaced() const;
    // The part that holds the keyboard now (-1: none of them).
    int Current() const;

private:
    QWidget* FWindow;
    std::vector<TKeyZone> FZones;
    int FPlaced = -1;
};

} // namespace tsr
