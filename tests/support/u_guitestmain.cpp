// Entry point of the GUI test binaries: a private home, the browser's environment, then a
// QApplication living for the whole run.
#include "u_browsercontrol.h"
#include "u_testenv.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace tsr::test {
void SetUpRunRoot();
void TearDownRunRoot();
} // namespace tsr::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    tsr::test::SetUpRunRoot();
    // Listing the tests (at build time, without a display) needs no application.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    tsr::ConfigureBrowserEnvironment();
    QApplication app(argc, argv);
    const int rc = RUN_ALL_TESTS();
    tsr::test::TearDownRunRoot();
    return rc;
}
