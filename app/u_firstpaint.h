// Runs a piece of work once a window is really on the screen. Building the first session's
// web view holds the event loop for a good while; a window that is mapped but not yet painted
// stays black all that time, so the window and its bars are painted first and the work comes
// in a later turn of the event loop.
#pragma once

#include <QWidget>
#include <functional>

namespace tsr {

// AWork runs once, in its own event-loop turn after AWindow's first exposure has been painted,
// or after AFallbackMs when no exposure comes (a window started minimised, or a platform
// without one). Nothing runs once AWindow is gone.
void AfterFirstPaint(QWidget* AWindow, std::function<void()> AWork, int AFallbackMs = 1000);

} // namespace tsr
