// The HID arrival watch against a folder of its own standing for the system's device folder:
// a HID node coming or going makes one call once things settle; other devices' nodes make none.
#include "u_hidarrival.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tsr;

namespace {

void Touch(const QString& APath) {
    QFile f(APath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

} // namespace

TEST(HidArrivalWatch, OneCallPerSettledChangeOfTheHidNodesAndNoneForOthers) {
    QTemporaryDir dev;
    ASSERT_TRUE(dev.isValid());
    Touch(dev.filePath("hidraw0"));
    int calls = 0;
    THidArrivalWatch watch(nullptr, [&] { ++calls; }, dev.path());

    // A serial adapter and a new terminal: nothing for the USB hint to look at. (Waits for
    // what must not happen.)
    Touch(dev.filePath("ttyUSB0"));
    QDir(dev.path()).mkdir("pts");
    QTest::qWait(THidArrivalTuning::SettleMs * 3);
    EXPECT_EQ(calls, 0);

    // A deck with two interfaces: two nodes, one look.
    Touch(dev.filePath("hidraw1"));
    Touch(dev.filePath("hidraw2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 5000));
    QTest::qWait(THidArrivalTuning::SettleMs * 2);
    EXPECT_EQ(calls, 1);

    // Unplugged.
    ASSERT_TRUE(QFile::remove(dev.filePath("hidraw1")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls == 2; }, 5000));
}
