#include "u_accesstext.h"
#include "u_testenv.h"

#include <gtest/gtest.h>
#include <optional>

using namespace tsr;
namespace fs = std::filesystem;

TEST(AccessText, ButtonsShowingGlyphsOrSignsAreNamedInWords) {
    struct TCase {
        const char* Text;
        const char* Tooltip;
        std::optional<std::string> Name;
    };
    const TCase cases[] = {
        // An icon-font glyph alone: the tooltip says what the button does.
        {"\uEB01", "Toggle session browser (terminal / browser)", "Toggle session browser (terminal / browser)"},
        {"\U000F0001", "Far glyph", "Far glyph"},
        // Signs are no words either.
        {"+", "New session", "New session"},
        {"\u00D7", "Close session", "Close session"},
        {"", "Close session", "Close session"},
        // The first line of a long tooltip; glyphs in the tooltip are dropped too.
        {"\uEB37", "Refresh usage now\nasks the server again", "Refresh usage now"},
        {"\uEB37", "\uEB37 Refresh", "Refresh"},
        // A glyph beside words: the words.
        {"\uEA60 Add file", "Adds a file", "Add file"},
        // Words as they stand, in any script: the button's own text serves.
        {"Connect", "Connects the ring", std::nullopt},
        {"\u00C4ndern", "", std::nullopt},
        {"\u4E0B\u8F7D", "", std::nullopt},
        {"1", "", std::nullopt},
        // Nothing better known: left alone rather than named by a guess.
        {"\uEB01", "", std::nullopt},
        {"\uEB01", "\uEB01", std::nullopt},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ButtonNameInWords(c.Text, c.Tooltip), c.Name) << c.Text << " / " << c.Tooltip;
}

TEST(AccessText, BrokenUtf8IsKeptAroundRemovedGlyphs) {
    EXPECT_EQ(WithoutIconGlyphs("a\xff\uE000b"), "a\xff" "b");
    EXPECT_EQ(WithoutIconGlyphs("\xE2\x82"), "\xE2\x82"); // cut short: kept as it is
}

TEST(AccessText, ATabSaysWhatItsColourShows) {
    EXPECT_EQ(TabNameInWords("Claude 1", TTabActivity::Idle), "Claude 1");
    EXPECT_EQ(TabNameInWords("Claude 1", TTabActivity::Working), "Claude 1, working");
    EXPECT_EQ(TabNameInWords("Claude 1", TTabActivity::Waiting), "Claude 1, waiting for you");
    EXPECT_EQ(TabNameInWords("docs", TTabActivity::FolderMissing), "docs, folder missing");
}

TEST(AccessText, SettingsCanForceTheScreenReaderSupportOn) {
    test::TTempDir dir;
    const fs::path file = dir / "settings.ini";
    EXPECT_FALSE(ScreenReaderForced(file)) << "no file";
    const std::pair<const char*, bool> cases[] = {
        {"[UI]\r\nScreenReader=1\r\n", true},
        {"\xEF\xBB\xBF[ui]\nscreenreader = true\n", true},
        {"[UI]\r\nScreenReader=0\r\n", false},
        {"[UI]\r\nScreenReader=yes please\r\n", false},
        {"[Session]\r\nScreenReader=1\r\n", false},
        {"[UI]\r\nBackColor=1\r\n", false},
    };
    for (const auto& [text, forced] : cases) {
        test::WriteAll(file, text);
        EXPECT_EQ(ScreenReaderForced(file), forced) << text;
    }
    fs::remove(file);
    fs::create_directory(file); // unreadable as a file
    EXPECT_FALSE(ScreenReaderForced(file));
}
