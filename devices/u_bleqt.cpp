/*
 * Implements the Bluetooth LE interface on top of Qt Bluetooth, with every Qt object living on one
 * private worker thread. Public calls post lambdas to that thread through OnWorker. The blocking
 * calls hand the worker a shared promise and wait on its future with a timeout. The worker fulfils
 * those promises from Qt signal handlers: a connect once every discovered service has settled, a
 * subscription when its descriptor write is reported, and writes with response in the order they
 * were issued per service. Events reach the listener under a mutex, and an epoch counter lets
 * Disconnect cancel a connect that was queued but has not started.
 */
#include "u_bleqt.h"

#include "u_uiqueue_qt.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QBluetoothUuid>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>

namespace tsr {

namespace {

using namespace std::chrono_literals;

// How long a blocking call waits for the stack before giving up. BlueZ gives up on an
// unreachable device after about 20 s on its own.
constexpr auto kConnectTimeout = 30s;
// A subscription or write waits on one round trip to the device; on timeout Subscribe throws,
// while Write returns false.
constexpr auto kSubscribeTimeout = 5s;
constexpr auto kWriteTimeout = 5s;

// Upper case without braces, the form TBleCharInfo documents; discovery results and BleValue both
// use it.
std::string UuidText(const QBluetoothUuid& AUuid) {
    return AUuid.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

QBluetoothUuid UuidOf(const std::string& AText) {
    return QBluetoothUuid(QString::fromStdString(AText));
}

std::runtime_error Failure(const QString& AText) { return std::runtime_error(AText.toStdString()); }

template <typename T>
T Await(std::future<T>& AFuture, std::chrono::seconds ATimeout, const char* AWhat) {
    // get() rethrows whatever exception the worker stored, so a failure on the worker becomes the
    // caller's exception. On timeout the worker still holds the promise through its shared_ptr, so
    // a late result has somewhere to go.
    if (AFuture.wait_for(ATimeout) != std::future_status::ready)
        throw std::runtime_error(std::string(AWhat) + " timed out");
    return AFuture.get();
}

class TQtBleBackend : public IBleBackend {
public:
    // FCtx is the context for all queued work and signal connections; moving it before start makes
    // everything posted to it run on FThread.
    TQtBleBackend() {
        FThread.setObjectName(QStringLiteral("ble"));
        FCtx = new QObject;
        FCtx->moveToThread(&FThread);
        FThread.start();
    }

    ~TQtBleBackend() override {
        // Silences the listener first so teardown reports nothing. It then waits on the worker to
        // drop the connection and delete the agent, because those objects belong to that thread.
        SetEvents(nullptr);
        QMetaObject::invokeMethod(
            FCtx,
            [this] {
                DropConnection("shutting down");
                delete FAgent;
                FAgent = nullptr;
            },
            Qt::BlockingQueuedConnection);
        FThread.quit();
        FThread.wait();
        // Deleted only once the thread has stopped, so no queued lambda can still be using it.
        delete FCtx;
    }

    void SetEvents(IBleEvents* AEvents) override {
        // Takes the same lock as Emit, which gives the interface's promise: once this returns, no
        // callback into the old listener is running.
        std::lock_guard<std::mutex> g(FEventsLock);
        FEvents = AEvents;
    }

    void StartScan(uint32_t ATimeoutMs) override {
        // Returns at once; the outcome arrives as BleScanFinished or BleScanFailed.
        OnWorker([this, ATimeoutMs] { DoStartScan(ATimeoutMs); });
    }

    std::vector<TBleServiceInfo> ConnectAndDiscover(const std::string& AIdentifier) override {
        auto done = std::make_shared<std::promise<std::vector<TBleServiceInfo>>>();
        auto result = done->get_future();
        // Snapshot of the epoch. If Disconnect runs before the worker reaches this lambda, the
        // epochs differ and the connect fails with "disconnected" instead of starting.
        const uint64_t epoch = FEpoch;
        OnWorker([this, AIdentifier, done, epoch] {
            if (epoch != FEpoch) {
                done->set_exception(std::make_exception_ptr(std::runtime_error("disconnected")));
                return;
            }
            DoConnect(AIdentifier, done);
        });
        try {
            return Await(result, kConnectTimeout, "connection");
        } catch (...) {
            // On a timeout or any failure, the half-made connection is dropped, so a late
            // connected signal cannot go on with a connect nobody waits for.
            OnWorker([this] { DropConnection("connection abandoned"); });
            throw;
        }
    }

    void Subscribe(const std::string& ACharUuid) override {
        auto done = std::make_shared<std::promise<void>>();
        auto result = done->get_future();
        OnWorker([this, ACharUuid, done] { DoSubscribe(ACharUuid, done); });
        Await(result, kSubscribeTimeout, "subscription");
    }

    bool Write(const std::string& ACharUuid, const std::vector<uint8_t>& AValue) override {
        auto done = std::make_shared<std::promise<bool>>();
        auto result = done->get_future();
        OnWorker([this, ACharUuid, AValue, done] { DoWrite(ACharUuid, AValue, done); });
        // The promise stays in FPending, to be settled or failed later by the worker.
        if (result.wait_for(kWriteTimeout) != std::future_status::ready)
            return false; // not acknowledged
        return result.get();
    }

    // Always throws, whatever the connection state.
    void ReadRssi() override {
        // BlueZ reports a device's signal strength only while scanning; a connected LE link has
        // no RSSI read in this Qt version.
        throw std::runtime_error("RSSI of a connected device is not available");
    }

    void Disconnect() override {
        // Bumped on the caller's thread before posting, so any connect already queued sees the
        // change when it runs.
        ++FEpoch;
        OnWorker([this] { DropConnection("disconnected"); });
    }

private:
    // Per service: at most one outstanding subscription, and the writes with response oldest
    // first. The completion signals are matched to them in that order.
    struct TPending {
        std::shared_ptr<std::promise<void>> Subscribe;
        std::deque<std::shared_ptr<std::promise<bool>>> Writes;
    };

    void OnWorker(std::function<void()> AWork) {
        // Queued, never waits: work runs on FThread in the order it was posted.
        QMetaObject::invokeMethod(FCtx, std::move(AWork), Qt::QueuedConnection);
    }

    void Emit(const std::function<void(IBleEvents&)>& AEvent) {
        // The lock is held during the callback. Because std::mutex is not recursive, a listener
        // must not call SetEvents from inside one.
        std::lock_guard<std::mutex> g(FEventsLock);
        if (FEvents)
            AEvent(*FEvents);
    }

    // --- everything below runs on the worker thread ---

    void DoStartScan(uint32_t ATimeoutMs) {
        // A second scan is refused while the current agent is still active.
        if (FAgent && FAgent->isActive()) {
            Emit([](IBleEvents& e) { e.BleScanFailed("a scan is already running"); });
            return;
        }
        if (QBluetoothLocalDevice::allDevices().isEmpty()) {
            Emit([](IBleEvents& e) {
                e.BleScanFailed("no Bluetooth adapter found (no controller, or BlueZ is not running)");
            });
            return;
        }
        // Replacing the agent also removes the previous agent's signal connections.
        delete FAgent;
        FAgent = new QBluetoothDeviceDiscoveryAgent(FCtx);
        FAgent->setLowEnergyDiscoveryTimeout(int(ATimeoutMs));
        QBluetoothDeviceDiscoveryAgent* agent = FAgent;
        QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::finished, FCtx, [this, agent] {
            // FLastScan is rebuilt on each finished scan. Only LE-capable devices are kept, keyed
            // by the upper-cased identifier, so a connect matches regardless of case.
            FLastScan.clear();
            std::vector<TBleDeviceInfo> devices;
            for (const QBluetoothDeviceInfo& d : agent->discoveredDevices()) {
                if (!(d.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration))
                    continue;
                const std::string id = Identifier(d);
                FLastScan[QString::fromStdString(id).toUpper()] = d;
                devices.push_back({d.name().toStdString(), id, int(d.rssi())});
            }
            // This path always delivers a list, possibly empty, never nullopt.
            Emit([&](IBleEvents& e) { e.BleScanFinished(devices); });
        });
        QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, FCtx, [this, agent] {
            const std::string reason = agent->errorString().toStdString();
            // An empty Qt error text becomes "scan failed".
            Emit([&](IBleEvents& e) { e.BleScanFailed(reason.empty() ? "scan failed" : reason); });
        });
        agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    }

