// The real HID backend over hidapi (hidraw on Linux), and the backend the program's parts
// share. Reads wait in short slices so that a stop is noticed; the feature report length
// comes from the device's report descriptor where the system gives it.
#pragma once

#include "u_hid.h"

namespace tsr {

class THidApiBackend : public THidBackend {
public:
    THidApiBackend();
    std::vector<THidDeviceInfo> Enumerate(uint16_t AVendorId = 0, uint16_t AProductId = 0) override;
    std::unique_ptr<THidDevice> Open(const std::string& APath, THidError& AError) override;
};

// The backend every part of the program uses: the hidapi one unless tests put another in.
THidBackend& AppHidBackend();
// Puts ABackend in place of the hidapi one (nullptr: back to hidapi). Not owned.
void SetAppHidBackend(THidBackend* ABackend);

} // namespace tsr
