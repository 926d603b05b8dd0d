// The system's polite requests to end (SIGINT and SIGTERM here) turned into a call on the UI
// thread, so the window closes the ordinary way: sessions end, settings are saved. It only
// delivers the request; what closing means belongs to the window.
#pragma once

#include <functional>

class QObject;

namespace tsr {

// From now on a stop request calls AStop on the UI thread (as long as AContext lives).
void OnStopRequest(QObject* AContext, std::function<void()> AStop);

} // namespace tsr
