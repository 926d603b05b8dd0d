#include "u_hidapi_os.h"

#include <cerrno>
#include <system_error>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace tsr {

std::vector<uint8_t> HidReportDescriptor(const std::string& APath) {
    // hidraw paths are /dev/hidrawN; the kernel shows the descriptor beside the device in sysfs.
    const std::string prefix = "/dev/";
    if (APath.rfind(prefix, 0) != 0 || APath.find('/', prefix.size()) != std::string::npos)
        return {};
    const std::string name = APath.substr(prefix.size());
    if (name.rfind("hidraw", 0) != 0)
        return {};
    std::ifstream in("/sys/class/hidraw/" + name + "/device/report_descriptor", std::ios::binary);
    if (!in)
        return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
