// The real hidapi backend on this machine, which has no HID devices of these kinds: it lists
// without error, finds no deck and no stick, and a missing path fails to open with a reason.
#include "u_blinkstick.h"
#include "u_hidapi.h"
#include "u_streamdeck.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

using namespace tsr;

TEST(HidDevicesReal, EnumeratesWithoutErrorAndFindsNoDeckOrStick) {
    THidApiBackend hid;
    std::vector<TStreamDeckInfo> decks(1);
    EnumerateStreamDecks(hid, decks);
    EXPECT_TRUE(decks.empty());
    std::vector<TBlinkStickInfo> sticks(1);
    EnumerateBlinkSticks(hid, sticks);
    EXPECT_TRUE(sticks.empty());
    for (const THidDeviceInfo& d : hid.Enumerate())
        EXPECT_FALSE(d.Path.empty());
}

TEST(HidDevicesReal, AMissingPathDoesNotOpenAndSaysWhy) {
    THidApiBackend hid;
    THidError error;
    EXPECT_EQ(hid.Open("/dev/hidraw-none", error), nullptr);
    EXPECT_EQ(error.Code, ENOENT);
    EXPECT_FALSE(error.PermissionDenied);
    EXPECT_FALSE(error.Text.empty());
    EXPECT_FALSE(SetBlinkStickColor(hid, "/dev/hidraw-none", 1, 2, 3));
}

TEST(HidDevicesReal, TheProgramUsesHidapiUnlessTestsPutAnotherIn) {
    EXPECT_NE(dynamic_cast<THidApiBackend*>(&AppHidBackend()), nullptr);
    THidApiBackend other;
    SetAppHidBackend(&other);
    EXPECT_EQ(&AppHidBackend(), &other);
    SetAppHidBackend(nullptr);
    EXPECT_NE(&AppHidBackend(), &other);
}

TEST(HidDevicesReal, OpensThatFailAndListingsFromSeveralThreadsAtOnceAreSafe) {
    // A deck reader opens its deck on its own thread while the UI thread lists devices and
    // opens the next deck: with a deck that is listed but cannot be opened, every one of those
    // calls fails and hidapi replaces its shared error text each time. Without one lock around
    // them this ends in a double free within a fraction of a second.
    THidApiBackend hid;
    constexpr int kThreads = 4;
    constexpr int kRounds = 1500;
    std::vector<int> failedOpens(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string path = "/dev/hidraw-none-" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                THidError error;
                if (!hid.Open(path, error) && error.Code == ENOENT)
                    ++failedOpens[static_cast<size_t>(t)];
                if (t % 2 == 0)
                    hid.Enumerate(0x0FD9, 0);
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (int n : failedOpens)
        EXPECT_EQ(n, kRounds) << "every open failed, each with its own reason";
}

TEST(HidRead, ASignalDuringTheWaitIsNoUnplug) {
    // The read slices as the device answers them: a length, 0 for a quiet slice, -1 with an
    // error number.
    struct TSlice {
        int Result;
        int Errno;
    };
    struct TRow {
        const char* Name;
        std::vector<TSlice> Slices;
        int Result;
        int Errno;
        size_t SlicesUsed;
    };
    const TRow rows[] = {
        {"a report after quiet slices", {{0, 0}, {0, 0}, {17, 0}}, 17, 0, 3},
        {"interrupted, then the report", {{-1, EINTR}, {0, 0}, {-1, EINTR}, {8, 0}}, 8, 0, 4},
        {"unplugged", {{0, 0}, {-1, EIO}, {8, 0}}, -1, EIO, 2},
        {"gone without a reason", {{-1, 0}}, -1, ENODEV, 1},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Name);
        size_t used = 0;
        THidStop stop;
        int err = -5;
        const int n = HidReadReport(
            [&](int& AErrno) {
                const TSlice s = r.Slices.at(used++);
                AErrno = s.Errno;
                return s.Result;
            },
            stop, err);
        EXPECT_EQ(n, r.Result);
        EXPECT_EQ(err, r.Errno);
        EXPECT_EQ(used, r.SlicesUsed);
    }
    // A stop ends quiet and interrupted slices alike, without an error.
    THidStop stop;
    int slices = 0;
    int err = -5;
    EXPECT_EQ(HidReadReport(
                  [&](int& AErrno) {
                      AErrno = (++slices % 2) ? EINTR : 0;
                      if (slices == 6)
                          stop.Set();
                      return (slices % 2) ? -1 : 0;
                  },
                  stop, err),
              0);
    EXPECT_EQ(slices, 6);
    EXPECT_EQ(err, 0);
}