    static std::string Identifier(const QBluetoothDeviceInfo& ADevice) {
        // Linux knows devices by address; platforms that hide it give a UUID instead.
        if (!ADevice.address().isNull())
            return ADevice.address().toString().toStdString();
        return UuidText(ADevice.deviceUuid());
    }

    void DoConnect(const std::string& AIdentifier,
                   std::shared_ptr<std::promise<std::vector<TBleServiceInfo>>> ADone) {
        // Any previous connection goes first; a connect still pending fails with this reason.
        DropConnection("connecting to another device");
        const auto it = FLastScan.find(QString::fromStdString(AIdentifier).toUpper());
        if (it == FLastScan.end()) {
            ADone->set_exception(std::make_exception_ptr(std::runtime_error("device not in the last scan")));
            return;
        }
        // While FConnect is set, a connect is in progress. MaybeFinishConnect or FailConnect
        // clears it.
        FConnect = ADone;
        FController = QLowEnergyController::createCentral(it->second, FCtx);
        QLowEnergyController* ctrl = FController;
        // The chain runs connected, then service discovery, then DiscoverDetails, then detail
        // discovery per service, then MaybeFinishConnect on each state change.
        QObject::connect(ctrl, &QLowEnergyController::connected, FCtx, [ctrl] { ctrl->discoverServices(); });
        QObject::connect(ctrl, &QLowEnergyController::discoveryFinished, FCtx,
                         [this, ctrl] { DiscoverDetails(ctrl); });
        QObject::connect(ctrl, &QLowEnergyController::errorOccurred, FCtx, [this, ctrl] {
            FailConnect(ctrl->errorString());
        });
        // A drop while connecting fails the connect; a drop after it has succeeded is reported as
        // BleDisconnected.
        QObject::connect(ctrl, &QLowEnergyController::disconnected, FCtx, [this] {
            if (FConnect) {
                FailConnect(QStringLiteral("the device disconnected"));
                return;
            }
            Emit([](IBleEvents& e) { e.BleDisconnected(); });
        });
        ctrl->connectToDevice();
    }

