// Where the main window opens: the first start fits it onto the available area of the
// primary screen, a later start puts it back where it was, as long as a screen is still there
// to show it, else it is fitted onto the primary screen like a first start. Plain rectangles
// only: it asks no screen itself and moves no window.
#pragma once

#include <optional>
#include <vector>

namespace tsr {

struct TPlaceRect {
    int X = 0, Y = 0, Width = 0, Height = 0;
    int Right() const { return X + Width; }
    int Bottom() const { return Y + Height; }
    bool operator==(const TPlaceRect&) const = default;
};

// What the window manager adds around the window's inside (title bar and borders).
struct TFrameMargins {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

struct TWindowPlaceTuning {
    // The size the window would like on a screen with room for it.
    static constexpr int PreferredWidth = 1280;
    static constexpr int PreferredHeight = 860;
    // Below this the status bar and the tab row no longer fit beside each other; a saved size
    // smaller than this is a slip of the mouse, not a wish.
    static constexpr int MinWidth = 480;
    static constexpr int MinHeight = 320;
    // How much of a saved title bar must lie on a screen for the window to count as on it:
    // enough to grab it with the mouse.
    static constexpr int GrabWidth = 80;
    static constexpr int GrabHeight = 8;
};

// The window's inside (without the frame). AScreens: the available areas of the screens
// there are now (without panels and docks), the primary first. ASaved: the inside as it was
// last kept, if it was. The frame that results lies inside one screen's area.
TPlaceRect PlaceMainWindow(const std::optional<TPlaceRect>& ASaved, const std::vector<TPlaceRect>& AScreens,
                           TFrameMargins AFrame);

// The same window moved and shrunk as little as needed for its frame to lie inside AArea.
TPlaceRect FitIntoArea(TPlaceRect AInside, TPlaceRect AArea, TFrameMargins AFrame);

} // namespace tsr
