/*
 * Checks the pure rules behind the device wiring with literal inputs and exact expected outputs,
 * without hardware or windows. The rules covered are the Stream Deck state colour, the key
 * assignment list and its redraw bookkeeping, the ring's debounce gate and button table, tab
 * wrapping, ring scan ordering, and the texts shown to the user. TSdAssignList is driven through
 * call sequences whose order matters. Assign replaces an existing entry for the same key, and
 * TakeRedraws remembers the last colour it returned for each key.
 */
#include "u_devicerules.h"

#include <gtest/gtest.h>

namespace tsr {
namespace {

TEST(DeviceRules, StateColourWaitingWinsOverWorking) {
    // Each case lists the busy and waiting flags and the exact colour value expected for them.
    struct TCase { bool Busy, Waiting; int32_t Color; };
    // Waiting gives the same value whether busy is false or true, so waiting wins over working;
    // busy alone and neither flag each give their own value.
    for (const TCase c : {TCase{false, false, 0x44CC33}, TCase{true, false, 0x3878FF}, TCase{false, true, 0xE03030},
                          TCase{true, true, 0xE03030}})
        EXPECT_EQ(StreamDeckStateColor(c.Busy, c.Waiting), c.Color) << c.Busy << c.Waiting;
}

// Empty type; the list is only ever given addresses of its instances, so its content plays no
// part.
struct TPanel {};

// The third Assign names key 3 again, with the path in upper case, so it replaces the first entry
// instead of adding one. The replacement ends up last: Items()[0] is key 4 and Items()[1] is the
// moved key 3, now on t2 with c.svg.
TEST(DeviceRules, AssigningAKeyReplacesItOnAnyTabIgnoringPathCase) {
    TPanel t1, t2;
    TSdAssignList<TPanel> list;
    list.Assign("/dev/hidraw1", 3, &t1, "a.svg");
    list.Assign("/dev/hidraw1", 4, &t1, "b.svg");
    list.Assign("/DEV/HIDRAW1", 3, &t2, "c.svg");
    ASSERT_EQ(list.Items().size(), 2u);
    EXPECT_EQ(list.Items()[0].Key, 4);
    EXPECT_EQ(list.Items()[1].Panel, &t2);
    EXPECT_EQ(list.Items()[1].Source, "c.svg");
    // The lower-case lookup finds the entry that was stored with the upper-case path, so Find
    // compares paths case-insensitively as well.
    ASSERT_NE(list.Find("/dev/hidraw1", 3), nullptr);
    EXPECT_EQ(list.Find("/dev/hidraw1", 3)->Panel, &t2);
    EXPECT_EQ(list.Find("/dev/hidraw2", 3), nullptr);
    // After the replacement t1 owns only key 4, so removing t1 leaves just t2's entry.
    list.RemoveOwner(&t1);
    ASSERT_EQ(list.Items().size(), 1u);
    EXPECT_EQ(list.Items()[0].Panel, &t2);
}

// TakeRedraws returns a panel's keys whose last drawn colour differs from the one given. Keys with
// an empty picture source are never returned.
TEST(DeviceRules, KeysAreRedrawnOnlyWhenTheirColourChangesAndNeverWithoutPicture) {
    TPanel t1, t2;
    TSdAssignList<TPanel> list;
    list.Assign("p", 0, &t1, "a.svg");
    list.Assign("p", 1, &t1, "");
    list.Assign("p", 2, &t2, "b.svg");
    // Key 1 of t1 has no picture, so only key 0 comes back, and its colour is now recorded.
    auto first = list.TakeRedraws(&t1, SdColorWaiting);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].Key, 0);
    EXPECT_TRUE(list.TakeRedraws(&t1, SdColorWaiting).empty()); // the blink tick writes nothing
    // A new colour for the same panel makes key 0 due again.
    EXPECT_EQ(list.TakeRedraws(&t1, SdColorWorking).size(), 1u);
    // Key 2 belongs to t2 and has no colour recorded yet, so its first call returns it.
    EXPECT_EQ(list.TakeRedraws(&t2, SdColorWorking).size(), 1u);
}

