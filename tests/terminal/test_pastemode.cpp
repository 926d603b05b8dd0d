/*
 * Tests for following the terminal modes the child switches in its output and for encoding text
 * sent to it. TPasteModeTracker is fed output chunks in order and keeps state between them, so a
 * switch split across chunks still counts. BracketedPaste follows private mode 2004 and KeyRecords
 * follows 9001, each on its own. EncodeTypedMessage and EncodePastedText turn text into input
 * bytes, with paste markers only when bracketed paste is on.
 */
#include "u_pastemode.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tsr;

namespace {

// The mode after each chunk of a recorded output stream.
std::vector<bool> ModesAfter(const std::vector<std::string>& AChunks) {
    // One tracker for all chunks, so a partial switch at a chunk's end carries into the next.
    TPasteModeTracker t;
    std::vector<bool> modes;
    for (const std::string& c : AChunks) {
        t.Feed(c);
        modes.push_back(t.BracketedPaste());
    }
    return modes;
}

} // namespace

// Only ESC [ ? with 2004 among its semicolon-separated numbers, ending in h or l, counts. Modes
// 2005, 200 and 12004, the form without '?' and a bare "[?2004h" change nothing. A cut-off switch
// followed by other bytes is dropped.
TEST(PasteMode, FollowsTheSwitchThroughTheOutput) {
    const struct {
        const char* Name;
        std::vector<std::string> Chunks;
        std::vector<bool> Expected;
    } cases[] = {
        {"off until asked", {"hello\r\n", "\033[?2004h"}, {false, true}},
        {"on, then off again", {"\033[?2004h> ", "bye\033[?2004l\r\n"}, {true, false}},
        // Claude Code's first chunk: several private modes, each switched on its own.
        {"among other switches", {"\0337\033[r\0338\033[?25h\033[?25l\033[?2004h\033[?2031h\033[?1004h\r\r\n"}, {true}},
        {"one switch naming several modes", {"\033[?1049;2004h", "\033[?2004;1049l"}, {true, false}},
        {"the last switch of a chunk counts", {"\033[?2004h\033[?2004l", "\033[?2004l\033[?2004h"}, {false, true}},
        {"split after ESC", {"x\033", "[?2004h"}, {false, true}},
        {"split inside the number", {"\033[?20", "04", "h"}, {false, false, true}},
        {"split before the final byte", {"\033[?2004", "l", "\033[?2004", "h"}, {false, false, false, true}},
        {"other modes and look-alikes", {"\033[?2005h\033[?200h\033[2004h\033[?12004h[?2004h"}, {false}},
        {"a cut-off switch followed by text", {"\033[?20", "x04h"}, {false, false}},
        {"ESC ESC", {"\033\033[?2004h"}, {true}},
        {"set then reset in a later chunk after text", {"\033[?2004h", std::string(5000, 'a'), "\033[?2004l"}, {true, true, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModesAfter(c.Chunks), c.Expected) << c.Name;
}

// Bracketed, every line break (CRLF counts as one) becomes CR inside the 200~ and 201~ markers,
// and one final CR submits. Unbracketed, breaks become LF so only the final CR submits. An end
// marker in the text is removed.
TEST(PasteMode, TypesAMultiLineMessageAsOneAndSubmitsOnce) {
    const struct {
        const char* Text;
        bool Bracketed;
        std::string Expected;
    } cases[] = {
        {"one line", true, "\033[200~one line\033[201~\r"},
        {"one line", false, "one line\r"},
        {"first\r\n- second\r\nthird", true, "\033[200~first\r- second\rthird\033[201~\r"},
        {"first\r\n- second\r\nthird", false, "first\n- second\nthird\r"},
        {"lf\nand cr\rbreaks", true, "\033[200~lf\rand cr\rbreaks\033[201~\r"},
        {"lf\nand cr\rbreaks", false, "lf\nand cr\nbreaks\r"},
        {"blank\r\n\r\nline", false, "blank\n\nline\r"},
        // An end marker inside the text would end the paste and submit the rest on its own.
        {"a\033[201~b", true, "\033[200~ab\033[201~\r"},
        {"ä ✻ €", true, "\033[200~ä ✻ €\033[201~\r"},
        {"", false, "\r"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeTypedMessage(c.Text, c.Bracketed), c.Expected) << c.Text << " " << c.Bracketed;
}

// Same encoding as a typed message, but without the final CR.
TEST(PasteMode, PastedTextWaitsForTheUsersEnter) {
    const struct {
        const char* Text;
        bool Bracketed;
        std::string Expected;
    } cases[] = {
        {"first\r\nsecond", true, "\033[200~first\rsecond\033[201~"},
        {"first\r\nsecond", false, "first\nsecond"},
        {"a\033[201~\rb", true, "\033[200~a\rb\033[201~"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodePastedText(c.Text, c.Bracketed), c.Expected) << c.Text << " " << c.Bracketed;
}

// The steps share one tracker: "\033[?90" followed by "01l" switches 9001 off, and one switch may
// set both modes before 2004 is reset.
TEST(PasteMode, FollowsTheKeyRecordSwitchApartFromBracketedPaste) {
    TPasteModeTracker t;
    const struct {
        std::string Chunk;
        bool KeyRecords, Bracketed;
    } steps[] = {
        {"\033[?9001h", true, false},
        {"\033[?2004h", true, true},
        {"\033[?90", true, true},
        {"01l", false, true},
        {"\033[?9001;2004h\033[?2004l", true, false},
    };
    for (const auto& s : steps) {
        t.Feed(s.Chunk);
        // substr(1) leaves out the ESC byte in the failure message.
        EXPECT_EQ(t.KeyRecords(), s.KeyRecords) << s.Chunk.substr(1);
        EXPECT_EQ(t.BracketedPaste(), s.Bracketed) << s.Chunk.substr(1);
    }
}
