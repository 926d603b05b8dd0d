#include "u_panelsticks.h"

#include <algorithm>

namespace tsr {

bool TPanelSticks::Has(const std::string& APath) const {
    return std::any_of(FPaths.begin(), FPaths.end(), [&](const std::string& p) { return SameHidPath(p, APath); });
}

void TPanelSticks::Add(const std::string& APath, const TState& AState) {
    if (!APath.empty() && !Has(APath)) {
        FPaths.push_back(APath);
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
    // The result is not shown: an unplugged stick keeps its place and gets the next colour.
    SetBlinkStickColor(FBackend(), APath, AColor.Red, AColor.Green, AColor.Blue);
}

} // namespace tsr
