// TGenkiWave: the ring driver. Scans for rings, connects to one, subscribes to its API
// characteristic, decodes buttons, gestures, battery and BLE-MIDI, writes the start, battery
// and LED-matrix commands, and follows the connection with a watchdog. With no ring its
// threads sleep until something wakes them: no timer runs for a ring that is not there.
// Every event reaches
// the UI thread through the UI queue, guarded by a liveness token, so destroying the driver
// with work in flight is silent. What the events mean to the program is the main window's.
#pragma once

#include "u_ble.h"
#include "u_genkiproto.h"
#include "u_uiqueue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tsr {

struct TGenkiFoundDevice {
    std::string Name;
    std::string Identifier;
    int Rssi = 0;
    bool operator==(const TGenkiFoundDevice&) const = default;
};

using TGenkiButtonEvent = std::function<void(int AButtonId, int AAction)>;
using TGenkiGestureEvent = std::function<void(int ADirection)>;
using TGenkiMidiEvent = std::function<void(uint8_t AStatus, uint8_t AData1, uint8_t AData2)>;
using TGenkiDevicesEvent = std::function<void(const std::vector<TGenkiFoundDevice>& ADevices)>;
using TGenkiBatteryEvent = std::function<void(int APercent)>;
using TGenkiRssiEvent = std::function<void(int ARssi)>;
using TGenkiNotifyEvent = std::function<void()>;

struct TGenkiWaveOptions {
    // Milliseconds of a monotonic clock; gesture cooldown, freshness and the display's
    // repeat and refresh times are measured on it.
    std::function<uint64_t()> Clock;
    // Where the log lines go; genkiwave.log when empty.
    std::function<void(std::string_view)> Log;
    // Ticks the watchdog on the UI thread when data comes from a ring not yet counted as
    // connected; off, the owner calls WatchdogTick.
    bool OwnWatchdog = true;
};

class TGenkiWave : private IBleEvents {
public:
    TGenkiWave(TUiQueue& AUi, std::unique_ptr<IBleBackend> ABackend,
               TGenkiWaveOptions AOptions = {});
    ~TGenkiWave() override;
    TGenkiWave(const TGenkiWave&) = delete;
    TGenkiWave& operator=(const TGenkiWave&) = delete;

    // Ignored while a scan runs; the result comes as OnDevices (empty when the scan failed).
    void StartScan(uint32_t ATimeoutMs);
    // A device of the last finished scan, by identifier (any letter case).
    void ConnectTo(const std::string& AIdentifier);
    void Disconnect();
    void RequestRssi();
    void RequestBattery();
    // Opens or closes the gesture gate; nothing is sent to the ring. ARepeats has no effect.
    void SetMotionStreaming(bool AOn, int ARepeats = 0);
    void SetDisplayBlink(bool AOn);
    void SendDisplayNumber(int ANumber);
    void StartDisplayDiag();
    // The watchdog's work; runs on the UI thread.
    void WatchdogTick();

    bool Connected() const { return FConnected; }
    bool Scanning() const { return FScanning; }
    int BatteryPercent() const { return FBattery; }
    // The start sequence of the current connection (START-API, display reset) has finished.
    bool ApiStartDone() const { return FApiStartDone; }
    // How many times the display thread has gone round; lets a caller wait until the thread
    // has seen a change.
    uint64_t DisplayPasses() const { return FDisplayPasses; }

    // Assigned and raised on the UI thread.
    TGenkiButtonEvent OnButton;
    TGenkiGestureEvent OnGesture;
    TGenkiMidiEvent OnMidi;
    TGenkiDevicesEvent OnDevices;
    TGenkiNotifyEvent OnConnected;
    // The platform reported the connected ring gone (not raised for Disconnect).
    TGenkiNotifyEvent OnDisconnected;
    TGenkiBatteryEvent OnBattery;
    TGenkiRssiEvent OnRssi;

private:
    // IBleEvents, on the backend's threads.
    void BleScanFinished(std::optional<std::vector<TBleDeviceInfo>> ADevices) override;
    void BleScanFailed(const std::string& AReason) override;
    void BleValue(const std::string& ACharUuid, const std::vector<uint8_t>& AValue) override;
    void BleDisconnected() override;
    void BleRssi(int ARssi) override;

