/*
 * Drives one ring through an IBleBackend: scans, connects, subscribes to the API characteristic,
 * runs the start sequence and turns incoming values into owner callbacks. Backend events arrive on
 * backend threads and are parsed with the protocol helpers. Callbacks reach the owner through
 * TUiQueue via Deliver, which FLive stops after destruction, and DeliverFromLink also drops events
 * of a connection that has since ended. The counter FLink with FLinkEnded, both under FLinkLock,
 * identifies the current connection, and EndLink bumps the counter so late work of an older
 * connection notices. Blocking calls run on helper threads kept in FHelpers, a separate thread
 * runs DisplayLoop, and the destructor stops and joins them all.
 */
#include "u_genkiwave.h"

#include "u_errorlog.h"
#include "u_text.h"

#include <chrono>
#include <exception>
#include <stdexcept>

namespace tsr {

namespace {

using namespace std::chrono_literals;
using TT = TGenkiTiming;

// Milliseconds on the steady clock, so changes to the wall clock do not affect timing; used when
// the options supply no clock.
uint64_t SteadyMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Rethrows the stored exception to read its message; an exception not derived from std::exception
// gives a fixed text.
std::string MessageOf(std::exception_ptr AError) {
    try {
        std::rethrow_exception(AError);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

TGenkiWave::TGenkiWave(TUiQueue& AUi, std::unique_ptr<IBleBackend> ABackend,
                       TGenkiWaveOptions AOptions)
    : FUi(AUi), FBackend(std::move(ABackend)), FOptions(std::move(AOptions)) {
    // Defaults are filled in here so that Now() and Log() can call the options without checks.
    if (!FOptions.Clock)
        FOptions.Clock = SteadyMs;
    if (!FOptions.Log)
        FOptions.Log = [](std::string_view AText) { GenkiWaveLog(AText); };
    // Events can arrive from this call on, so every member is already initialised; the display
    // thread is started last.
    FBackend->SetEvents(this);
    FDispThread = std::thread([this] { DisplayLoop(); });
}

// The order matters: deliveries are killed, FStopping is set so that Pause returns early and
// RunHelper refuses new work, the display thread is woken, the backend is disconnected so blocked
// backend calls return, and only then are the threads joined and the backend detached and
// destroyed.
TGenkiWave::~TGenkiWave() {
    // Nothing queued from here on reaches the owner, whatever is still in flight.
    FLive.Kill();
    {
        std::lock_guard<std::mutex> g(FStopLock);
        FStopping = true;
    }
    FStopWake.notify_all();
    {
        // An empty critical section: it waits until no other thread holds FDispLock before the
        // notify below is sent.
        std::lock_guard<std::mutex> g(FDispLock);
    }
    FDispWake.notify_all();
    // A connect or write waiting on the ring gives up now instead of at its time-out.
    try {
        FBackend->Disconnect();
    } catch (...) {
    }
    if (FDispThread.joinable())
        FDispThread.join();
    JoinHelpers();
    // Events are detached only after every thread of this object has been joined.
    FBackend->SetEvents(nullptr);
    FBackend.reset();
}

void TGenkiWave::StartScan(uint32_t ATimeoutMs) {
    // exchange makes a second call during a running scan return without logging or starting
    // anything; FScanning is cleared again by BleScanFailed or DoDiscoveryEnd.
    if (FScanning.exchange(true))
        return;
    Log(GenkiLogText::ScanStart(ATimeoutMs));
    try {
        FBackend->StartScan(ATimeoutMs);
    } catch (...) {
        // A throwing backend is reported like a failed scan, so the owner still receives an empty
        // OnDevices.
        BleScanFailed(MessageOf(std::current_exception()));
    }
}

void TGenkiWave::BleScanFailed(const std::string& AReason) {
    // The caller still hears the end of the scan: a failed scan is one that found nothing.
    FScanning = false;
    Log(GenkiLogText::ScanError(AReason));
    DoDiscoveryEnd(std::vector<TBleDeviceInfo>{});
}

void TGenkiWave::BleScanFinished(std::optional<std::vector<TBleDeviceInfo>> ADevices) {
    DoDiscoveryEnd(ADevices);
}

// Stores the whole list, or nullopt, for ConnectTo, logs every device and passes only the names
// containing "wave" to OnDevices; a nullopt list also ends in an empty OnDevices call.
void TGenkiWave::DoDiscoveryEnd(const std::optional<std::vector<TBleDeviceInfo>>& ADevices) {
    FScanning = false;
    {
        std::lock_guard<std::mutex> g(FStateLock);
        FDiscovered = ADevices;
    }
    std::vector<TGenkiFoundDevice> found;
    if (!ADevices) {
        Log(GenkiLogText::DiscoveryEndNil());
    } else {
        Log(GenkiLogText::DiscoveryEnd(ADevices->size()));
        for (const auto& d : *ADevices) {
            Log(GenkiLogText::Device(d.Name, d.Identifier, d.Rssi));
            if (!IsGenkiWaveName(d.Name))
                continue;
            found.push_back({d.Name, d.Identifier, d.Rssi});
            Log(GenkiLogText::FoundWave(d.Name, d.Identifier));
        }
    }
    // found is moved into the closure, so the UI thread works on its own list.
    Deliver([found = std::move(found)](TGenkiWave& AThis) {
        if (AThis.OnDevices)
            AThis.OnDevices(found);
    });
}

void TGenkiWave::ConnectTo(const std::string& AIdentifier) {
    std::optional<TBleDeviceInfo> device;
    {
        std::lock_guard<std::mutex> g(FStateLock);
        // Before any scan has finished there is nothing to look up, and nothing is logged.
        if (!FDiscovered)
            return;
        for (const auto& d : *FDiscovered) {
            // Identifiers compare without regard to case; the first match wins.
            if (SameIgnoringCase(d.Identifier, AIdentifier)) {
                device = d;
                break;
            }
        }
        if (device) {
            // The characteristic names are cleared for the new device, so HasApiChar and WriteApi
            // refuse until discovery fills them in again.
            FDevice = device;
            FChar.clear();
            FEventChar.clear();
        }
    }
    if (!device) {
        Log(GenkiLogText::ConnectNotFound(AIdentifier));
        return;
    }
    FConnecting = true;
    // A new connection gets its own start sequence, also when the caller did not
    // disconnect the previous ring first.
    FApiStarted = false;
    FApiStartDone = false;
    uint64_t link;
    {
        std::lock_guard<std::mutex> g(FLinkLock);
        // A new link number makes discovery results and queued closures tagged with the old one
        // stale, and clearing FLinkEnded lets BleValue accept data again.
        link = ++FLink;
        FLinkEnded = false;
    }
    Log(GenkiLogText::ConnectStart(device->Name));
    // Connecting blocks until the services are listed, so it runs on a helper; the identifier is
    // copied because device goes out of scope.
    RunHelper([this, id = device->Identifier, link] {
        try {
            // Going away already: the destructor's disconnect has come and gone, so a connect
            // started now would only wait for its time-out.
            if (FStopping)
                throw std::runtime_error("connection aborted");
            const std::vector<TBleServiceInfo> services = FBackend->ConnectAndDiscover(id);
            DoServicesDiscovered(id, services, link);
            Log(GenkiLogText::DiscoverServicesReturned());
        } catch (...) {
            // Any failure, the stop check included, is only logged; the owner gets no callback.
            FConnecting = false;
            Log(GenkiLogText::ConnectError(MessageOf(std::current_exception())));
        }
    });
}

// Runs on the connect helper while Disconnect or a new ConnectTo may run at the same time, so the
// link is checked before any state is touched and again before the connection is declared.
void TGenkiWave::DoServicesDiscovered(const std::string& AIdentifier,
                                      const std::vector<TBleServiceInfo>& AServices, uint64_t ALink) {
    {
        std::lock_guard<std::mutex> g(FLinkLock);
        // Disconnected, or connected anew, while the services were being listed.
        if (FLinkEnded || FLink != ALink) {
            FConnecting = false;
            return;
        }
    }
    {
        std::lock_guard<std::mutex> g(FStateLock);
        // Disconnected (or moved on to another ring) while the services were being listed.
        if (!FDevice || !SameIgnoringCase(FDevice->Identifier, AIdentifier)) {
            FConnecting = false;
            return;
        }
        FChar.clear();
    }
    std::optional<TBleCharInfo> api;
    for (const auto& service : AServices) {
        Log(GenkiLogText::Service(service.Uuid));
        if (!service.CharsError.empty()) {
            Log(GenkiLogText::CharsEnumError(service.CharsError));
            continue;
        }
        for (const auto& ch : service.Chars) {
            Log(GenkiLogText::Characteristic(ch.Uuid));
            // The API characteristic is subscribed wherever it is found; a failed subscription is
            // only logged and the connection still goes on.
            if (SameBleUuid(ch.Uuid, kGenkiApiCharUuid)) {
                {
                    std::lock_guard<std::mutex> g(FStateLock);
                    FChar = ch.Uuid;
                }
                api = ch;
                try {
                    FBackend->Subscribe(ch.Uuid);
                    Log(GenkiLogText::SubscribedApi());
                } catch (...) {
                    Log(GenkiLogText::SubscribeError(MessageOf(std::current_exception())));
                }
            } else if (SameBleUuid(ch.Uuid, kGenkiEventCharUuid)) {
                std::lock_guard<std::mutex> g(FStateLock);
                FEventChar = ch.Uuid;
            }
        }
    }
    if (!api) {
        Log(GenkiLogText::ApiCharNotFound());
        FConnecting = false;
        return;
    }
    Log(GenkiLogText::ApiCharProps(api->Notify, api->Write, api->WriteNoResponse, api->Read));
    // exchange lets one start sequence run per connection; ConnectTo and EndLink reset FApiStarted
    // for the next one.
    if (!FApiStarted.exchange(true))
        RunHelper([this] { ApiStartSequence(); });
    {
        std::lock_guard<std::mutex> g(FLinkLock);
        if (FLinkEnded || FLink != ALink) {
            FConnecting = false;
            return;
        }
        // The stamp is taken under the same lock as FConnected, so a new connection counts as
        // having fresh data at once.
        FLastData = Now();
        FConnected = true;
    }
    FConnecting = false;
    {
        std::lock_guard<std::mutex> g(FDispLock);
        // Resetting FShownDisplay, as the start sequence and EndLink also do, makes the display
        // thread send the wanted number again.
        FShownDisplay = -999;
    }
    FDispWake.notify_all(); // the display thread has a ring to serve now
    Deliver([](TGenkiWave& AThis) {
        if (AThis.OnConnected)
            AThis.OnConnected();
    });
    RequestRssi();
}

void TGenkiWave::ApiStartSequence() {
    // Pause returns false when the object is being destroyed, and the rest of the sequence is then
    // skipped.
    if (!Pause(TT::ApiStartDelayMs))
        return;
    WriteApi(GenkiStartApiCommand(), kGenkiStartApiLabel, true);
    // After each start, gestures stay gated until the owner calls SetMotionStreaming(true).
    FMotionActive = false;
    if (!Pause(TT::DisplayResetDelayMs))
        return;
    {
        // The ring forgets its matrix on connecting: the wanted number goes out again.
        std::lock_guard<std::mutex> g(FDispLock);
        FDispSent = -999;
        FShownDisplay = -999;
    }
    FDispWake.notify_all();
    FApiStartDone = true;
}

void TGenkiWave::Disconnect() {
    try {
        // Backend failures are ignored so that the local state below is reset in every case.
        FBackend->Disconnect();
    } catch (...) {
    }
    // The result of EndLink is dropped: a disconnect asked for by the user delivers no
    // OnDisconnected, and a later BleDisconnected finds FLinkEnded set and stays quiet.
    EndLink();
    std::lock_guard<std::mutex> g(FStateLock);
    FDevice.reset();
}

void TGenkiWave::RequestRssi() {
    {
        std::lock_guard<std::mutex> g(FStateLock);
        if (!FConnected || !FDevice)
            return;
    }
    try {
        FBackend->ReadRssi();
    } catch (...) {
    }
}

void TGenkiWave::RequestBattery() {
    // The write is skipped while no API characteristic of a chosen device is known.
    if (!HasApiChar())
        return;
    // The write waits for the ring's answer; callers may be on the UI thread.
    RunHelper([this] { WriteApi(GenkiReqBatteryCommand(), kGenkiReqBatteryLabel, true); });
}

void TGenkiWave::SetMotionStreaming(bool AOn, int /*ARepeats*/) {
    FMotionActive = AOn;
    Log(GenkiLogText::GestureGate(AOn));
}

void TGenkiWave::WatchdogTick() {
    // Cleared first, so data arriving while this tick runs can queue the next one.
    FWatchdogQueued = false;
    {
        std::lock_guard<std::mutex> g(FLinkLock);
        // The ring is counted as connected only on a live link with fresh data that is not counted
        // yet, for example when data flows although discovery returned early without declaring the
        // connection.
        if (FLinkEnded || !GenkiDataFresh(FLastData, Now()) || FConnected)
            return;
        FConnected = true;
    }
    {
        std::lock_guard<std::mutex> g(FDispLock);
        FShownDisplay = -999;
    }
    FDispWake.notify_all(); // the display thread has a ring to serve now
    // This tick already runs from the UI queue, so the callback is called directly instead of
    // through Deliver.
    if (OnConnected)
        OnConnected();
}

void TGenkiWave::BleValue(const std::string& ACharUuid, const std::vector<uint8_t>& AValue) {
    const std::optional<uint64_t> link = LiveLink();
    if (!link)
        return; // from a connection that has ended
    // MIDI values bypass the deframer; each value is parsed on its own.
    if (SameBleUuid(ACharUuid, kBleMidiCharUuid)) {
        if (const auto note = BleMidiNoteOf(AValue)) {
            DeliverFromLink(*link, [n = *note](TGenkiWave& AThis) {
                if (AThis.OnMidi)
                    AThis.OnMidi(n.Status, n.Data1, n.Data2);
            });
        }
        return;
    }
    if (SameBleUuid(ACharUuid, kGenkiApiCharUuid))
        ProcessRx(AValue, true, *link);
    else if (SameBleUuid(ACharUuid, kGenkiEventCharUuid))
        ProcessRx(AValue, false, *link);
}

std::optional<uint64_t> TGenkiWave::LiveLink() {
    uint64_t link;
    {
        std::lock_guard<std::mutex> g(FLinkLock);
        if (FLinkEnded)
            return std::nullopt;
        // Every value on a live link, whatever the characteristic, counts as data for freshness.
        FLastData = Now();
        link = FLink;
    }
    // Data is what the watchdog waits for, so data is what runs it: with no ring, or a ring
    // already counted, nothing ticks at all.
    if (FOptions.OwnWatchdog && !FConnected && !FWatchdogQueued.exchange(true))
        Deliver([](TGenkiWave& AThis) { AThis.WatchdogTick(); });
    return link;
}

// Bumps FLink and sets FLinkEnded so that a running discovery and queued closures of this
// connection are dropped; the result tells whether the ring had been counted as connected, so only
// a real loss is reported.
bool TGenkiWave::EndLink() {
    bool wasConnected;
    {
        std::lock_guard<std::mutex> g(FLinkLock);
        ++FLink;
        FLinkEnded = true;
        // 0 means no data, so GenkiDataFresh stays false until data arrives on a new link.
        FLastData = 0;
        wasConnected = FConnected.exchange(false);
    }
    FConnecting = false;
    FApiStarted = false;
    FApiStartDone = false;
    FMotionActive = false;
    {
        std::lock_guard<std::mutex> g(FDispLock);
        FShownDisplay = -999;
    }
    std::lock_guard<std::mutex> g(FStateLock);
    FChar.clear();
    FEventChar.clear();
    return wasConnected;
}

void TGenkiWave::BleDisconnected() {
    Log(GenkiLogText::Disconnected());
    {
        std::lock_guard<std::mutex> g(FLinkLock);
        if (FLinkEnded)
            return; // the user's Disconnect, or a loss already reported
    }
    // The platform gives up on the link: no data comes from it any more, so the ring is lost
    // until it is connected again, and the owner hears of it.
    const bool wasConnected = EndLink();
    // Only a ring that had been declared connected produces OnDisconnected; a loss during
    // connecting stays silent.
    if (wasConnected)
        Deliver([](TGenkiWave& AThis) {
            if (AThis.OnDisconnected)
                AThis.OnDisconnected();
        });
}

void TGenkiWave::BleRssi(int ARssi) {
    Deliver([ARssi](TGenkiWave& AThis) {
        if (AThis.OnRssi)
            AThis.OnRssi(ARssi);
    });
}

void TGenkiWave::ProcessRx(const std::vector<uint8_t>& AValue, bool AOnApiChar, uint64_t ALink) {
    // FRxLock serialises the one deframer shared by both characteristics; if the deframer or a
    // frame handler throws, the partial frame is discarded so the next delimiter starts clean.
    std::lock_guard<std::mutex> g(FRxLock);
    try {
        FRx.Feed(AValue, [&](std::span<const uint8_t> AFrame) { HandleFrame(AFrame, AOnApiChar, ALink); });
    } catch (...) {
        FRx.Reset();
        Log(GenkiLogText::ProcessRxException(MessageOf(std::current_exception())));
    }
}

void TGenkiWave::HandleFrame(std::span<const uint8_t> AFrame, bool AOnApiChar, uint64_t ALink) {
    const TGenkiFrame f = DecodeGenkiFrame(AFrame);
    switch (f.Kind) {
    case TGenkiFrameKind::Motion: {
        // Gated motion frames never reach the detector, so its cooldown does not move while
        // streaming is off.
        if (!FMotionActive)
            return;
        const auto fire = FGestures.Examine(f.Gx, f.Gy, f.Gz, Now());
        if (!fire)
            return;
        Log(GenkiLogText::GestureFire(*fire, f.Gx, f.Gy, f.Gz));
        DeliverFromLink(ALink, [dir = fire->Direction](TGenkiWave& AThis) {
            if (AThis.OnGesture)
                AThis.OnGesture(dir);
        });
        return;
    }
    case TGenkiFrameKind::Battery: {
        Log(GenkiLogText::Battery(f.Percent, f.Volts));
        const auto percent = BatteryPercentOf(f.Percent);
        if (!percent)
            return;
        // FBattery keeps the last valid percentage; a NaN charge is logged but leaves it
        // unchanged.
        FBattery = *percent;
        DeliverFromLink(ALink, [p = *percent](TGenkiWave& AThis) {
            if (AThis.OnBattery)
                AThis.OnBattery(p);
        });
        return;
    }
    case TGenkiFrameKind::Button: {
        Log(GenkiLogText::Button(f.ButtonId, f.Action, AOnApiChar));
        DeliverFromLink(ALink, [id = int(f.ButtonId), action = int(f.Action)](TGenkiWave& AThis) {
            if (AThis.OnButton)
                AThis.OnButton(id, action);
        });
        return;
    }
    case TGenkiFrameKind::Ignored:
        return;
    }
}

bool TGenkiWave::HasApiChar() const {
    std::lock_guard<std::mutex> g(FStateLock);
    return !FChar.empty() && FDevice.has_value();
}

bool TGenkiWave::WriteApi(const std::vector<uint8_t>& ACommand, std::string_view ALabel,
                          bool ALogIt) {
    std::string ch;
    {
        std::lock_guard<std::mutex> g(FStateLock);
        // The name is copied under the lock so that the blocking write runs without holding
        // FStateLock.
        if (FChar.empty() || !FDevice)
            return false;
        ch = FChar;
    }
    const std::vector<uint8_t> value = GenkiApiWriteValue(ACommand);
    bool ok = false;
    try {
        // Write waits for the backend's answer, which is why callers run it on helper threads.
        ok = FBackend->Write(ch, value);
    } catch (...) {
        Log(GenkiLogText::WriteException(ALabel, MessageOf(std::current_exception())));
        return false;
    }
    if (ALogIt)
        Log(GenkiLogText::Written(ALabel, value.size(), ok));
    return ok;
}

bool TGenkiWave::Pause(uint64_t AMs) {
    std::unique_lock<std::mutex> l(FStopLock);
    // wait_for with a predicate returns true once FStopping is set, so Pause gives false on
    // shutdown and true after the full delay; a spurious wake-up does not end it early.
    return !FStopWake.wait_for(l, std::chrono::milliseconds(AMs), [this] { return FStopping.load(); });
}

void TGenkiWave::RunHelper(std::function<void()> AWork) {
    std::lock_guard<std::mutex> g(FHelpersLock);
    // Once shutdown has begun no thread is added, so JoinHelpers cannot miss one.
    if (FStopping)
        return;
    // Finished helpers are joined and removed on each new start, so the list holds only running
    // threads and the one being added.
    for (auto it = FHelpers.begin(); it != FHelpers.end();) {
        if (it->Done->load()) {
            it->Thread.join();
            it = FHelpers.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    // done is shared with the thread so finished threads can be told apart without blocking;
    // exceptions of the work are swallowed so the thread reaches the store in every case.
    FHelpers.push_back({std::thread([work = std::move(AWork), done] {
                            try {
                                work();
                            } catch (...) {
                            }
                            done->store(true);
                        }),
                        done});
}

void TGenkiWave::JoinHelpers() {
    // Swapping the list out under the lock and joining outside it keeps a helper that calls
    // RunHelper from deadlocking; the loop repeats until no helper is left.
    for (;;) {
        std::vector<THelper> helpers;
        {
            std::lock_guard<std::mutex> g(FHelpersLock);
            helpers.swap(FHelpers);
        }
        if (helpers.empty())
            return;
        for (auto& h : helpers)
            h.Thread.join();
    }
}

void TGenkiWave::Log(std::string_view AText) const {
    // A throwing log sink is ignored, so logging never interrupts the caller.
    try {
        FOptions.Log(AText);
    } catch (...) {
    }
}

uint64_t TGenkiWave::Now() const {
    // 0 stands for "no data yet" in FLastData.
    const uint64_t now = FOptions.Clock();
    // A clock reading of 0 becomes 1; any other reading is returned as it is.
    return now == 0 ? 1 : now;
}

void TGenkiWave::Deliver(std::function<void(TGenkiWave&)> AClosure) {
    // The token is read when the closure runs on the UI thread; after FLive.Kill, closures still
    // in the queue do nothing and never touch this.
    FUi.Post([alive = FLive.Token(), this, closure = std::move(AClosure)] {
        if (alive->load())
            closure(*this);
    });
}

void TGenkiWave::DeliverFromLink(uint64_t ALink, std::function<void(TGenkiWave&)> AClosure) {
    Deliver([ALink, closure = std::move(AClosure)](TGenkiWave& AThis) {
        {
            std::lock_guard<std::mutex> g(AThis.FLinkLock);
            // The link is checked when the closure runs, not when it is queued, so an event queued
            // just before a disconnect or a new connection is dropped.
            if (AThis.FLinkEnded || AThis.FLink != ALink)
                return; // raised by a connection that has ended since
        }
        closure(AThis);
    });
}

} // namespace tsr