    void DiscoverDetails(QLowEnergyController* ACtrl) {
        const QList<QBluetoothUuid> uuids = ACtrl->services();
        // A stateChanged emitted while discoverDetails runs would otherwise let MaybeFinishConnect
        // build a result from only the services created so far.
        FListing = true;
        for (const QBluetoothUuid& u : uuids) {
            QLowEnergyService* svc = ACtrl->createServiceObject(u, FCtx);
            if (!svc)
                continue;
            FServices.push_back(svc);
            Wire(svc);
            svc->discoverDetails();
        }
        FListing = false;
        // Covers the case where nothing is left to wait for. For example, a device with zero
        // services completes with an empty list here.
        MaybeFinishConnect();
    }

    void Wire(QLowEnergyService* ASvc) {
        QObject::connect(ASvc, &QLowEnergyService::stateChanged, FCtx, [this] { MaybeFinishConnect(); });
        auto value = [this](const QLowEnergyCharacteristic& c, const QByteArray& v) {
            const std::string uuid = UuidText(c.uuid());
            const std::vector<uint8_t> bytes(v.begin(), v.end());
            Emit([&](IBleEvents& e) { e.BleValue(uuid, bytes); });
        };
        QObject::connect(ASvc, &QLowEnergyService::characteristicChanged, FCtx, value);
        QObject::connect(ASvc, &QLowEnergyService::characteristicRead, FCtx, value);
        // Each acknowledgement settles the oldest pending write on this service as true.
        QObject::connect(ASvc, &QLowEnergyService::characteristicWritten, FCtx,
                         [this, ASvc] { SettleWrite(ASvc, true); });
        QObject::connect(ASvc, &QLowEnergyService::descriptorWritten, FCtx, [this, ASvc] {
            // Reset before set_value, so the slot is empty before the waiting caller resumes.
            if (auto p = FPending[ASvc].Subscribe) {
                FPending[ASvc].Subscribe.reset();
                p->set_value();
            }
        });
        QObject::connect(ASvc, &QLowEnergyService::errorOccurred, FCtx,
                         [this, ASvc](QLowEnergyService::ServiceError AError) {
                             // A write error settles the oldest write as false rather than
                             // throwing. A descriptor error fails the subscription. Any error also
                             // rechecks the connect, since a service in error counts as settled.
                             if (AError == QLowEnergyService::CharacteristicWriteError) {
                                 SettleWrite(ASvc, false);
                             } else if (AError == QLowEnergyService::DescriptorWriteError) {
                                 if (auto p = FPending[ASvc].Subscribe) {
                                     FPending[ASvc].Subscribe.reset();
                                     p->set_exception(std::make_exception_ptr(
                                         std::runtime_error("writing the notification descriptor failed")));
                                 }
                             }
                             MaybeFinishConnect();
                         });
    }

