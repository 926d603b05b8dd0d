#include "u_windowplace.h"

#include <algorithm>

namespace tsr {

namespace {

using T = TWindowPlaceTuning;

int Overlap(int AFrom, int ATo, int BFrom, int BTo) { return std::max(0, std::min(ATo, BTo) - std::max(AFrom, BFrom)); }

// The saved title bar can still be grabbed on this screen.
bool Reachable(const TPlaceRect& AInside, const TPlaceRect& AArea, TFrameMargins AFrame) {
    const int top = AInside.Y - AFrame.Top;
    const int barHeight = std::max(AFrame.Top, T::GrabHeight);
    return Overlap(AInside.X, AInside.Right(), AArea.X, AArea.Right()) >= std::min(T::GrabWidth, AInside.Width) &&
           Overlap(top, top + barHeight, AArea.Y, AArea.Bottom()) >= std::min(barHeight, T::GrabHeight);
}

TPlaceRect Centred(int AWidth, int AHeight, const TPlaceRect& AArea, TFrameMargins AFrame) {
    // The size that fits first, so the centre is the centre of what is shown.
    TPlaceRect r = FitIntoArea({AArea.X, AArea.Y, AWidth, AHeight}, AArea, AFrame);
    const int frameWidth = r.Width + AFrame.Left + AFrame.Right;
    const int frameHeight = r.Height + AFrame.Top + AFrame.Bottom;
    r.X = AArea.X + (AArea.Width - frameWidth) / 2 + AFrame.Left;
    r.Y = AArea.Y + (AArea.Height - frameHeight) / 2 + AFrame.Top;
    return FitIntoArea(r, AArea, AFrame);
}

} // namespace

TPlaceRect FitIntoArea(TPlaceRect AInside, TPlaceRect AArea, TFrameMargins AFrame) {
    const int maxWidth = std::max(1, AArea.Width - AFrame.Left - AFrame.Right);
    const int maxHeight = std::max(1, AArea.Height - AFrame.Top - AFrame.Bottom);
    AInside.Width = std::clamp(AInside.Width, std::min(T::MinWidth, maxWidth), maxWidth);
    AInside.Height = std::clamp(AInside.Height, std::min(T::MinHeight, maxHeight), maxHeight);
    const int minX = AArea.X + AFrame.Left;
    const int minY = AArea.Y + AFrame.Top;
    AInside.X = std::clamp(AInside.X, minX, AArea.Right() - AFrame.Right - AInside.Width);
    AInside.Y = std::clamp(AInside.Y, minY, AArea.Bottom() - AFrame.Bottom - AInside.Height);
    return AInside;
}

TPlaceRect PlaceMainWindow(const std::optional<TPlaceRect>& ASaved, const std::vector<TPlaceRect>& AScreens,
                           TFrameMargins AFrame) {
    if (AScreens.empty()) // no screen known (yet): the preferred size, where the desktop puts it
        return ASaved.value_or(TPlaceRect{0, 0, T::PreferredWidth, T::PreferredHeight});
    if (ASaved && ASaved->Width > 0 && ASaved->Height > 0) {
        // The screen that shows most of the saved title bar keeps the window.
        const TPlaceRect* best = nullptr;
        int bestOverlap = 0;
        for (const TPlaceRect& s : AScreens) {
            if (!Reachable(*ASaved, s, AFrame))
                continue;
            const int o = Overlap(ASaved->X, ASaved->Right(), s.X, s.Right());
            if (o > bestOverlap) {
                bestOverlap = o;
                best = &s;
            }
        }
        if (best)
            return FitIntoArea(*ASaved, *best, AFrame);
        // Its screen is gone: the saved size still says what the user likes.
        return Centred(ASaved->Width, ASaved->Height, AScreens.front(), AFrame);
    }
    return Centred(T::PreferredWidth, T::PreferredHeight, AScreens.front(), AFrame);
}

} // namespace tsr
