// The main window's place on the desktop: put where the last run left it (or fitted onto the
// primary screen) before it is first shown, fitted again once the window manager has said how
// big its frame is, and read back for the settings when the window closes. Where a window may
// go is the placement rule's (u_windowplace.h); this only asks the screens and moves the window.
#pragma once

#include "u_windowplace.h"

#include <optional>

class QWidget;

namespace tsr {

class TWindowKeeper {
public:
    explicit TWindowKeeper(QWidget& AWindow) : FWindow(AWindow) {}

    // Before the first show: the window's inside and state as kept (none: a first start).
    void PlaceAtStart(const std::optional<TPlaceRect>& ASaved, bool AMaximized);
    // Once the window is on the screen with its frame: a frame bigger than guessed at start
    // must not push the title bar or the status bar off the screen.
    void FitFrame();
    // The window's inside while not maximised, to be kept for the next start.
    TPlaceRect NormalPlace() const;
    bool Maximized() const;

private:
    QWidget& FWindow;
};

} // namespace tsr
