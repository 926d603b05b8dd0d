// The real hidapi backend on this machine, which has no HID devices of these kinds: it lists
// without error, finds no deck and no stick, and a missing path fails to open with a reason.
#include "u_blinkstick.h"
#include "u_hidapi.h"
#include "u_streamdeck.h"

#include <gtest/gtest.h>

#include <cerrno>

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
