/*
 * Implements the fake HID backend. Every device's state lives in one map keyed by path and guarded
 * by one mutex. Each open handle is a TOpenDevice that looks its state up by path on every call,
 * so Unplug, PushInput and the failure settings also reach handles that are already open. Reads
 * wait on the shared condition variable. PushInput, Unplug and the start and end of each read
 * notify it, which lets WaitForWaitingReads watch readers arrive and leave. Output and feature
 * reports that succeed go into one list in the order they were sent.
 */
#include "u_hidfake.h"

#include <cerrno>
#include <chrono>

namespace tsr::test {

// One open handle. It keeps a reference to the backend and its own copy of the device info, so the
// backend must outlive it.
class TFakeHid::TOpenDevice : public THidDevice {
public:
    TOpenDevice(TFakeHid& AOwner, const THidDeviceInfo& AInfo) : FOwner(AOwner) { FInfo = AInfo; }

    int Read(std::span<uint8_t> ABuffer, const THidStop& AStop) override {
        std::unique_lock lock(FOwner.FLock);
        TState& s = FOwner.FDevices.at(FInfo.Path);
        // The read counts as waiting, with a notify, before anything is checked. A test waiting
        // for readers therefore sees it even when input is already queued.
        ++s.Waiting;
        FOwner.FChanged.notify_all();
        int result = 0;
        // Like the real backend: the stop signal is looked at in slices.
        while (!AStop.IsSet()) {
            // Presence is checked before the queue, so reports pushed before an unplug are never
            // delivered after it.
            if (!s.Present) {
                FError = {ENODEV, "No such device", false};
                result = -1;
                break;
            }
            if (!s.Input.empty()) {
                const std::vector<uint8_t> r = std::move(s.Input.front());
                s.Input.pop_front();
                // A report longer than the buffer is cut and its rest is lost. For example, a
                // 64-byte report read into a 32-byte buffer returns 32.
                const size_t n = std::min(r.size(), ABuffer.size());
                std::copy_n(r.begin(), n, ABuffer.begin());
                result = static_cast<int>(n);
                break;
            }
            // Waits one slice at most, so a stop set without a notify is still seen within
            // ReadSliceMs. A stop that is already set returns 0 and leaves the queue untouched.
            FOwner.FChanged.wait_for(lock, std::chrono::milliseconds(THidTuning::ReadSliceMs));
        }
        // Reached on every exit (data, unplug or stop), so the waiting count always drops again.
        --s.Waiting;
        FOwner.FChanged.notify_all();
        return result;
    }

    bool Write(std::span<const uint8_t> AReport) override {
        std::lock_guard lock(FOwner.FLock);
        TState& s = FOwner.FDevices.at(FInfo.Path);
        // The post-increment counts every attempt, failed ones included, and the count lasts
        // across opens. With FailOutputAt = 2, the third write fails. An unplugged device fails
        // before anything is counted.
        if (!s.Present || s.Outputs++ == s.Device.FailOutputAt) {
            FError = {EPIPE, "Broken pipe", false};
            return false;
        }
        FOwner.FSent.push_back({FInfo.Path, TSentReport::Output, {AReport.begin(), AReport.end()}});
        return true;
    }

    bool SendFeatureReport(std::span<const uint8_t> AReport) override {
        std::lock_guard lock(FOwner.FLock);
        TState& s = FOwner.FDevices.at(FInfo.Path);
        std::vector<uint8_t> bytes(AReport.begin(), AReport.end());
        // With no predicate set, every report is taken. The predicate sees exactly the bytes that
        // would be recorded.
        if (!s.Present || (s.Device.AcceptFeature && !s.Device.AcceptFeature(bytes))) {
            FError = {EPIPE, "Broken pipe", false};
            return false;
        }
        FOwner.FSent.push_back({FInfo.Path, TSentReport::Feature, std::move(bytes)});
        return true;
    }

