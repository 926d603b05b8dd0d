// Entry point of the GUI test binaries: a private home, the browser's environment, then a
// QApplication living for the whole run.
#include "u_browsercontrol.h"
#include "u_testenv.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    tsr::test::SetUpRunRoot();
    // Listing the tests (at build time, without a display) needs no application.
    if (::testing::GTEST_FLAG(list_tests)) {
        const int listed = RUN_ALL_TESTS();
        tsr::test::TearDownRunRoot();
        return listed;
    }
    // Xvfb has no GL: draw in software so pages really render (and the log stays quiet).
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    tsr::ConfigureBrowserEnvironment();
    QApplication app(argc, argv);
    const int rc = RUN_ALL_TESTS();
    tsr::test::TearDownRunRoot();
    return rc;
}
