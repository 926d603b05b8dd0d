// A recording HID backend for tests: devices are declared with their ids and feature report
// length, input reports are played back to whoever reads the device, and every output and
// feature report sent is kept. Devices can refuse opening (also for lack of permission),
// refuse chosen reports, and be unplugged while a reader waits.
#pragma once

#include "u_hid.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace tsr::test {

struct TSentReport {
    enum TKind { Output, Feature };
    std::string Path;
    TKind Kind = Output;
    std::vector<uint8_t> Bytes;
};

class TFakeHid : public THidBackend {
public:
    struct TDevice {
        THidDeviceInfo Info;
        int FeatureLength = 0;
        // Opening fails with this error number (EACCES counts as "no permission").
        int OpenError = 0;
        // Decides per report whether the device takes it; everything when unset.
        std::function<bool(const std::vector<uint8_t>&)> AcceptFeature;
        // The output report with this index (counted over the device's life) fails.
        int FailOutputAt = -1;
    };

    static TDevice Device(std::string APath, uint16_t AVendorId, uint16_t AProductId, std::string ASerial = "",
                          std::string AProduct = "", int AFeatureLength = 0) {
        TDevice d;
        d.Info = {std::move(APath), AVendorId, AProductId, std::move(ASerial), std::move(AProduct)};
        d.FeatureLength = AFeatureLength;
        return d;
    }
    void Add(TDevice ADevice);
    // Queues an input report for the device's readers.
    void PushInput(const std::string& APath, std::vector<uint8_t> AReport);
    // Takes the device away: it no longer lists or opens, and waiting reads fail.
    void Unplug(const std::string& APath);
    // Reads currently waiting on the device.
    int WaitingReads(const std::string& APath) const;
    // Waits (up to AMs) until that many reads wait on the device.
    bool WaitForWaitingReads(const std::string& APath, int ACount, int AMs) const;
    int OpenCount(const std::string& APath) const;
    std::vector<TSentReport> Sent() const;
    std::vector<TSentReport> Sent(const std::string& APath, TSentReport::TKind AKind) const;
    void ClearSent();

    std::vector<THidDeviceInfo> Enumerate(uint16_t AVendorId = 0, uint16_t AProductId = 0) override;
    std::unique_ptr<THidDevice> Open(const std::string& APath, THidError& AError) override;

private:
    class TOpenDevice;
    struct TState {
        TDevice Device;
        bool Present = true;
        std::deque<std::vector<uint8_t>> Input;
        int Waiting = 0;
        int Opened = 0;
        int Outputs = 0;
    };

    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::vector<std::string> FOrder;
    std::map<std::string, TState> FDevices;
    std::vector<TSentReport> FSent;
};

} // namespace tsr::test
