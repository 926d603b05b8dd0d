/*
 * Simulates a BLE ring for tests: TFakeRing holds the scripted state (advertised devices,
 * services, injected errors, holds on scan, discovery and writes) and a record of what was asked
 * of it, all under FLock with FChanged signalled on each change. MakeBackend gives the code under
 * test a TFakeBleBackend that attaches itself to the ring; its calls update the ring's state and
 * may block while a hold is set. Replies such as scan results, notifications, battery frames, RSSI
 * and disconnects go through Emit into a queue, which the backend's own thread hands in order to
 * the IBleEvents set with SetEvents. Attach and Detach keep the ring from emitting into a backend
 * that has been destroyed.
 */
#include "u_fakering.h"

#include <chrono>

#include "u_cobs.h"
#include "u_genkiproto.h"

#include <cstring>
#include <stdexcept>
#include <thread>

namespace tsr::test {

// The backend side: a platform thread that delivers events one after another, like the
// stack's own callback thread.
class TFakeBleBackend : public IBleBackend {
public:
    explicit TFakeBleBackend(std::shared_ptr<TFakeRing> ARing) : FRing(std::move(ARing)) {
        // The thread starts in the body, after every member it uses is built.
        FPlatform = std::thread([this] { Run(); });
        FRing->Attach(this);
    }
    ~TFakeBleBackend() override {
        // Detaching first stops the ring from emitting into this backend while it is being torn
        // down.
        FRing->Detach(this);
        {
            std::lock_guard<std::mutex> g(FQueueLock);
            FStop = true;
        }
        FQueueWake.notify_all();
        // Run checks FStop before the queue, so events still queued at this point are dropped, not
        // delivered.
        FPlatform.join();
    }

    // Takes only FQueueLock, so the ring may call this while it holds FLock.
    void Emit(std::function<void(IBleEvents&)> AEvent) {
        {
            std::lock_guard<std::mutex> g(FQueueLock);
            FQueue.push_back(std::move(AEvent));
        }
        FQueueWake.notify_all();
    }

    void SetEvents(IBleEvents* AEvents) override {
        // Run holds this lock while it delivers an event, so once SetEvents returns, no event is
        // still running on the previous target.
        std::lock_guard<std::mutex> g(FEventsLock);
        FEvents = AEvents;
    }

    void StartScan(uint32_t) override {
        auto& r = *FRing;
        std::unique_lock<std::mutex> l(r.FLock);
        // A scan start error throws before the scan is counted or marked pending.
        if (!r.FScanStartError.empty())
            throw std::runtime_error(r.FScanStartError);
        ++r.FScans;
        r.FScanPending = true;
        r.FChanged.notify_all();
        if (!r.FHoldScan) {
            // ReleaseScan takes FLock itself, and std::mutex is not recursive, so the lock must be
            // dropped first.
            l.unlock();
            r.ReleaseScan();
        }
    }

    std::vector<TBleServiceInfo> ConnectAndDiscover(const std::string& AIdentifier) override {
        auto& r = *FRing;
        std::unique_lock<std::mutex> l(r.FLock);
        // Cleared for each attempt, so only a Disconnect during this attempt can abort it.
        r.FAborted = false;
        r.FJournal.push_back("connect " + AIdentifier);
        r.FChanged.notify_all();
        // Bounded like the real connection: an abort that came before this attempt started
        // (it only ends attempts in flight) cannot keep it, and whoever joins it, for ever.
        if (!r.FChanged.wait_for(l, std::chrono::seconds(10), [&] { return !r.FHoldDiscovery || r.FAborted; }))
            throw std::runtime_error("connection timed out");
        // An abort takes precedence over a scripted discovery error.
        if (r.FAborted)
            throw std::runtime_error("connection aborted");
        if (!r.FDiscoveryError.empty())
            throw std::runtime_error(r.FDiscoveryError);
        return r.FServices;
    }

    void Subscribe(const std::string& ACharUuid) override {
        auto& r = *FRing;
        std::lock_guard<std::mutex> g(r.FLock);
        r.FSubscriptions.push_back(ACharUuid);
        r.FJournal.push_back("subscribe " + ACharUuid);
        r.FChanged.notify_all();
    }

