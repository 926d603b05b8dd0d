// A scripted ring behind IBleBackend, for driver tests on a machine without Bluetooth. It
// advertises rings and other devices, offers the ring's services, records subscriptions and
// writes, answers the battery request like the ring does, and sends notifications on cue
// from its own "platform" thread, as the real stack does. Scans, service discovery and
// writes can be held to put the driver in the middle of them.
#pragma once

#include "u_ble.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tsr::test {

class TFakeBleBackend;

class TFakeRing : public std::enable_shared_from_this<TFakeRing> {
public:
    struct TWrite {
        std::string Uuid;
        std::vector<uint8_t> Value;
    };

    TFakeRing();
    // The backend the driver owns; it plays this ring.
    std::unique_ptr<IBleBackend> MakeBackend();

    // Script.
    void SetAdvertised(std::vector<TBleDeviceInfo> ADevices);
    void SetServices(std::vector<TBleServiceInfo> AServices);
    void HoldScan(bool AHold);
    void HoldDiscovery(bool AHold);
    void HoldWrites(bool AHold);
    void FailScanStart(std::string AMessage);  // StartScan throws
    void FailScanLater(std::string AReason);   // the scan reports failure
    void FailDiscovery(std::string AMessage);
    void SetBatteryAnswer(float AVolts, float APercent);

    // Cues.
    void ReleaseScan();
    void Notify(const std::string& AUuid, const std::vector<uint8_t>& AValue);
    void SignalDisconnect();

    // Records.
    int ScansStarted() const;
    bool ScanPending() const;
    std::vector<std::string> Subscriptions() const;
    std::vector<TWrite> Writes() const;
    int BlockedWrites() const;
    int Disconnects() const;
    // Connect, subscribe, write and disconnect in the order they happened.
    std::vector<std::string> Journal() const;

    // The ring's services: generic access, the ring's own with bb0 and bb1, BLE-MIDI.
    static std::vector<TBleServiceInfo> RingServices();

private:
    friend class TFakeBleBackend;
    void Attach(TFakeBleBackend* ABackend);
    void Detach(TFakeBleBackend* ABackend);

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    TFakeBleBackend* FBackend = nullptr;
    std::vector<TBleDeviceInfo> FAdvertised;
    std::vector<TBleServiceInfo> FServices;
    bool FHoldScan = false, FHoldDiscovery = false, FHoldWrites = false;
    std::string FScanStartError, FScanLaterError, FDiscoveryError;
    float FBatteryVolts = 3.9f, FBatteryPercent = 80.0f;
    bool FScanPending = false;
    bool FAborted = false;
    int FScans = 0, FBlockedWrites = 0, FDisconnects = 0;
    std::vector<std::string> FSubscriptions;
    std::vector<TWrite> FWrites;
    std::vector<std::string> FJournal;
};

} // namespace tsr::test
