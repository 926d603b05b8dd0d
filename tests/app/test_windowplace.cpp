// Where the main window opens, as rectangles: the first start, a restart on the same screens,
// and a restart after the screen it was on went away.
#include "u_settings.h"
#include "u_testenv.h"
#include "u_windowplace.h"

#include <gtest/gtest.h>

using namespace tsr;
namespace fs = std::filesystem;

namespace {

// The frame adds 24 px above the inside and 4 px on each other side, as the expected rectangles
// show: on the laptop the tallest inside is 740 - 24 - 4 = 712, starting at Y 24.
const TFrameMargins kFrame{4, 24, 4, 4};
const TPlaceRect kLaptop{0, 0, 1366, 740};       // 1366x768 less a 28 px panel
const TPlaceRect kRightMonitor{1366, 0, 1920, 1080};

// True when the inside, grown by the frame margins, lies wholly within one screen area.
bool FrameInside(const TPlaceRect& AInside, const TPlaceRect& AArea, TFrameMargins AFrame) {
    return AInside.X - AFrame.Left >= AArea.X && AInside.Y - AFrame.Top >= AArea.Y &&
           AInside.Right() + AFrame.Right <= AArea.Right() && AInside.Bottom() + AFrame.Bottom <= AArea.Bottom();
}

} // namespace

namespace tsr {
// Declared in tsr so gtest finds it by argument lookup and prints a failing rectangle as WxH+X+Y.
std::ostream& operator<<(std::ostream& AOut, const TPlaceRect& A) {
    return AOut << A.Width << "x" << A.Height << "+" << A.X << "+" << A.Y;
}
} // namespace tsr

// Centring counts the frame: for 800x400 on the laptop, (1366 - 808) / 2 + 4 = 283 and (740 - 428)
// / 2 + 24 = 180.
TEST(WindowPlace, PlacesTheWindowSoItsFrameIsOnAScreen) {
    const struct {
        const char* Case;
        std::optional<TPlaceRect> Saved;
        std::vector<TPlaceRect> Screens;
        TPlaceRect Expected;
    } cases[] = {
        {"first start on a big screen: preferred size, centred", std::nullopt, {{0, 0, 1920, 1080}},
         {320, 120, 1280, 860}},
        {"first start on a small screen: as high as the screen, never more", std::nullopt, {kLaptop},
         {43, 24, 1280, 712}},
        {"restart: exactly where it was", TPlaceRect{100, 50, 900, 600}, {kLaptop}, {100, 50, 900, 600}},
        {"restart on the second monitor, which is still there", TPlaceRect{1500, 100, 1200, 800},
         {kLaptop, kRightMonitor}, {1500, 100, 1200, 800}},
        {"the second monitor is gone: centred on the primary, as big as fits", TPlaceRect{1500, 100, 1200, 800},
         {kLaptop}, {83, 24, 1200, 712}},
        {"saved bigger than the screen it is on now: shrunk to it", TPlaceRect{10, 30, 1900, 1000}, {kLaptop},
         {4, 24, 1358, 712}},
        {"hanging off the bottom right: pulled back in", TPlaceRect{1000, 600, 800, 500}, {kLaptop},
         {562, 236, 800, 500}},
        {"a title bar above every screen cannot be grabbed", TPlaceRect{200, -400, 800, 400}, {kLaptop},
         {283, 180, 800, 400}},
        {"a screen left of the primary counts too", TPlaceRect{-1000, 100, 800, 600}, {kLaptop, {-1280, 0, 1280, 1024}},
         {-1000, 100, 800, 600}},
        {"a slip to a tiny size is grown to the smallest useful one", TPlaceRect{100, 100, 50, 20}, {kLaptop},
         {100, 100, TWindowPlaceTuning::MinWidth, TWindowPlaceTuning::MinHeight}},
    };
    // Each case is checked twice: against its exact rectangle, and against the rule that the frame
    // fits on some screen.
    for (const auto& c : cases) {
        const TPlaceRect r = PlaceMainWindow(c.Saved, c.Screens, kFrame);
        EXPECT_EQ(r, c.Expected) << c.Case << ": " << r;
        bool onOne = false;
        // The || means one screen holding the whole frame is enough; the window at X -1000 passes
        // only on the screen starting at -1280.
        for (const TPlaceRect& s : c.Screens)
            onOne = onOne || FrameInside(r, s, kFrame);
        EXPECT_TRUE(onOne) << c.Case << ": the frame sticks out of every screen";
    }
}

// The settings file starts with a foreign section, so saving must keep keys it does not own.
TEST(WindowPlace, KeptInTheSettingsAcrossStarts) {
    test::TTempDir dir;
    const fs::path file = dir / "settings.ini";
    test::WriteAll(file, "[Genki]\nDevice=ring 1\n");
    TMainSettings s = LoadMainSettings(file, dir.Path().string());
    EXPECT_FALSE(s.WindowPlace) << "never closed: nothing kept";
    // A negative Left is kept as given, since a screen may lie left of the primary.
    s.WindowPlace = TPlaceRect{-20, 35, 1000, 700};
    s.WindowMaximized = true;
    ASSERT_TRUE(SaveMainSettings(file, s));
    const TMainSettings again = LoadMainSettings(file, dir.Path().string());
    ASSERT_TRUE(again.WindowPlace);
    EXPECT_EQ(*again.WindowPlace, (TPlaceRect{-20, 35, 1000, 700}));
    EXPECT_TRUE(again.WindowMaximized);
    EXPECT_NE(test::ReadAll(file).find("Device=ring 1"), std::string::npos) << "foreign keys survive";

    // Written by hand, as a user would after unplugging the monitor it named.
    test::WriteAll(file, "[Window]\nLeft=2100\nTop=200\nWidth=1000\nHeight=650\nMaximized=0\n");
    // Loading does not check the place against any screen: 2100 comes back unchanged.
    const TMainSettings byHand = LoadMainSettings(file, dir.Path().string());
    ASSERT_TRUE(byHand.WindowPlace);
    EXPECT_EQ(*byHand.WindowPlace, (TPlaceRect{2100, 200, 1000, 650}));
    EXPECT_FALSE(byHand.WindowMaximized);

    // A hand-edited half record or a nonsense size is not a place to go back to.
    for (const char* text : {"[Window]\nLeft=10\nTop=10\nWidth=800\n", "[Window]\nLeft=1\nTop=1\nWidth=0\nHeight=600\n",
                             "[Window]\nLeft=x\nTop=1\nWidth=800\nHeight=-5\n"}) {
        test::WriteAll(file, text);
        EXPECT_FALSE(LoadMainSettings(file, dir.Path().string()).WindowPlace) << text;
    }
}
