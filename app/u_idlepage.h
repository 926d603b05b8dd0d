// Home of the idle page: the animated page with its folder step, shown while no session is
// open, will live here. Today it is the new-session bar that appears when the last tab goes.
// It asks nothing of the sessions but how many there are.
#pragma once

#include <functional>

class QWidget;

namespace tsr {

class TIdlePage {
public:
    // AParent: the area above the status bar; AOnNewSession: the new-session button.
    TIdlePage(QWidget* AParent, std::function<void()> AOnNewSession);
    // With no session left, the new-session bar is the way back in.
    void Update(int APageCount);

private:
    QWidget* FNewTabBar;
};

} // namespace tsr
