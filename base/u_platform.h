// Small facts about the running process that differ by operating system and that several
// layers ask about. Nothing here changes the process.
#pragma once

#include <string>
#include <vector>

namespace tsr {

// Whether the program runs with the system administrator's rights (root here).
bool RunningAsAdministrator();

// Whether the machine shows a device that a hardware OpenGL driver draws with (a GPU's
// render node, or the device of a driver that brings its own). Without one, OpenGL can only
// be a software rasteriser; with one it may still be.
bool HasGpuDevice();
// The same from the names in the render node folder and whether a driver's own device
// exists.
bool HasGpuDevice(const std::vector<std::string>& ARenderNodeFolder, bool AVendorDevice);

} // namespace tsr
