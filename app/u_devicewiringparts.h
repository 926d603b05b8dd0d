// Small helpers the device wiring's two files (USB devices, the ring) share; nobody else's.
#pragma once

#include "u_devicerules.h"

#include <QString>
#include <cstdint>
#include <string>

class QToolButton;

namespace tsr {

struct TDeviceSeams;

namespace wiring {

// The seams tests set (nullptr in the program).
const TDeviceSeams* Seams();
QString Q(const std::string& A);
// A monotonic millisecond count, never near zero.
uint64_t TickMs();
// The hint of a status-bar button; bold when a device is there.
void SetHint(QToolButton* AButton, const THintText& AHint);

} // namespace wiring

} // namespace tsr
