#include "u_windowkeeper.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace tsr {

namespace {

// Before the window is mapped nobody knows its frame; a title bar and thin borders are what
// the common desktops draw, and FitFrame corrects the guess once the real one is known.
constexpr TFrameMargins kFrameGuess{4, 30, 4, 4};

TPlaceRect ToPlace(const QRect& A) { return {A.x(), A.y(), A.width(), A.height()}; }
QRect ToRect(const TPlaceRect& A) { return {A.X, A.Y, A.Width, A.Height}; }

std::vector<TPlaceRect> AvailableAreas() {
    std::vector<TPlaceRect> areas;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        areas.push_back(ToPlace(primary->availableGeometry()));
    for (QScreen* s : QGuiApplication::screens())
        if (s != primary)
            areas.push_back(ToPlace(s->availableGeometry()));
    return areas;
}

} // namespace

void TWindowKeeper::PlaceAtStart(const std::optional<TPlaceRect>& ASaved, bool AMaximized) {
    FWindow.setGeometry(ToRect(PlaceMainWindow(ASaved, AvailableAreas(), kFrameGuess)));
    if (AMaximized)
        FWindow.setWindowState(FWindow.windowState() | Qt::WindowMaximized);
}

void TWindowKeeper::FitFrame() {
    const Qt::WindowStates state = FWindow.windowState();
    if (state & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        return; // the window manager fits those itself
    const QWindow* handle = FWindow.windowHandle();
    const QScreen* screen = FWindow.screen();
    if (!handle || !screen)
        return;
    const QMargins m = handle->frameMargins();
    const TFrameMargins frame{m.left(), m.top(), m.right(), m.bottom()};
    const TPlaceRect now = ToPlace(FWindow.geometry());
    const TPlaceRect fitted = FitIntoArea(now, ToPlace(screen->availableGeometry()), frame);
    if (!(fitted == now))
        FWindow.setGeometry(ToRect(fitted));
}

TPlaceRect TWindowKeeper::NormalPlace() const {
    const QRect normal = FWindow.isMaximized() || FWindow.isFullScreen() ? FWindow.normalGeometry() : FWindow.geometry();
    return ToPlace(normal.isValid() ? normal : FWindow.geometry());
}

bool TWindowKeeper::Maximized() const { return FWindow.isMaximized(); }

} // namespace tsr