    void SettleWrite(QLowEnergyService* ASvc, bool AOk) {
        auto& writes = FPending[ASvc].Writes;
        // An acknowledgement with no write waiting is ignored.
        if (writes.empty())
            return;
        auto p = writes.front();
        writes.pop_front();
        p->set_value(AOk);
    }

    void MaybeFinishConnect() {
        // Does nothing unless a connect is waiting and every service object exists.
        if (!FConnect || !FController || FListing)
            return;
        std::vector<TBleServiceInfo> result;
        for (QLowEnergyService* svc : FServices) {
            TBleServiceInfo info;
            info.Uuid = UuidText(svc->serviceUuid());
            switch (svc->state()) {
            case QLowEnergyService::RemoteServiceDiscovering:
            case QLowEnergyService::RemoteService:
                if (svc->error() == QLowEnergyService::NoError)
                    return; // still listing
                // A service in error is reported with an empty list and the error number, so one
                // bad service does not fail the whole connect.
                info.CharsError = "service error " + std::to_string(int(svc->error()));
                break;
            case QLowEnergyService::RemoteServiceDiscovered:
                for (const QLowEnergyCharacteristic& c : svc->characteristics()) {
                    const auto p = c.properties();
                    info.Chars.push_back({UuidText(c.uuid()), bool(p & QLowEnergyCharacteristic::Notify),
                                          bool(p & QLowEnergyCharacteristic::Write),
                                          bool(p & QLowEnergyCharacteristic::WriteNoResponse),
                                          bool(p & QLowEnergyCharacteristic::Read)});
                }
                break;
            default:
                info.CharsError = "service state " + std::to_string(int(svc->state()));
                break;
            }
            result.push_back(std::move(info));
        }
        // Moved out before set_value, so a call re-entered from the waiting side finds no connect
        // pending.
        auto done = std::move(FConnect);
        FConnect.reset();
        done->set_value(std::move(result));
    }

    void FailConnect(const QString& AMessage) {
        if (!FConnect)
            return;
        auto done = std::move(FConnect);
        FConnect.reset();
        // An empty Qt error text becomes "connection failed".
        done->set_exception(std::make_exception_ptr(Failure(AMessage.isEmpty() ? QStringLiteral("connection failed") : AMessage)));
    }

    // The service and characteristic of a connected device, or an exception.
    std::pair<QLowEnergyService*, QLowEnergyCharacteristic> Find(const std::string& AUuid) {
        // A controller that exists but has gone unconnected counts as not connected.
        if (!FController || FController->state() == QLowEnergyController::UnconnectedState)
            throw std::runtime_error("not connected");
        const QBluetoothUuid uuid = UuidOf(AUuid);
        // The first service holding a valid characteristic with that UUID wins.
        for (QLowEnergyService* svc : FServices) {
            const QLowEnergyCharacteristic c = svc->characteristic(uuid);
            if (c.isValid())
                return {svc, c};
        }
        throw std::runtime_error("characteristic " + AUuid + " not found");
    }

