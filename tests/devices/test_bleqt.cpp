// The Qt Bluetooth backend on the machine as it is. Without an adapter (or without BlueZ)
// a scan logs why and ends with an empty list; nothing hangs. With one, the scan is real
// and must still end.
#include "u_bleqt.h"
#include "u_errorlog.h"
#include "u_testenv.h"

#include <QBluetoothLocalDevice>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tsr;

namespace {

class GenkiWaveOnQt : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_bleqt";
        static char* argv[] = {name, nullptr};
        FApp = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete FApp;
        FApp = nullptr;
    }

    // Runs the Qt event loop until the predicate holds or a minute has gone by.
    static bool Spin(const std::function<bool()>& APredicate) {
        QElapsedTimer t;
        t.start();
        while (!APredicate() && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return APredicate();
    }

    static bool HasAdapter() { return !QBluetoothLocalDevice::allDevices().isEmpty(); }

    static inline QCoreApplication* FApp = nullptr;
};

} // namespace

TEST_F(GenkiWaveOnQt, AScanWithoutAnAdapterLogsWhyAndEndsWithAnEmptyList) {
    const bool adapter = HasAdapter();
    const auto logFile = AppDataFolder() / "genkiwave.log";
    std::filesystem::remove(logFile);

    auto wave = MakeQtGenkiWave();
    int ended = 0;
    std::vector<TGenkiFoundDevice> found{{"sentinel", "", 0}};
    wave->OnDevices = [&](const std::vector<TGenkiFoundDevice>& ADevices) {
        ++ended;
        found = ADevices;
    };
    wave->StartScan(3000);
    ASSERT_TRUE(Spin([&] { return ended == 1; })) << "the scan never ended";
    EXPECT_FALSE(wave->Scanning());

    const std::string log = test::ReadAll(logFile);
    EXPECT_NE(log.find("  SCAN start (3000 ms)\r\n"), std::string::npos) << log;
    if (adapter) {
        GTEST_SKIP() << "this machine has a Bluetooth adapter: the scan was real";
    }
    EXPECT_TRUE(found.empty());
    EXPECT_NE(log.find("  SCAN error: no Bluetooth adapter found"), std::string::npos) << log;
    EXPECT_NE(log.find("  DISCOVERY end: 0 Geraete\r\n"), std::string::npos) << log;

    // Nothing to connect to, and a second scan behaves the same.
    wave->ConnectTo("00:11:22:33:44:55");
    EXPECT_NE(test::ReadAll(logFile).find("CONNECT: device not found 00:11:22:33:44:55"),
              std::string::npos);
    wave->StartScan(3000);
    ASSERT_TRUE(Spin([&] { return ended == 2; }));
    EXPECT_FALSE(wave->Connected());
}

TEST_F(GenkiWaveOnQt, TheBackendRefusesWorkWithoutAConnection) {
    auto backend = MakeQtBleBackend();
    EXPECT_THROW(backend->ConnectAndDiscover("00:11:22:33:44:55"), std::runtime_error);
    EXPECT_THROW(backend->Subscribe("65E92BB1-8DFB-11EA-BC55-0242AC130003"), std::runtime_error);
    EXPECT_THROW(backend->Write("65E92BB1-8DFB-11EA-BC55-0242AC130003", {0x01, 0x00}),
                 std::runtime_error);
    EXPECT_THROW(backend->ReadRssi(), std::runtime_error);
    backend->Disconnect(); // harmless without a connection
}