    // Read from the device description on each call, so it follows a later Add of the same path.
    int FeatureReportLength() override {
        std::lock_guard lock(FOwner.FLock);
        return FOwner.FDevices.at(FInfo.Path).Device.FeatureLength;
    }

private:
    TFakeHid& FOwner;
};

void TFakeHid::Add(TDevice ADevice) {
    std::lock_guard lock(FLock);
    const std::string path = ADevice.Info.Path;
    // A path that is already known keeps its place in the enumeration order. Its whole state
    // (presence, queue, counters) is still replaced by a fresh one.
    if (!FDevices.count(path))
        FOrder.push_back(path);
    TState state;
    state.Device = std::move(ADevice);
    FDevices[path] = std::move(state);
}

void TFakeHid::PushInput(const std::string& APath, std::vector<uint8_t> AReport) {
    std::lock_guard lock(FLock);
    FDevices.at(APath).Input.push_back(std::move(AReport));
    FChanged.notify_all();
}

void TFakeHid::Unplug(const std::string& APath) {
    std::lock_guard lock(FLock);
    FDevices.at(APath).Present = false;
    FChanged.notify_all();
}

int TFakeHid::WaitingReads(const std::string& APath) const {
    std::lock_guard lock(FLock);
    return FDevices.at(APath).Waiting;
}

// The predicate is checked under the lock at each wake-up. The result is false if the count does
// not match when time runs out.
bool TFakeHid::WaitForWaitingReads(const std::string& APath, int ACount, int AMs) const {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, std::chrono::milliseconds(AMs),
                             [&] { return FDevices.at(APath).Waiting == ACount; });
}

int TFakeHid::OpenCount(const std::string& APath) const {
    std::lock_guard lock(FLock);
    return FDevices.at(APath).Opened;
}

std::vector<TSentReport> TFakeHid::Sent() const {
    std::lock_guard lock(FLock);
    return FSent;
}

std::vector<TSentReport> TFakeHid::Sent(const std::string& APath, TSentReport::TKind AKind) const {
    std::lock_guard lock(FLock);
    std::vector<TSentReport> out;
    for (const TSentReport& r : FSent)
        if (r.Path == APath && r.Kind == AKind)
            out.push_back(r);
    return out;
}

void TFakeHid::ClearSent() {
    std::lock_guard lock(FLock);
    FSent.clear();
}

// A zero id matches anything. Unplugged devices are skipped, and the order is the order of first
// Add.
std::vector<THidDeviceInfo> TFakeHid::Enumerate(uint16_t AVendorId, uint16_t AProductId) {
    std::lock_guard lock(FLock);
    std::vector<THidDeviceInfo> out;
    for (const std::string& path : FOrder) {
        const TState& s = FDevices.at(path);
        if (!s.Present || (AVendorId && s.Device.Info.VendorId != AVendorId) ||
            (AProductId && s.Device.Info.ProductId != AProductId))
            continue;
        out.push_back(s.Device.Info);
    }
    return out;
}

std::unique_ptr<THidDevice> TFakeHid::Open(const std::string& APath, THidError& AError) {
    std::lock_guard lock(FLock);
    // Cleared first, so a successful open reports no error.
    AError = {};
    const auto it = FDevices.find(APath);
    // Unknown and unplugged paths give the same ENOENT.
    if (it == FDevices.end() || !it->second.Present) {
        AError = {ENOENT, "No such file or directory", false};
        return nullptr;
    }
    if (it->second.Device.OpenError != 0) {
        const int e = it->second.Device.OpenError;
        // Only EACCES gets its own message. EACCES and EPERM both set the third field, which is
        // false for every other error.
        AError = {e, e == EACCES ? "Permission denied" : "open failed", e == EACCES || e == EPERM};
        return nullptr;
    }
    // Counts successful opens only.
    ++it->second.Opened;
    return std::make_unique<TOpenDevice>(*this, it->second.Device.Info);
}

} // namespace tsr::test
