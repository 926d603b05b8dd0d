#include "u_hidapi.h"

#include "u_hidapi_os.h"

#include <hidapi/hidapi.h>

#include <cerrno>
#include <cwchar>
#include <mutex>

namespace tsr {

namespace {

std::string Utf8(const wchar_t* AText) {
    std::string s;
    if (!AText)
        return s;
    for (; *AText; ++AText) {
        const auto c = static_cast<uint32_t>(*AText);
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            s += static_cast<char>(0xF0 | (c >> 18));
            s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// hidapi keeps one process-wide error text that hid_enumerate, hid_open_path and hid_close
// free and replace without a lock of their own: two threads in them at once free the same
// text twice. Deck readers open their decks on their own threads while the UI thread lists
// devices and the stick sender opens its sticks, so every call that touches that text goes
// through this one lock. Reads and writes of an open device keep their errors per device.
std::mutex& HidGlobalLock() {
    static std::mutex lock;
    return lock;
}

std::string LastHidText(hid_device* ADevice) {
    const std::string s = Utf8(hid_error(ADevice));
    return s.empty() ? std::string("unknown error") : s;
}

class THidApiDevice : public THidDevice {
public:
    THidApiDevice(hid_device* ADevice, THidDeviceInfo AInfo) : FDevice(ADevice) { FInfo = std::move(AInfo); }
    ~THidApiDevice() override {
        std::lock_guard<std::mutex> g(HidGlobalLock());
        hid_close(FDevice);
    }

    int Read(std::span<uint8_t> ABuffer, const THidStop& AStop) override {
        int err = 0;
        const int n = HidReadReport(
            [&](int& AErrno) {
                errno = 0;
                const int got = hid_read_timeout(FDevice, ABuffer.data(), ABuffer.size(), THidTuning::ReadSliceMs);
                AErrno = errno;
                return got;
            },
            AStop, err);
        if (n < 0)
            Fail(err);
        return n;
    }

    bool Write(std::span<const uint8_t> AReport) override {
        errno = 0;
        const int n = hid_write(FDevice, AReport.data(), AReport.size());
        if (n == static_cast<int>(AReport.size()))
            return true;
        Fail(n < 0 ? errno : EIO);
        return false;
    }

    bool SendFeatureReport(std::span<const uint8_t> AReport) override {
        errno = 0;
        if (hid_send_feature_report(FDevice, AReport.data(), AReport.size()) >= 0)
            return true;
        Fail(errno);
        return false;
    }

    int FeatureReportLength() override { return FeatureReportByteLength(HidReportDescriptor(FInfo.Path)); }

private:
    void Fail(int AErrno) {
        FError.Code = AErrno != 0 ? AErrno : EIO;
        FError.Text = LastHidText(FDevice);
        FError.PermissionDenied = HidErrnoIsPermission(AErrno);
    }

    hid_device* FDevice;
};

THidBackend* GOverride = nullptr;

} // namespace

THidApiBackend::THidApiBackend() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::lock_guard<std::mutex> g(HidGlobalLock());
        hid_init();
    });
}

std::vector<THidDeviceInfo> THidApiBackend::Enumerate(uint16_t AVendorId, uint16_t AProductId) {
    std::vector<THidDeviceInfo> out;
    std::lock_guard<std::mutex> g(HidGlobalLock());
    hid_device_info* list = hid_enumerate(AVendorId, AProductId);
    for (hid_device_info* d = list; d; d = d->next) {
        if (!d->path)
            continue;
        out.push_back({d->path, d->vendor_id, d->product_id, Utf8(d->serial_number), Utf8(d->product_string),
                       d->release_number});
    }
    hid_free_enumeration(list);
    return out;
}

std::unique_ptr<THidDevice> THidApiBackend::Open(const std::string& APath, THidError& AError) {
    AError = {};
    // The ids come from the kernel's short description where there is one: listing every
    // device for each colour of a blinking stick would cost far more.
    THidDeviceInfo info;
    info.Path = APath;
    if (ParseHidUevent(HidDeviceDescription(APath), info)) {
        info.Release = HidDeviceRelease(APath);
    } else {
        for (const THidDeviceInfo& d : Enumerate())
            if (d.Path == APath) {
                info = d;
                break;
            }
    }
    hid_device* device = nullptr;
    {
        std::lock_guard<std::mutex> g(HidGlobalLock());
        device = hid_open_path(APath.c_str());
    }
    if (!device) {
        // hidapi keeps the reason in a text shared by all threads; ask the system instead.
        const int err = HidOpenErrno(APath);
        AError.Code = err != 0 ? err : ENODEV;
        AError.Text = HidErrnoText(AError.Code);
        AError.PermissionDenied = HidErrnoIsPermission(err);
        return nullptr;
    }
    return std::make_unique<THidApiDevice>(device, std::move(info));
}

THidBackend& AppHidBackend() {
    if (GOverride)
        return *GOverride;
    static THidApiBackend backend;
    return backend;
}

void SetAppHidBackend(THidBackend* ABackend) { GOverride = ABackend; }

} // namespace tsr