    void DoSubscribe(const std::string& AUuid, std::shared_ptr<std::promise<void>> ADone) {
        try {
            auto [svc, c] = Find(AUuid);
            const QLowEnergyDescriptor cccd = c.clientCharacteristicConfiguration();
            if (!cccd.isValid())
                throw std::runtime_error("the characteristic has no notification descriptor");
            // A service has a single subscription slot, so an unsettled earlier one fails as
            // superseded.
            if (auto old = FPending[svc].Subscribe)
                old->set_exception(std::make_exception_ptr(std::runtime_error("superseded")));
            FPending[svc].Subscribe = ADone;
            svc->writeDescriptor(cccd, QLowEnergyCharacteristic::CCCDEnableNotification);
        } catch (...) {
            // Any failure here (not connected, not found, no descriptor) goes into the promise,
            // and the caller's Await rethrows it.
            ADone->set_exception(std::current_exception());
        }
    }

    void DoWrite(const std::string& AUuid, const std::vector<uint8_t>& AValue,
                 std::shared_ptr<std::promise<bool>> ADone) {
        try {
            auto [svc, c] = Find(AUuid);
            const QByteArray bytes(reinterpret_cast<const char*>(AValue.data()), qsizetype(AValue.size()));
            // With response where the characteristic offers it; without, there is nothing to wait for.
            if (c.properties() & QLowEnergyCharacteristic::Write) {
                FPending[svc].Writes.push_back(ADone);
                svc->writeCharacteristic(c, bytes, QLowEnergyService::WriteWithResponse);
            } else {
                svc->writeCharacteristic(c, bytes, QLowEnergyService::WriteWithoutResponse);
                // Without a response there is nothing to wait for, so the write counts as
                // acknowledged once issued.
                ADone->set_value(true);
            }
        } catch (...) {
            ADone->set_exception(std::current_exception());
        }
    }

    void DropConnection(const char* AWhy) {
        // Order matters: every waiter fails with the reason before the services and controller are
        // deleted. With no connection at all, this only clears empty containers.
        FailConnect(QString::fromLatin1(AWhy));
        for (auto& [svc, pending] : FPending) {
            if (pending.Subscribe)
                pending.Subscribe->set_exception(std::make_exception_ptr(std::runtime_error(AWhy)));
            for (auto& w : pending.Writes)
                w->set_exception(std::make_exception_ptr(std::runtime_error(AWhy)));
        }
        FPending.clear();
        for (QLowEnergyService* svc : FServices)
            delete svc;
        FServices.clear();
        if (FController) {
            QLowEnergyController* ctrl = FController;
            FController = nullptr;
            // Cut from FCtx before disconnecting, so a deliberate drop emits no BleDisconnected
            // and cannot reenter FailConnect.
            QObject::disconnect(ctrl, nullptr, FCtx, nullptr);
            ctrl->disconnectFromDevice();
            // Never called from one of the controller's own signals, so it can go at once.
            delete ctrl;
        }
    }

    QThread FThread;
    QObject* FCtx = nullptr;
    std::mutex FEventsLock;
    IBleEvents* FEvents = nullptr;
    // Atomic because caller threads bump it while the worker reads it.
    std::atomic<uint64_t> FEpoch{0};

    // Worker thread only.
    QBluetoothDeviceDiscoveryAgent* FAgent = nullptr;
    // Keyed by the upper-cased identifier; holds only the most recent finished scan.
    std::map<QString, QBluetoothDeviceInfo> FLastScan;
    QLowEnergyController* FController = nullptr;
    std::vector<QLowEnergyService*> FServices;
    // Entries are created on demand by operator[] and cleared only by DropConnection.
    std::map<QLowEnergyService*, TPending> FPending;
    std::shared_ptr<std::promise<std::vector<TBleServiceInfo>>> FConnect;
    bool FListing = false; // services are still being created
};

} // namespace

// Each call creates a separate backend with its own worker thread.
std::unique_ptr<IBleBackend> MakeQtBleBackend() { return std::make_unique<TQtBleBackend>(); }

std::unique_ptr<TGenkiWave> MakeQtGenkiWave() {
    // Gives the ring driver a fresh Qt backend and the queue AppUiQueue returns.
    return std::make_unique<TGenkiWave>(AppUiQueue(), MakeQtBleBackend());
}

} // namespace tsr
