// The BlinkSticks one session tab lights: the list of assigned stick paths (in the order they
// were added, no path twice, compared without regard to case) and the colour each state sends.
// The panel tells it the state; the sticks are reached through the program's HID backend.
#pragma once

#include "u_blinkstick.h"

#include <functional>
#include <string>
#include <vector>

namespace tsr {

class TPanelSticks {
public:
    struct TState {
        bool Busy = false;
        bool Waiting = false;
        bool WaitBlinkOn = false;
    };
    explicit TPanelSticks(std::function<THidBackend&()> ABackend) : FBackend(std::move(ABackend)) {}

    bool HasAny() const { return !FPaths.empty(); }
    bool Has(const std::string& APath) const;
    const std::vector<std::string>& Paths() const { return FPaths; }
    // A new path gets the state colour at once (whatever the blink phase); then all are updated.
    void Add(const std::string& APath, const TState& AState);
    // Every entry equal to APath leaves the list and goes dark.
    void Remove(const std::string& APath);
    // Every stick goes dark; the list is emptied.
    void Clear();
    // Sends the colour of AState (off in the blink's dark phase) to every stick, in list order.
    void Update(const TState& AState);

private:
    void Send(const std::string& APath, TBlinkStickColor AColor);

    std::function<THidBackend&()> FBackend;
    std::vector<std::string> FPaths;
};

} // namespace tsr