// The arguments read as button id, value and time in ms; value 5 is refused while 6 passes. Trace:
// id 0 is accepted at 1000, and again 400 ms later it is refused. Id 2 passes at 1450 because it
// differs from the last accepted id. Id 0 then passes at 1500, is refused at 1999 (499 ms later)
// and passes at 2000, so exactly 500 ms is enough.
TEST(DeviceRules, ButtonGateDebouncesPerIdAndCountsOnlyPresses) {
    TGenkiButtonGate gate;
    EXPECT_FALSE(gate.Accept(0, 5, 1000));
    EXPECT_TRUE(gate.Accept(0, 6, 1000));
    EXPECT_FALSE(gate.Accept(0, 6, 1400)); // same button within 500 ms
    EXPECT_TRUE(gate.Accept(2, 6, 1450));  // another button passes
    EXPECT_TRUE(gate.Accept(0, 6, 1500));  // the last accepted one was 2
    EXPECT_FALSE(gate.Accept(0, 6, 1999));
    EXPECT_TRUE(gate.Accept(0, 6, 2000));
}

// The second argument is the voice flag. With it off, buttons 0 and 2 step tabs; with it on, both
// toggle the view. Button 1 toggles voice either way, and id 3 maps to nothing.
TEST(DeviceRules, ButtonTableWithVoiceOffAndOn) {
    using C = TGenkiCommand;
    EXPECT_EQ(GenkiButtonCommand(0, false), C::gcNextTab);
    EXPECT_EQ(GenkiButtonCommand(2, false), C::gcPreviousTab);
    EXPECT_EQ(GenkiButtonCommand(1, false), C::gcToggleVoice);
    EXPECT_EQ(GenkiButtonCommand(0, true), C::gcToggleView);
    EXPECT_EQ(GenkiButtonCommand(2, true), C::gcToggleView);
    EXPECT_EQ(GenkiButtonCommand(1, true), C::gcToggleVoice);
    EXPECT_EQ(GenkiButtonCommand(3, false), C::gcNone);
}

// SwitchTabIndex wraps: from 2 with +1 over 3 tabs it gives 0, and from 0 with -1 it gives 2. A
// single tab stays at 0, and no tabs gives -1. GenkiTabNumber gives one-based numbers: 2 for (-1,
// 1), 3 for (2, 0), 1 for (-1, -1), and 0 when there are no tabs.
TEST(DeviceRules, TabSwitchWrapsBothWaysAndTheRingNumber) {
    EXPECT_EQ(SwitchTabIndex(2, 1, 3), 0);
    EXPECT_EQ(SwitchTabIndex(0, -1, 3), 2);
    EXPECT_EQ(SwitchTabIndex(0, 1, 1), 0);
    EXPECT_EQ(SwitchTabIndex(1, 1, 3), 2);
    EXPECT_EQ(SwitchTabIndex(0, 1, 0), -1);
    EXPECT_EQ(GenkiTabNumber(-1, 1, 3), 2);
    EXPECT_EQ(GenkiTabNumber(2, 0, 3), 3);
    EXPECT_EQ(GenkiTabNumber(-1, -1, 3), 1);
    EXPECT_EQ(GenkiTabNumber(-1, -1, 0), 0);
}

// Sorting is by signal, strongest first, and ties keep input order: B before D at -50, then A
// before C at -80. The second field is the Identifier.
TEST(DeviceRules, ScanOrderStrongestFirstTiesInScanOrderAndListTexts) {
    const auto sorted = SortGenkiDevices({{"a", "A", -80}, {"b", "B", -50}, {"c", "C", -80}, {"  ", "D", -50}});
    ASSERT_EQ(sorted.size(), 4u);
    EXPECT_EQ(sorted[0].Identifier, "B");
    EXPECT_EQ(sorted[1].Identifier, "D");
    EXPECT_EQ(sorted[2].Identifier, "A");
    EXPECT_EQ(sorted[3].Identifier, "C");
    EXPECT_EQ(GenkiDeviceListText(sorted[0]), "b   [B]   -50 dBm");
    // A name of only spaces is listed with the placeholder text instead.
    EXPECT_EQ(GenkiDeviceListText(sorted[1]), "(ohne Namen)   [D]   -50 dBm");
    EXPECT_EQ(GenkiScanStatusText(4), "4 Geraete (staerkstes oben). Ring anklicken -> Connect.");
    EXPECT_EQ(GenkiScanStatusText(0), "Nichts gefunden - Ring einschalten und erneut scannen.");
    EXPECT_EQ(GenkiStartupParameter("AA:BB"), "/genki:AA:BB");
}

