// The few HID operations the Stream Deck and BlinkStick drivers need, as an interface: list
// the present devices, open one by path, read input reports until told to stop, write output
// reports and send feature reports. The real backend (hidapi) sits in the UI target; tests use
// a recording fake. Nothing here knows any device's reports.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tsr {

struct THidDeviceInfo {
    std::string Path;
    uint16_t VendorId = 0;
    uint16_t ProductId = 0;
    // Empty when the device does not give them.
    std::string Serial;
    std::string Product;
    // The device's release number (USB bcdDevice); 0 when unknown.
    uint16_t Release = 0;
};

// Why an operation failed: the system's error number where there is one (0 otherwise) and a
// text for the log.
struct THidError {
    int Code = 0;
    std::string Text;
    // The device is there, but this user may not open it (no udev rule gives access).
    bool PermissionDenied = false;
};

// Tells a blocking read to give up. Set from any thread; a read notices it within
// THidTuning::ReadSliceMs.
class THidStop {
public:
    void Set() { FSet.store(true); }
    bool IsSet() const { return FSet.load(); }

private:
    std::atomic<bool> FSet{false};
};

struct THidTuning {
    // A blocked read looks at its stop signal this often: hidapi offers no way to wake a read
    // from outside, and an idle deck costs one wake-up per slice.
    static constexpr int ReadSliceMs = 40;
};

class THidDevice {
public:
    virtual ~THidDevice() = default;
    THidDevice() = default;
    THidDevice(const THidDevice&) = delete;
    THidDevice& operator=(const THidDevice&) = delete;

    const THidDeviceInfo& Info() const { return FInfo; }
    // One input report into ABuffer: its length; 0 when AStop was set first; -1 when the
    // device failed (unplugged, for example), with LastError telling why.
    virtual int Read(std::span<uint8_t> ABuffer, const THidStop& AStop) = 0;
    // One output report, the report id in byte 0; true when all of it was written.
    virtual bool Write(std::span<const uint8_t> AReport) = 0;
    // One feature report, the report id in byte 0; true when the device took it.
    virtual bool SendFeatureReport(std::span<const uint8_t> AReport) = 0;
    // The longest feature report in bytes, report id byte included; 0 when unknown.
    virtual int FeatureReportLength() = 0;
    const THidError& LastError() const { return FError; }

protected:
    THidDeviceInfo FInfo;
    THidError FError;
};

class THidBackend {
public:
    virtual ~THidBackend() = default;
    // The present devices in the system's order; a vendor or product id of 0 matches any.
    virtual std::vector<THidDeviceInfo> Enumerate(uint16_t AVendorId = 0, uint16_t AProductId = 0) = 0;
    // Opens the device for reading and writing; nullptr with AError filled when it cannot.
    virtual std::unique_ptr<THidDevice> Open(const std::string& APath, THidError& AError) = 0;
};

// One input report through ARead, a read that waits at most one slice: ARead gives the report's
// length, 0 when the slice passed, or -1 with AErrno set. Slices repeat until a report comes
// (its length) or AStop is set (0). A read cut short by a signal (EINTR) is tried again: the
// device is still there. Any other failure ends it: -1, AErrno saying why (ENODEV when the
// system gave no reason, as a vanished device does).
int HidReadReport(const std::function<int(int& AErrno)>& ARead, const THidStop& AStop, int& AErrno);

// The longest feature report a report descriptor declares, counted the way the devices are
// addressed: the report id byte plus the report's data bytes (the id byte counts also where
// the descriptor uses no ids). 0 when it declares no feature report or cannot be read.
int FeatureReportByteLength(std::span<const uint8_t> ADescriptor);

// Reads the ids and the serial from the kernel's description of a HID device (the lines
// "HID_ID=0003:00000FD9:00000080" and "HID_UNIQ=..."); false when it names no ids.
bool ParseHidUevent(const std::string& AText, THidDeviceInfo& AInfo);

// The device-log line that says in plain words why a device could not be opened, when the
// reason is one the user can mend; empty otherwise.
std::string HidOpenAdvice(const THidError& AError);

// Case-insensitive comparison of device paths (ASCII folding; paths are ASCII on every system).
bool SameHidPath(const std::string& A, const std::string& B);

} // namespace tsr