    void DoDiscoveryEnd(const std::optional<std::vector<TBleDeviceInfo>>& ADevices);
    void DoServicesDiscovered(const std::string& AIdentifier,
                              const std::vector<TBleServiceInfo>& AServices, uint64_t ALink);
    void ProcessRx(const std::vector<uint8_t>& AValue, bool AOnApiChar, uint64_t ALink);
    void HandleFrame(std::span<const uint8_t> AFrame, bool AOnApiChar, uint64_t ALink);
    // Ends the current connection and forgets its state: values that arrive from it later
    // are dropped. Returns whether the ring counted as connected.
    bool EndLink();
    // The connection this value belongs to, or nothing when the last one has ended.
    std::optional<uint64_t> LiveLink();
    bool WriteApi(const std::vector<uint8_t>& ACommand, std::string_view ALabel, bool ALogIt);
    void SendDigits(int ANumber);
    void ApiStartSequence();
    void DisplayLoop();
    void DisplayPass(uint64_t& AT);
    // The API characteristic is known and a device is set.
    bool HasApiChar() const;
    // Sleeps unless the driver is going away; false when it is.
    bool Pause(uint64_t AMs);
    void RunHelper(std::function<void()> AWork);
    void JoinHelpers();
    void Log(std::string_view AText) const;
    uint64_t Now() const;
    // Runs the closure on the UI thread unless the driver is gone by then.
    void Deliver(std::function<void(TGenkiWave&)> AClosure);
    // The same for what a connection's data raised: dropped when that connection has ended.
    void DeliverFromLink(uint64_t ALink, std::function<void(TGenkiWave&)> AClosure);

    TUiQueue& FUi;
    TLiveness FLive;
    std::unique_ptr<IBleBackend> FBackend;
    TGenkiWaveOptions FOptions;

    // Connection: which ring and which characteristics; guarded by FStateLock.
    mutable std::mutex FStateLock;
    std::optional<std::vector<TBleDeviceInfo>> FDiscovered;
    std::optional<TBleDeviceInfo> FDevice;
    std::string FChar;      // bb1, empty when not found
    std::string FEventChar; // bb0

    std::mutex FRxLock; // the receive buffer and the gesture detector
    TGenkiDeframer FRx;
    TGestureDetector FGestures;

    std::atomic<bool> FConnected{false};
    std::atomic<bool> FScanning{false};
    std::atomic<bool> FConnecting{false};
    std::atomic<bool> FApiStarted{false};
    std::atomic<bool> FApiStartDone{false};
    // The connection counter: ConnectTo starts a new connection, Disconnect and the platform's
    // disconnect end it. A value the platform queued before the end arrives after it; it
    // must neither count as fresh data (the watchdog would raise Connected again) nor raise
    // events. FLinkLock keeps the three together.
    std::mutex FLinkLock;
    uint64_t FLink = 0;
    bool FLinkEnded = false;
    uint64_t FLastData = 0;
    // A watchdog tick is queued for the UI thread and has not run yet: a stream of data
    // queues one, not one per value.
    std::atomic<bool> FWatchdogQueued{false};
    std::atomic<bool> FMotionActive{false};
    std::atomic<int> FBattery{-1};

    // The display: FDispLock guards the fields below and wakes the display thread.
    std::mutex FDispLock;
    std::condition_variable FDispWake;
    bool FBlink = false;
    int FShownDisplay = -999;
    int FDispCurrent = -1;
    int FDispSent = -999;
    std::deque<int> FDispTest;
    std::atomic<uint64_t> FDisplayPasses{0};

    // Going away: wakes every sleeping thread of the driver.
    std::atomic<bool> FStopping{false};
    std::mutex FStopLock;
    std::condition_variable FStopWake;

    struct THelper {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };
    std::mutex FHelpersLock;
    std::vector<THelper> FHelpers;
    std::thread FDispThread;
};

} // namespace tsr