TEST(DeviceRules, StatusAndHintTexts) {
    // A battery value of -1 leaves the battery part out. When not connected the battery value is
    // ignored.
    EXPECT_EQ(GenkiConnectionStatus(false, 50), "Status: not connected");
    EXPECT_EQ(GenkiConnectionStatus(true, -1), "Status: Connected");
    EXPECT_EQ(GenkiConnectionStatus(true, 73), "Status: Connected   Battery 73%");
    EXPECT_EQ(GenkiSignalStatus(-61), "Status: Connected   Signal -61 dBm");
    // The second field tells whether the hint is active. The 80 passed while disconnected does not
    // show up.
    EXPECT_EQ(BluetoothHint(false, 80), (THintText{"Genki Wave (Bluetooth)", false}));
    EXPECT_EQ(BluetoothHint(true, -1), (THintText{"Genki Wave (connected)", true}));
    EXPECT_EQ(BluetoothHint(true, 42), (THintText{"Genki Wave (42%)", true}));
    // With no USB device the generic hint is returned inactive; otherwise only the non-zero counts
    // are listed.
    EXPECT_EQ(UsbHint(0, 0), (THintText{"USB devices (Stream Deck, BlinkStick)", false}));
    EXPECT_EQ(UsbHint(2, 0), (THintText{"USB connected: 2 Stream Deck", true}));
    EXPECT_EQ(UsbHint(0, 1), (THintText{"USB connected: 1 BlinkStick", true}));
    EXPECT_EQ(UsbHint(1, 3), (THintText{"USB connected: 1 Stream Deck, 3 BlinkStick", true}));
}

TEST(DeviceRules, MenuCaptionsAndWarnings) {
    // The serial is bracketed after the name only when it is non-empty.
    EXPECT_EQ(DeviceMenuCaption("Stream Deck MK.2", "CL123"), "Stream Deck MK.2 [CL123]");
    EXPECT_EQ(DeviceMenuCaption("BlinkStick", ""), "BlinkStick");
    EXPECT_EQ(StreamDeckKeyCaption(0), "Key 1");
    EXPECT_EQ(SdKeyTag(1, 14), 114);
    // Key index 2 is reported as key 3, one-based like StreamDeckKeyCaption.
    EXPECT_EQ(StreamDeckNoDisplayWarning("Stream Deck Pedal", 2),
              "Stream Deck Pedal has no key displays - key 3 is now assigned to the active tab (no image).");
    // The fourth field shows up in the title as 72x72, and the image format picks the closing
    // sentence.
    TStreamDeckModel jpeg{0x80, "Stream Deck MK.2", 15, 72, TStreamDeckImageFormat::sdfJPEG};
    TStreamDeckModel bmp{0x60, "Stream Deck", 15, 72, TStreamDeckImageFormat::sdfBMP};
    EXPECT_EQ(StreamDeckImageDialogTitle(&jpeg, 3),
              "Stream Deck MK.2 - Key 4: prefer SVG (any size, stays sharp); PNG should be 72x72 px. "
              "Auto-converted to JPEG.");
    EXPECT_NE(StreamDeckImageDialogTitle(&bmp, 0).find("Auto-converted to BMP."), std::string::npos);
    // Without a model a generic caption is used instead.
    EXPECT_EQ(StreamDeckImageDialogTitle(nullptr, 0), "Choose a Stream Deck key image - prefer SVG (any size)");
}

} // namespace
} // namespace tsr
