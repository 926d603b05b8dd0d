// Home of the device wiring: the Stream Deck keys, the BlinkStick colours and the Genki Wave
// ring with its voice input will be connected to the sessions here. It hears what the window
// reports (a tick, a tab's state, the tab in front) and reaches the sessions only through the
// session lookup.
#pragma once

#include <QString>
#include <functional>

namespace tsr {

class ISessionLookup;
class TTerminalPanel;

class TDeviceWiring {
public:
    using TSay = std::function<void(const QString&)>;
    TDeviceWiring(const ISessionLookup& ASessions, TSay ASay);

    // Each usage tick: the USB and Bluetooth hint.
    void UsageTick() {}
    // A session started or stopped working or waiting: its key dot and BlinkStick follow.
    void TerminalStateChanged(TTerminalPanel*) {}
    // Another tab came to the front: the ring's display shows its number.
    void ActiveTabChanged(int) {}

    void UsbClick();
    void BluetoothClick();

private:
    [[maybe_unused]] const ISessionLookup& FSessions;
    TSay FSay;
};

} // namespace tsr
