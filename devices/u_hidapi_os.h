// What the hidapi backend asks of the operating system beyond hidapi itself: the report
// descriptor of an open device path, and why a path cannot be opened. One file per system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tsr {

// The raw report descriptor of the device at APath; empty when the system does not give it.
std::vector<uint8_t> HidReportDescriptor(const std::string& APath);
// The kernel's description of the device at APath (ids, name, serial); empty when none.
std::string HidDeviceDescription(const std::string& APath);
// The release number (USB bcdDevice) of the device at APath; 0 when the system does not say.
uint16_t HidDeviceRelease(const std::string& APath);
// The system's error number for opening APath for reading and writing now (0: it opens).
int HidOpenErrno(const std::string& APath);
// Whether that error number means "present, but not allowed".
bool HidErrnoIsPermission(int AErrno);
// The system's text for an error number.
std::string HidErrnoText(int AErrno);

} // namespace tsr
