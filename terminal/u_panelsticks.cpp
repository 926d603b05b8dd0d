/*
 * Keeps the stick paths of one tab and sends each colour change to all of them through the
 * application's stick queue, with the backend fetched for each send.
 */
#include "u_panelsticks.h"

#include "u_blinkstickqueue.h"

#include <algorithm>

namespace tsr {

bool TPanelSticks::Has(const std::string& APath) const {
    return std::any_of(FPaths.begin(), FPaths.end(), [&](const std::string& p) { return SameHidPath(p, APath); });
}

void TPanelSticks::Add(const std::string& APath, const TState& AState) {
    // An empty path adds nothing, but the state is still sent to the sticks already listed.
    if (!APath.empty() && !Has(APath)) {
        FPaths.push_back(APath);
        // The new stick gets the state colour at once; Update then sends the colour for the
        // current blink phase to every stick, the new one included.
        Send(APath, BlinkStickStateColor(AState.Busy, AState.Waiting));
    }
    Update(AState);
}

void TPanelSticks::Remove(const std::string& APath) {
    std::vector<std::string> kept;
    std::vector<std::string> removed;
    for (const std::string& p : FPaths)
        (SameHidPath(p, APath) ? removed : kept).push_back(p);
    FPaths = std::move(kept);
    for (const std::string& p : removed)
        Send(p, {});
}

void TPanelSticks::Clear() {
    // FPaths is moved out first, so it is empty while the sticks go dark; clear() makes that hold
    // whatever the moved-from vector contains.
    const std::vector<std::string> paths = std::move(FPaths);
    FPaths.clear();
    for (const std::string& p : paths)
        Send(p, {});
}

void TPanelSticks::Update(const TState& AState) {
    if (FPaths.empty())
        return;
    const TBlinkStickColor c = BlinkStickShownColor(AState.Busy, AState.Waiting, AState.WaitBlinkOn);
    for (const std::string& p : FPaths)
        Send(p, c);
}

void TPanelSticks::Send(const std::string& APath, TBlinkStickColor AColor) {
    // Sent from the stick queue's thread, in order: the UI thread never waits for a stick.
    AppBlinkStickQueue().Post(FBackend(), APath, AColor);
}

} // namespace tsr