    bool Write(const std::string& ACharUuid, const std::vector<uint8_t>& AValue) override {
        auto& r = *FRing;
        std::unique_lock<std::mutex> l(r.FLock);
        if (r.FHoldWrites) {
            // The count lets a test wait until a writer is parked here before it releases the hold
            // or disconnects.
            ++r.FBlockedWrites;
            r.FChanged.notify_all();
            r.FChanged.wait(l, [&] { return !r.FHoldWrites || r.FAborted; });
            --r.FBlockedWrites;
            if (r.FAborted)
                throw std::runtime_error("write aborted");
        }
        r.FWrites.push_back({ACharUuid, AValue});
        r.FJournal.push_back("write " + ACharUuid);
        r.FChanged.notify_all();
        // The ring answers the battery request with a battery frame on the API characteristic.
        if (AValue == GenkiApiWriteValue(GenkiReqBatteryCommand())) {
            // The battery frame: these four header bytes, then the volts and the percent as 4-byte
            // floats copied in host byte order.
            std::vector<uint8_t> frame{0x00, 0x02, 0x08, 0x00};
            for (const float f : {r.FBatteryVolts, r.FBatteryPercent}) {
                uint8_t b[4];
                std::memcpy(b, &f, 4);
                frame.insert(frame.end(), b, b + 4);
            }
            // Wrapped with the same framing used for the request, then delivered asynchronously on
            // the platform thread.
            const auto wire = GenkiApiWriteValue(frame);
            Emit([wire](IBleEvents& e) { e.BleValue(std::string(kGenkiApiCharUuid), wire); });
        }
        return true;
    }

    void ReadRssi() override {
        // Always reports -58, asynchronously like the other events.
        Emit([](IBleEvents& e) { e.BleRssi(-58); });
    }

    void Disconnect() override {
        auto& r = *FRing;
        std::lock_guard<std::mutex> g(r.FLock);
        // Wakes a held ConnectAndDiscover or held writes, which then throw.
        r.FAborted = true;
        ++r.FDisconnects;
        r.FJournal.push_back("disconnect");
        r.FChanged.notify_all();
    }

private:
    void Run() {
        for (;;) {
            std::function<void(IBleEvents&)> event;
            {
                std::unique_lock<std::mutex> l(FQueueLock);
                FQueueWake.wait(l, [this] { return FStop || !FQueue.empty(); });
                if (FStop)
                    return;
                event = std::move(FQueue.front());
                FQueue.pop_front();
            }
            // Handlers run outside FQueueLock, so an event handler can Emit without deadlocking.
            std::lock_guard<std::mutex> g(FEventsLock);
            if (FEvents)
                event(*FEvents);
        }
    }

