// What the end-to-end tests and the benchmarks look at inside a terminal panel: the terminal
// page's view, the session browser's view (none until a web page was first shown), the
// running session, the outbox of its large output pieces and the output counters. The panel itself offers none of this.
#pragma once

#include "u_browsercontrol.h"
#include "u_outputscheme.h"
#include "u_sessionbrowser.h"
#include "u_termpage.h"
#include "u_termpanel.h"

namespace tsr {

class TTerminalPanelProbe {
public:
    explicit TTerminalPanelProbe(const TTerminalPanel* APanel) : FPanel(APanel) {}
    TBrowserControl* Browser() const { return FPanel->FBrowser; }
    TBrowserControl* WebBrowser() const { return FPanel->FSessionBrowser->View(); }
    ITerminalSession* Session() const { return FPanel->FPage ? FPanel->FPage->Session() : nullptr; }
    quint64 OutputChunks() const { return FPanel->FPage ? FPanel->FPage->OutputChunks() : 0; }
    quint64 OutputBytes() const { return FPanel->FPage ? FPanel->FPage->OutputBytes() : 0; }
    TOutputOutbox* Outbox() const { return FPanel->FOutbox; }
    bool PageReady() const { return FPanel->FPageReady; }
    bool PageKeysFinished() const { return FPanel->FPage && FPanel->FPage->PageKeysFinished(); }
    quint64 OutputDeliveries() const { return FPanel->FPage ? FPanel->FPage->OutputDeliveries() : 0; }
    std::string ScreenState() const { return FPanel->FPage ? FPanel->FPage->ScreenState() : std::string(); }

private:
    const TTerminalPanel* FPanel;
};

// Shorthand for one look: Probe(panel).Session().
inline TTerminalPanelProbe Probe(const TTerminalPanel* APanel) { return TTerminalPanelProbe(APanel); }

} // namespace tsr
