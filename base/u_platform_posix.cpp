/*
 * Answers the process facts from the effective user id and from the device names under /dev/dri,
 * where any renderD or card node counts as a GPU.
 */
#include "u_platform.h"

#include <filesystem>
#include <unistd.h>

namespace tsr {

bool RunningAsAdministrator() { return ::geteuid() == 0; }

bool HasGpuDevice(const std::vector<std::string>& ARenderNodeFolder, bool AVendorDevice) {
    for (const std::string& name : ARenderNodeFolder)
        if (name.rfind("renderD", 0) == 0 || name.rfind("card", 0) == 0)
            return true;
    return AVendorDevice;
}

bool HasGpuDevice() {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::string> names;
    // A missing or unreadable /dev/dri sets ec and ends the loop, leaving no names.
    for (fs::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // NVIDIA's own driver works without a render node.
    return HasGpuDevice(names, fs::exists("/dev/nvidiactl", ec));
}

} // namespace tsr