    std::shared_ptr<TFakeRing> FRing;
    std::mutex FEventsLock;
    IBleEvents* FEvents = nullptr;
    std::mutex FQueueLock;
    std::condition_variable FQueueWake;
    std::deque<std::function<void(IBleEvents&)>> FQueue;
    bool FStop = false;
    std::thread FPlatform;
};

// By default three devices are advertised, and services come from RingServices.
TFakeRing::TFakeRing()
    : FAdvertised{{"Wave 1A2B", "AA:00:00:00:00:01", -50},
                  {"Keyboard K3", "AA:00:00:00:00:02", -70},
                  {"GENKI WAVE", "AA:00:00:00:00:03", -64}},
      FServices(RingServices()) {}

std::vector<TBleServiceInfo> TFakeRing::RingServices() {
    return {
        {"00001800-0000-1000-8000-00805F9B34FB",
         {{"00002A00-0000-1000-8000-00805F9B34FB", false, false, false, true}},
         ""},
        {"65E92BB2-8DFB-11EA-BC55-0242AC130003",
         {{std::string(kGenkiEventCharUuid), true, false, false, true},
          {std::string(kGenkiApiCharUuid), true, true, true, false}},
         ""},
        {"03B80E5A-EDE8-4B33-A751-6CE34EC4C700",
         {{std::string(kBleMidiCharUuid), true, false, true, true}},
         ""},
    };
}

std::unique_ptr<IBleBackend> TFakeRing::MakeBackend() {
    return std::make_unique<TFakeBleBackend>(shared_from_this());
}

void TFakeRing::Attach(TFakeBleBackend* ABackend) {
    std::lock_guard<std::mutex> g(FLock);
    FBackend = ABackend;
}

void TFakeRing::Detach(TFakeBleBackend* ABackend) {
    std::lock_guard<std::mutex> g(FLock);
    // Only the backend that is attached is cleared, so a stale backend's destruction cannot unhook
    // a newer one.
    if (FBackend == ABackend)
        FBackend = nullptr;
}

void TFakeRing::SetAdvertised(std::vector<TBleDeviceInfo> ADevices) {
    std::lock_guard<std::mutex> g(FLock);
    FAdvertised = std::move(ADevices);
}

void TFakeRing::SetServices(std::vector<TBleServiceInfo> AServices) {
    std::lock_guard<std::mutex> g(FLock);
    FServices = std::move(AServices);
}

// Sends no notify: it only changes what later StartScan calls do.
void TFakeRing::HoldScan(bool AHold) {
    std::lock_guard<std::mutex> g(FLock);
    FHoldScan = AHold;
}

void TFakeRing::HoldDiscovery(bool AHold) {
    {
        std::lock_guard<std::mutex> g(FLock);
        FHoldDiscovery = AHold;
    }
    // Lets a ConnectAndDiscover waiting on the hold check its condition again.
    FChanged.notify_all();
}

void TFakeRing::HoldWrites(bool AHold) {
    {
        std::lock_guard<std::mutex> g(FLock);
        FHoldWrites = AHold;
    }
    FChanged.notify_all();
}

void TFakeRing::FailScanStart(std::string AMessage) {
    std::lock_guard<std::mutex> g(FLock);
    FScanStartError = std::move(AMessage);
}

// The scan starts normally, but ReleaseScan reports BleScanFailed with this reason instead of
// results.
void TFakeRing::FailScanLater(std::string AReason) {
    std::lock_guard<std::mutex> g(FLock);
    FScanLaterError = std::move(AReason);
}

void TFakeRing::FailDiscovery(std::string AMessage) {
    std::lock_guard<std::mutex> g(FLock);
    FDiscoveryError = std::move(AMessage);
}

void TFakeRing::SetBatteryAnswer(float AVolts, float APercent) {
    std::lock_guard<std::mutex> g(FLock);
    FBatteryVolts = AVolts;
    FBatteryPercent = APercent;
}

void TFakeRing::ReleaseScan() {
    std::lock_guard<std::mutex> g(FLock);
    // Does nothing unless a scan is pending, so repeated calls emit at most once per StartScan.
    if (!FScanPending)
        return;
    FScanPending = false;
    FChanged.notify_all();
    // The pending scan is cleared even with no backend attached, and its results are then lost.
    if (!FBackend)
        return;
    if (!FScanLaterError.empty()) {
        // Reason and device list are copied into the event, so later script changes do not alter
        // an event already queued.
        FBackend->Emit([reason = FScanLaterError](IBleEvents& e) { e.BleScanFailed(reason); });
        return;
    }
    FBackend->Emit([devices = FAdvertised](IBleEvents& e) { e.BleScanFinished(devices); });
}

void TFakeRing::Notify(const std::string& AUuid, const std::vector<uint8_t>& AValue) {
    std::lock_guard<std::mutex> g(FLock);
    if (FBackend)
        FBackend->Emit([AUuid, AValue](IBleEvents& e) { e.BleValue(AUuid, AValue); });
}

void TFakeRing::SignalDisconnect() {
    std::lock_guard<std::mutex> g(FLock);
    if (FBackend)
        FBackend->Emit([](IBleEvents& e) { e.BleDisconnected(); });
}

int TFakeRing::ScansStarted() const {
    std::lock_guard<std::mutex> g(FLock);
    return FScans;
}

bool TFakeRing::ScanPending() const {
    std::lock_guard<std::mutex> g(FLock);
    return FScanPending;
}

// Accessors return copies taken under FLock, so a test reads a consistent snapshot while backend
// threads go on changing the state.
std::vector<std::string> TFakeRing::Subscriptions() const {
    std::lock_guard<std::mutex> g(FLock);
    return FSubscriptions;
}

std::vector<TFakeRing::TWrite> TFakeRing::Writes() const {
    std::lock_guard<std::mutex> g(FLock);
    return FWrites;
}

int TFakeRing::BlockedWrites() const {
    std::lock_guard<std::mutex> g(FLock);
    return FBlockedWrites;
}

int TFakeRing::Disconnects() const {
    std::lock_guard<std::mutex> g(FLock);
    return FDisconnects;
}

std::vector<std::string> TFakeRing::Journal() const {
    std::lock_guard<std::mutex> g(FLock);
    // Connect, subscribe, write and disconnect entries, in the order the backend saw them.
    return FJournal;
}

} // namespace tsr::test
