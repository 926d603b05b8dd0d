#include "u_hidapi_os.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace tsr {

namespace {

// hidraw paths are /dev/hidrawN; the kernel describes the device beside it in sysfs.
std::string SysfsFile(const std::string& APath, const char* AName) {
    const std::string prefix = "/dev/";
    if (APath.rfind(prefix, 0) != 0 || APath.find('/', prefix.size()) != std::string::npos)
        return {};
    const std::string name = APath.substr(prefix.size());
    if (name.rfind("hidraw", 0) != 0 || name.find("..") != std::string::npos)
        return {};
    return "/sys/class/hidraw/" + name + "/device/" + AName;
}

std::string ReadWhole(const std::string& AFile) {
    if (AFile.empty())
        return {};
    std::ifstream in(AFile, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

std::vector<uint8_t> HidReportDescriptor(const std::string& APath) {
    const std::string bytes = ReadWhole(SysfsFile(APath, "report_descriptor"));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string HidDeviceDescription(const std::string& APath) { return ReadWhole(SysfsFile(APath, "uevent")); }

uint16_t HidDeviceRelease(const std::string& APath) {
    // The hidraw node's device is the HID device; two levels up (past the USB interface) is
    // the USB device, which gives its release number as four hexadecimal digits.
    const std::string text = ReadWhole(SysfsFile(APath, "../../bcdDevice"));
    try {
        size_t used = 0;
        const unsigned long v = std::stoul(text, &used, 16);
        return v <= 0xFFFF ? static_cast<uint16_t>(v) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

int HidOpenErrno(const std::string& APath) {
    const int fd = ::open(APath.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

bool HidErrnoIsPermission(int AErrno) { return AErrno == EACCES || AErrno == EPERM; }

std::string HidErrnoText(int AErrno) { return std::generic_category().message(AErrno); }

} // namespace tsr
