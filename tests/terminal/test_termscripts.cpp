/*
 * Checks the pure helpers behind a terminal page and its session, mostly as tables of inputs and
 * expected results walked in a loop, each failure naming its input. The helpers cover the guarded
 * JavaScript calls sent to the page, the turning of output pieces into whole UTF-8 text with a
 * carried remainder, and the parsing of JSON bridge messages from the page. They also cover cell
 * geometry and fitting, video clock offsets, volume and watermark kinds, browser addresses, the
 * MCP config file and the red status lines. Tests share no state except the C locale, which one
 * test changes and restores.
 */
#include "u_json.h"
#include "u_termports.h"
#include "u_termscripts.h"

#include <clocale>
#include <gtest/gtest.h>
#include <vector>

using namespace tsr;
using namespace std::chrono;

// Each script guards the page function with && so it does nothing before the page defines it.
// SetPlayingScript rounds the position to three decimals (12.3456 gives 12.346), writes a negative
// position as 0.000, and writes plain 0 when not playing whatever the position. Quotes,
// backslashes, newlines and non-ASCII in addresses are escaped inside the script string.
// EscapeMediaAddress encodes only space and apostrophe, leaving ä and # as they are.
TEST(PageScripts, ExactTexts) {
    // Both members are std::string so the literals on the right compare by content, not by
    // pointer.
    const struct {
        std::string Got, Expected;
    } cases[] = {
        {FocusScript(), "window.__focus && window.__focus();"},
        {RefitScript(), "window.__refit && window.__refit();"},
        {SpaceHoldScript(true), "window.__spaceHold && window.__spaceHold(1);"},
        {SpaceHoldScript(false), "window.__spaceHold && window.__spaceHold(0);"},
        {SetBgVideoScript("file:///v/a%20b.mp4", 42, 7),
         "window.__setBgVideo && window.__setBgVideo(\"file:///v/a%20b.mp4\", 42, 7);"},
        {ClearBgVideoScript(), "window.__setBgVideo && window.__setBgVideo(\"\", 0, -1);"},
        {SetVolumeScript(0), "window.__setVolume && window.__setVolume(0);"},
        {SetPlayingScript(true, 12.3456), "window.__setPlaying && window.__setPlaying(1, 12.346);"},
        {SetPlayingScript(true, -3), "window.__setPlaying && window.__setPlaying(1, 0.000);"},
        {SetPlayingScript(false, 99), "window.__setPlaying && window.__setPlaying(0, 0);"},
        {SetWmActiveScript(true), "window.__setWmActive && window.__setWmActive(1);"},
        {ClearWatermarkScript(), "window.__clearWatermark && window.__clearWatermark();"},
        {SetWatermarkLottieScript("eyJ2Ijo1fQ=="), "window.__setWatermarkLottie && window.__setWatermarkLottie(\"eyJ2Ijo1fQ==\");"},
        {SetWatermarkImageScript("file:///w.png"), "window.__setWatermarkImage && window.__setWatermarkImage(\"file:///w.png\");"},
        // A file name cannot end the string and run as script in the terminal page.
        {SetWatermarkImageScript("file:///x\");alert(1);(\"\\\n"),
         "window.__setWatermarkImage && window.__setWatermarkImage(\"file:///x\\\");alert(1);(\\\"\\\\\\n\");"},
        {SetBgVideoScript("file:///v/\u00e4.mp4", 1, 2),
         "window.__setBgVideo && window.__setBgVideo(\"file:///v/\\u00e4.mp4\", 1, 2);"},
        {EscapeMediaAddress("file:///home/a b/it's ä#1.mp4"), "file:///home/a%20b/it%27s%20ä#1.mp4"},
        {StartFailedLine("No such file"), "\033[31mFailed to start Claude session: No such file\033[0m\r\n"},
        {SessionEndedLine(259), "\r\n\033[31m[Claude session ended - exit code 259]\033[0m\r\n"},
        {SessionEndedLine(kSessionLostExitCode),
         "\r\n\033[31m[Claude session ended - its keeper process ended unexpectedly, and everything the "
         "session had started was ended]\033[0m\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Got, c.Expected);
}

// Output pieces as the session reads them, one after the other, and the text they become:
// it arrives whole and unchanged whatever the cut, and what is not UTF-8 shows as U+FFFD.
TEST(PageScripts, OutputBecomesWholeUtf8Text) {
    // The UTF-8 bytes of U+FFFD; every invalid byte in the cases below becomes one copy of it.
    const std::string r = "\xEF\xBF\xBD"; // U+FFFD
    // Pieces and Texts pair by index: Texts[i] is what OutputText returns after reading Pieces[i].
    // In the invalid case, \xFF gives one replacement, the overlong \xC0\xAF gives two, and the
    // surrogate \xED\xA0\x80 gives three, five between b and c.
    const struct {
        const char* Name;
        std::vector<std::string> Pieces;
        std::vector<std::string> Texts;
    } cases[] = {
        {"plain and controls pass as they are", {"ls -l\x1b[2J\r\n\x7f\\\""}, {"ls -l\x1b[2J\r\n\x7f\\\""}},
        {"characters pass as they are", {"\u2500\u273b \xF0\x9F\x98\x80\xE2\x80\xA8"}, {"\u2500\u273b \xF0\x9F\x98\x80\xE2\x80\xA8"}},
        {"a character cut in two waits for its rest", {"x\xE2\x94", "\x80y"}, {"x", "\u2500y"}},
        {"a four-byte character cut after each byte", {"\xF0", "\x9F", "\x98", "\x80"}, {"", "", "", "\xF0\x9F\x98\x80"}},
        {"what is not UTF-8 shows as a replacement", {"a\xFF" "b\xC0\xAF\xED\xA0\x80" "c"},
         {"a" + r + "b" + r + r + r + r + r + "c"}},
        {"a start whose rest never comes", {"\xE2\x94", "z"}, {"", r + r + "z"}},
    };
    for (const auto& c : cases) {
        // carry holds the bytes of an unfinished character between calls, so it starts empty for
        // each case; one case's held bytes must not reach the next. When z arrives after a held E2
        // 94, both held bytes become replacements.
        std::string carry;
        // The index loop reads both vectors, so a table row of unequal length stops the test.
        ASSERT_EQ(c.Pieces.size(), c.Texts.size());
        for (size_t i = 0; i < c.Pieces.size(); ++i)
            EXPECT_EQ(OutputText(c.Pieces[i], carry), c.Texts[i]) << c.Name << ", piece " << i;
    }
}

// In a German locale the decimal separator is a comma, which would break numbers written into
// scripts and JSON or read back from them.
TEST(PageScripts, NumbersKeepTheirPointUnderTheUsersCLocale) {
    // The running program takes the user's C locale from the environment (Qt applies it at
    // start); what it writes for pages and reads from them must not follow a decimal comma.
    const std::string old = std::setlocale(LC_ALL, nullptr);
    // Fails when the de_DE.UTF-8 locale is not installed on the machine.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "run scripts/setup.sh";
    const std::string playing = SetPlayingScript(true, 12.3456);
    const TBridgeMessage size = ParseBridgeMessage(R"({"t":"size","cols":80.7,"rows":24.2})");
    const std::string json = JsonText(TJson{{"x", 1.5}});
    const double parsed = TJson::parse("[2.25]")[0].get<double>();
    // All four results are taken while the comma locale is active, and the old locale is restored
    // before any check so later tests run under it.
    std::setlocale(LC_ALL, old.c_str());
    EXPECT_EQ(playing, "window.__setPlaying && window.__setPlaying(1, 12.346);");
    // Fractional sizes are truncated: 80.7 gives 80 and 24.2 gives 24, not rounded.
    EXPECT_EQ(size.Cols, 80);
    EXPECT_EQ(size.Rows, 24);
    EXPECT_EQ(json, R"({"x":1.5})");
    EXPECT_EQ(parsed, 2.25);
}

// Only space and apostrophe are encoded; an existing %20 and the ?, # and & characters pass
// unchanged, so an address already escaped is not escaped twice.
TEST(PageScripts, EscapeLeavesOtherCharactersAlone) {
    EXPECT_EQ(EscapeMediaAddress("file:///a b'c d''"), "file:///a%20b%27c%20d%27%27");
    EXPECT_EQ(EscapeMediaAddress("file:///x%20y?#&"), "file:///x%20y?#&");
}


// A default TWallTime means no epoch and starts at 0. Offsets round to the nearest second, 89.6 s
// giving 90 and 89.4 s giving 89, and a time before the epoch gives 0. VideoPositionSeconds keeps
// the fraction, 1.25.
TEST(VideoClock, OffsetsFromTheEpoch) {
    const TWallTime epoch = system_clock::from_time_t(1'700'000'000);
    EXPECT_EQ(VideoOffsetSeconds(TWallTime{}, epoch), 0) << "no epoch, start at the beginning";
    EXPECT_EQ(VideoOffsetSeconds(epoch, epoch + milliseconds(89'600)), 90);
    EXPECT_EQ(VideoOffsetSeconds(epoch, epoch + milliseconds(89'400)), 89);
    EXPECT_EQ(VideoOffsetSeconds(epoch, epoch - seconds(5)), 0);
    EXPECT_DOUBLE_EQ(VideoPositionSeconds(epoch, epoch + milliseconds(1'250)), 1.25);
}

// ClampVolume keeps 0 to 100. IsLottieWatermark needs a .json ending in any case; a bare "json", a
// later extension after .json, and an empty name are not Lottie.
TEST(Volume, ClampAndWatermarkKinds) {
    EXPECT_EQ(ClampVolume(150), 100);
    EXPECT_EQ(ClampVolume(-5), 0);
    EXPECT_EQ(ClampVolume(37), 37);
    for (const char* p : {"a.json", "b.JSON", "/x/y.Json"})
        EXPECT_TRUE(IsLottieWatermark(p)) << p;
    for (const char* p : {"a.png", "b.svg", "json", "x.json.png", ""})
        EXPECT_FALSE(IsLottieWatermark(p)) << p;
}

// Missing or null cols and rows in ready default to 120 by 30, while size keeps a 0 as given. A
// missing state is "idle", rename is true only for 1 (2 gives false), and tokens default to -1.
// Unknown or missing t, a top-level array, non-JSON and empty text give Ignored rather than an
// error.
TEST(BridgeMessages, Table) {
    const struct {
        const char* Text;
        TBridgeKind Kind;
        int Cols, Rows;
        std::string Bytes, State;
        int Tab;
        bool Rename;
        int Token;
    } cases[] = {
        {R"({"t":"ready","cols":100,"rows":40})", TBridgeKind::Ready, 100, 40, "", "", 0, false, -1},
        {R"({"t":"ready"})", TBridgeKind::Ready, 120, 30, "", "", 0, false, -1},
        {R"({"t":"ready","cols":null,"rows":null})", TBridgeKind::Ready, 120, 30, "", "", 0, false, -1},
        {R"({"t":"in","d":"aMOp"})", TBridgeKind::In, 0, 0, "h\xC3\xA9", "", 0, false, -1},
        {R"({"t":"in","d":""})", TBridgeKind::In, 0, 0, "", "", 0, false, -1},
        {R"({"t":"in"})", TBridgeKind::In, 0, 0, "", "", 0, false, -1},
        {R"({"t":"size","cols":0,"rows":24})", TBridgeKind::Size, 0, 24, "", "", 0, false, -1},
        {R"({"t":"size","cols":80.7,"rows":24})", TBridgeKind::Size, 80, 24, "", "", 0, false, -1},
        {R"({"t":"state","s":"wait"})", TBridgeKind::State, 0, 0, "", "wait", 0, false, -1},
        {R"({"t":"state"})", TBridgeKind::State, 0, 0, "", "idle", 0, false, -1},
        {R"({"t":"paste"})", TBridgeKind::Paste, 0, 0, "", "", 0, false, -1},
        {R"({"t":"tab","n":3,"rename":1})", TBridgeKind::Tab, 0, 0, "", "", 3, true, -1},
        {R"({"t":"tab"})", TBridgeKind::Tab, 0, 0, "", "", 0, false, -1},
        {R"({"t":"tab","n":2,"rename":2})", TBridgeKind::Tab, 0, 0, "", "", 2, false, -1},
        {R"({"t":"toggleview"})", TBridgeKind::ToggleView, 0, 0, "", "", 0, false, -1},
        {R"({"t":"videoend","tok":12})", TBridgeKind::VideoEnd, 0, 0, "", "", 0, false, 12},
        {R"({"t":"videoend"})", TBridgeKind::VideoEnd, 0, 0, "", "", 0, false, -1},
        {R"({"t":"videoerror","tok":3,"code":4})", TBridgeKind::VideoError, 0, 0, "", "", 0, false, 3},
        {R"({"t":"videoerror"})", TBridgeKind::VideoError, 0, 0, "", "", 0, false, -1},
        {R"({"t":"bogus"})", TBridgeKind::Ignored, 0, 0, "", "", 0, false, -1},
        {R"({"x":1})", TBridgeKind::Ignored, 0, 0, "", "", 0, false, -1},
        {R"([{"t":"ready"}])", TBridgeKind::Ignored, 0, 0, "", "", 0, false, -1},
        {"not json", TBridgeKind::Ignored, 0, 0, "", "", 0, false, -1},
        {"", TBridgeKind::Ignored, 0, 0, "", "", 0, false, -1},
    };
    // Every field is checked for every row, so a kind that fills a member it should leave alone
    // also fails.
    for (const auto& c : cases) {
        const TBridgeMessage m = ParseBridgeMessage(c.Text);
        EXPECT_EQ(m.Kind, c.Kind) << c.Text;
        EXPECT_EQ(m.Cols, c.Cols) << c.Text;
        EXPECT_EQ(m.Rows, c.Rows) << c.Text;
        EXPECT_EQ(m.Bytes, c.Bytes) << c.Text;
        EXPECT_EQ(m.State, c.State) << c.Text;
        EXPECT_EQ(m.TabNumber, c.Tab) << c.Text;
        EXPECT_EQ(m.Rename, c.Rename) << c.Text;
        EXPECT_EQ(m.Token, c.Token) << c.Text;
    }
}

// Unlike a missing member, which gets its default, a member of the wrong type throws TBridgeError.
// So does "d" text that cannot be decoded, and t given as a number.
TEST(BridgeMessages, WrongMemberTypesAreErrors) {
    for (const char* text : {R"({"t":"size","cols":"80","rows":24})", R"({"t":"in","d":5})",
                             R"({"t":"in","d":"@@@"})", R"({"t":"state","s":1})",
                             R"({"t":"tab","n":[1]})", R"({"t":7})"})
        EXPECT_THROW(ParseBridgeMessage(text), TBridgeError) << text;
}

// What the page measured of its cells tells the size of a view before its page is there:
// the same whole cells as the page's fit, from the message or the remembered file, and
// nothing from numbers that could not be a terminal's.
TEST(CellGeometry, FromTheReadyMessageAndTheFileToASize) {
    // Cells is set only when cw, ch, sw and sh are all numbers in range; a string, zero, a
    // negative or 1e300 leaves it empty, as does leaving one out.
    const struct {
        const char* Text;
        bool Known;
    } messages[] = {
        {R"({"t":"ready","cols":126,"rows":48,"cw":8.2,"ch":16,"sw":20,"sh":12})", true},
        {R"({"t":"ready","cols":126,"rows":48})", false},
        {R"({"t":"ready","cw":8.2,"ch":16,"sw":20})", false},
        {R"({"t":"ready","cw":"8","ch":16,"sw":20,"sh":12})", false},
        {R"({"t":"ready","cw":0,"ch":16,"sw":20,"sh":12})", false},
        {R"({"t":"ready","cw":8.2,"ch":1e300,"sw":20,"sh":12})", false},
        {R"({"t":"ready","cw":8.2,"ch":16,"sw":-3,"sh":12})", false},
    };
    for (const auto& c : messages) {
        const TBridgeMessage m = ParseBridgeMessage(c.Text);
        EXPECT_EQ(m.Kind, TBridgeKind::Ready) << c.Text;
        EXPECT_EQ(m.Cells.has_value(), c.Known) << c.Text;
    }
    // The geometry of the first, complete message is reused for the round trip and the fits below.
    const TCellGeometry g = *ParseBridgeMessage(messages[0].Text).Cells;
    EXPECT_EQ(ParseCellGeometry(FormatCellGeometry(g)), g) << "the file gives back what was measured";
    // Empty text, an empty object, an array, a missing member and truncated JSON all give nullopt
    // rather than a partial geometry.
    for (const char* broken : {"", "{}", "[8,16,20,12]", R"({"cw":8,"ch":16,"sw":20})", "{\"cw\":8,"})
        EXPECT_EQ(ParseCellGeometry(broken), std::nullopt) << broken;

    // With the measured geometry, 1054 by 780 pixels fits 126 by 48 cells, and 1053 by 779 loses
    // the last whole column and row. Any smaller size, down to 0 by 0, still gives at least 2
    // columns and 1 row.
    const struct {
        int Width, Height, Cols, Rows;
    } sizes[] = {
        {1054, 780, 126, 48},  // the page's own figures for this view
        {1053, 779, 125, 47},  // one pixel less loses the last whole cell
        {30, 20, 2, 1},        // at least 2 columns and a row, as the page's fit
        {0, 0, 2, 1},
    };
    for (const auto& c : sizes) {
        const TCellCount n = FitCells(g, c.Width, c.Height);
        EXPECT_EQ(n.Cols, c.Cols) << c.Width;
        EXPECT_EQ(n.Rows, c.Rows) << c.Height;
    }
}

TEST(SessionBrowser, UrlNormalising) {
    const struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {"   ", ""},
        {"\t localhost:3000 \r\n", "http://localhost:3000"},
        {"example.org/path", "http://example.org/path"},
        {"https://x.y/z?q=1", "https://x.y/z?q=1"},
        {"file:///C:/x.html", "file:///C:/x.html"},
        {"about:blank", "about:blank"},
        {"ABOUT:blank", "http://ABOUT:blank"},
        {"mailto:x", "http://mailto:x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormaliseBrowserUrl(c.In), c.Out) << c.In;
}

TEST(SessionBrowser, UnwrapJsonString) {
    EXPECT_EQ(UnwrapJsonString("\"a\\nb \\u00e4\""), "a\nb \xC3\xA4");
    EXPECT_EQ(UnwrapJsonString("42"), "42");
    EXPECT_EQ(UnwrapJsonString("null"), "null");
    EXPECT_EQ(UnwrapJsonString("{\"a\":1}"), "{\"a\":1}");
    EXPECT_EQ(UnwrapJsonString("not json"), "not json");
    EXPECT_EQ(UnwrapJsonString(""), "");
}

// The port goes into the file name and the URL, and the token into a Bearer header. The text
// starts with the UTF-8 byte order mark EF BB BF.
TEST(SessionBrowser, McpConfigFile) {
    EXPECT_EQ(McpConfigFileName(8761), "tsr-mcp-8761.json");
    EXPECT_EQ(McpConfigFileText(8761, "0123abcd"),
              "\xEF\xBB\xBF{\"mcpServers\":{\"session-browser\":{\"type\":\"http\",\"url\":"
              "\"http://127.0.0.1:8761/mcp\",\"headers\":{\"Authorization\":\"Bearer 0123abcd\"}}}}");
}

// A missing program is explained where the user looks: every place Tessarine searched, how to
// install Claude Code, or, when TSR_COMMAND replaced it, that its program is what is missing.
TEST(StatusLines, AMissingProgramIsExplainedInRed) {
    // The three fields are, in order, the TSR_COMMAND value, the install path checked and the PATH
    // searched.
    const TClaudeSearch none{"", "/home/u/.local/bin/claude", "/usr/bin:/bin"};
    const std::string plain = ProgramMissingLines("claude", none);
    for (const char* part : {"Claude Code was not found", "TSR_COMMAND: not set", "/home/u/.local/bin/claude: not there",
                             "\"claude\" on the PATH: /usr/bin:/bin", "npm install -g @anthropic-ai/claude-code",
                             "into /home/u/.local/bin/ or a folder on the PATH"})
        EXPECT_NE(plain.find(part), std::string::npos) << part << "\n" << plain;

    // Every line red on its own, ended for the terminal.
    size_t lines = 0;
    // Each line must end in \r\n, start with the red colour sequence and end with the reset
    // sequence; a missing \r\n stops the loop with the remaining text.
    for (size_t at = 0; at < plain.size(); ++lines) {
        const size_t end = plain.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << plain.substr(at);
        const std::string line = plain.substr(at, end - at);
        EXPECT_EQ(line.rfind("\033[31m", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - 4), "\033[0m") << line;
        at = end + 2;
    }
    EXPECT_GE(lines, 6u);

    // With an empty PATH the message shows /usr/local/bin:/usr/bin:/bin and says PATH is not set.
    const std::string unsetPath = ProgramMissingLines("claude", {"", "/h/.local/bin/claude", ""});
    EXPECT_NE(unsetPath.find("/usr/local/bin:/usr/bin:/bin (PATH is not set)"), std::string::npos) << unsetPath;

    // TSR_COMMAND set: its program is what is missing, not Claude Code.
    const std::string own = ProgramMissingLines("/opt/x/run", {"/opt/x/run --flag", "/h/.local/bin/claude", "/usr/bin"});
    EXPECT_NE(own.find("TSR_COMMAND is set to \"/opt/x/run --flag\""), std::string::npos) << own;
    EXPECT_NE(own.find("\"/opt/x/run\" was not found (it is not there)"), std::string::npos) << own;
    EXPECT_EQ(own.find("npm install"), std::string::npos) << own;
    EXPECT_NE(ProgramMissingLines("tool", {"tool", "", "/a:/b"}).find("it is not on the PATH /a:/b"), std::string::npos);

    // What the environment holds is shown, never obeyed: no escape reaches the terminal.
    const std::string hostile = ProgramMissingLines("claude", {"", "/h/\033]0;x\007/claude", "/a\033[2J:/b"});
    EXPECT_EQ(hostile.find("\033]"), std::string::npos);
    EXPECT_EQ(hostile.find("\033[2J"), std::string::npos);
    EXPECT_NE(hostile.find("/a?[2J:/b"), std::string::npos) << hostile;

    EXPECT_EQ(RetryHintLine(), "\033[31mPress Enter to try again.\033[0m\r\n");
}

// Any input holding \r counts as Enter, as does a complete key record with key 13 and key-down
// flag 1. The same record with flag 0, a record for another key, a cut-off record, \n alone and
// empty input do not count.
TEST(StatusLines, EnterIsTheCarriageReturnOrItsKeyRecord) {
    const struct {
        const char* Input;
        bool Enter;
    } cases[] = {
        {"\r", true},
        {"abc\r", true},
        {"\x1b[13;28;13;1;0;1_", true},  // Return going down, as the console host's record
        {"\x1b[13;28;13;0;0;1_", false}, // ... and going up
        {"\x1b[65;30;97;1;0;1_", false}, // another key
        {"\x1b[13;28", false},
        {"a", false},
        {"\n", false},
        {"", false},
    };
    // PrintToString shows control bytes escaped, so a failing row stays readable in the log.
    for (const auto& c : cases)
        EXPECT_EQ(IsEnterInput(c.Input), c.Enter) << testing::PrintToString(std::string(c.Input));
}
