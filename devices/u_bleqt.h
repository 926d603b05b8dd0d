// The Bluetooth LE backend of the running program: Qt Bluetooth (BlueZ over D-Bus on
// Linux) on a thread of its own, so the driver's blocking calls never wait for the UI thread
// and the UI thread never waits for the radio. Needs a QCoreApplication for D-Bus.
#pragma once

#include "u_ble.h"
#include "u_genkiwave.h"

#include <memory>

namespace tsr {

std::unique_ptr<IBleBackend> MakeQtBleBackend();
// The program's ring driver: events on the application's UI queue, logs in genkiwave.log.
std::unique_ptr<TGenkiWave> MakeQtGenkiWave();

} // namespace tsr
