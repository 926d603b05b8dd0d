// The small slice of Bluetooth LE the ring driver needs, as an interface: scan, connect with
// service discovery, subscribe, write, RSSI, disconnect, and the events that come back. The
// Qt backend (u_bleqt.h) talks to BlueZ; tests use a scripted ring. No Qt here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tsr {

struct TBleDeviceInfo {
    std::string Name;        // advertised name
    std::string Identifier;  // what Connect takes (the address on Linux)
    int Rssi = 0;            // dBm at scan time
};

struct TBleCharInfo {
    std::string Uuid; // upper case, no braces
    bool Notify = false;
    bool Write = false;
    bool WriteNoResponse = false;
    bool Read = false;
};

struct TBleServiceInfo {
    std::string Uuid;
    std::vector<TBleCharInfo> Chars;
    // Set when the service's characteristics could not be listed.
    std::string CharsError;
};

// What the backend reports. Called on the backend's own thread(s); implementations must not
// block and must not call back into the backend's blocking operations.
class IBleEvents {
public:
    virtual ~IBleEvents() = default;
    // The scan ended; nullopt when the platform gave no list at all.
    virtual void BleScanFinished(std::optional<std::vector<TBleDeviceInfo>> ADevices) = 0;
    // The scan could not run (no adapter, Bluetooth off, BlueZ not there...).
    virtual void BleScanFailed(const std::string& AReason) = 0;
    // A characteristic's value arrived (notification or read).
    virtual void BleValue(const std::string& ACharUuid, const std::vector<uint8_t>& AValue) = 0;
    virtual void BleDisconnected() = 0;
    virtual void BleRssi(int ARssi) = 0;
};

// Operations may be called from any thread. Blocking ones say so; Disconnect makes every
// blocking operation in flight give up at once.
class IBleBackend {
public:
    virtual ~IBleBackend() = default;
    // Where events go; nullptr stops them. When it returns, no call into the previous
    // listener is running or will start.
    virtual void SetEvents(IBleEvents* AEvents) = 0;
    // Starts an LE scan without a service filter; ends in BleScanFinished or BleScanFailed.
    // Throws when the scan cannot even be asked for.
    virtual void StartScan(uint32_t ATimeoutMs) = 0;
    // Blocking: connects to a device of the last scan and lists its services with their
    // characteristics. Throws with a readable message on failure or when aborted.
    virtual std::vector<TBleServiceInfo> ConnectAndDiscover(const std::string& AIdentifier) = 0;
    // Blocking: switches notifications on for the characteristic of the connected device.
    virtual void Subscribe(const std::string& ACharUuid) = 0;
    // Blocking: writes the value; the platform's result (false: not acknowledged). Throws
    // when the write cannot be made at all.
    virtual bool Write(const std::string& ACharUuid, const std::vector<uint8_t>& AValue) = 0;
    // Asks for the connected device's signal strength; the answer comes as BleRssi.
    virtual void ReadRssi() = 0;
    // Drops the connection (or the attempt) without waiting for it to be gone.
    virtual void Disconnect() = 0;
};

} // namespace tsr
