// The usage side of the status bar: the account and session labels, the refresh timer over
// the usage monitor, "Refresh usage now" and "Explain my usage". It reads the session in
// front through the session lookup and the plan from the settings; it builds no button and
// knows nothing of tabs or the window. A click on the account label opens the usage page.
#pragma once

#include "u_usage.h"
#include "u_usagelabels.h"

#include <QPointer>

#include <functional>
#include <memory>

class QLabel;
class QTimer;

namespace tsr {

class ISessionLookup;
class TStatusBar;
class TUsageMonitor;
class TUsagePageWindow;
class TWindowLook;
struct TMainSettings;

class TUsageBar {
public:
    // The labels go onto ABar; ASettings and ASessions outlive the usage bar.
    TUsageBar(TStatusBar& ABar, const ISessionLookup& ASessions, const TMainSettings& ASettings,
              const TWindowLook& ALook);
    // Stops the timer and cancels a running refresh before anything else goes.
    ~TUsageBar();
    TUsageBar(const TUsageBar&) = delete;
    TUsageBar& operator=(const TUsageBar&) = delete;

    void TimerTick();
    // The next refresh in AMs unless one is due sooner.
    void TickIn(int AMs);
    // Reads the last snapshot for the session in front, then lays the labels out.
    void UpdateDisplay();
    void Layout();
    void RefreshNow();
    void ExplainUsage();
    // Opens the usage page (a click on the account label), or brings it to the front.
    void OpenUsagePage();

private:
    TStatusBar& FBar;
    const ISessionLookup& FSessions;
    const TMainSettings& FSettings;
    QLabel* FAccountLabel = nullptr;
    QLabel* FSessionLabel = nullptr;
    QTimer* FTimer = nullptr;
    std::unique_ptr<TUsageMonitor> FMonitor;
    TBlockStats FCurBlock;
    TSessionStats FCurSession;
    TRateLimits FCurLimits;
    bool FCurHasTab = false;
    QPointer<TUsagePageWindow> FPage; // only while it is open
    std::unique_ptr<QObject> FAccountClick;
};

} // namespace tsr
