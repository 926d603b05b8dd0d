// The background video's rules and the summary note's texts, without a window: playlist
// order, end tokens, the ducking ramp, the prompts and how the summary file is read.
#include "u_summarytext.h"
#include "u_testenv.h"
#include "u_videoplaylist.h"

#include <deque>
#include <filesystem>
#include <gtest/gtest.h>

using namespace tsr;
namespace fs = std::filesystem;

namespace {

// Randomness the test decides: each draw takes the next answer (clamped to the allowed
// range) and records the range it was asked for.
struct TScriptedRandom {
    // Answers are handed out in order, 0 once they run out; Asked keeps every AMax, so a test sees
    // how many draws were made and over which ranges.
    std::deque<size_t> Answers;
    std::vector<size_t> Asked;
    // The lambda captures this, so the TScriptedRandom must outlive any playlist given the source.
    TVideoPlaylist::TRandomIndex Source() {
        return [this](size_t AMax) {
            Asked.push_back(AMax);
            size_t a = 0;
            if (!Answers.empty()) {
                a = Answers.front();
                Answers.pop_front();
            }
            // min(a, AMax) treats AMax as inclusive: an answer of 9 for a draw up to 2 becomes 2.
            return std::min(a, AMax);
        };
    }
};

std::vector<std::string> Played(TVideoPlaylist& AList, int ASteps) {
    // The current video first, then one more after each NextVideo: ASteps + 1 names in all.
    std::vector<std::string> out{AList.CurrentVideo()};
    for (int i = 0; i < ASteps; ++i) {
        AList.NextVideo();
        out.push_back(AList.CurrentVideo());
    }
    return out;
}

} // namespace

// Only the extension of the last name counts, in any case: ".mp4" alone counts, "mp4" without a
// dot and an extension on a folder in the path do not, and a backslash path works too.
TEST(VideoFiles, TheFiveExtensionsInAnyCaseAndNothingElse) {
    const struct {
        const char* Path;
        bool Video;
    } cases[] = {
        {"a.mp4", true},         {"B.WEBM", true},       {"c.M4v", true},        {"d.mov", true},
        {"e.mkv", true},         {"/x/y.Mp4", true},     {"f.avi", false},       {"g.mp4.txt", false},
        {"mp4", false},          {".mp4", true},         {"/x.mp4/file", false}, {"h.mp", false},
        {"C:\\v\\clip.MOV", true}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsVideoFile(c.Path), c.Video) << c.Path;
}

TEST(VideoFiles, ListingTakesVideosOnTheTopLevelOnly) {
    test::TTempDir dir;
    // sub/three.mkv lies one level down and must not be listed; the listing order is not fixed,
    // hence the sort.
    for (const char* f : {"one.mp4", "two.WEBM", "notes.txt", "sub/three.mkv"}) {
        fs::create_directories((dir / f).parent_path());
        test::WriteAll(dir / f, "x");
    }
    fs::create_directories(dir / "folder.mov"); // a folder with a video's name is no video
    std::vector<std::string> got = ListVideoFiles(dir.Path().string());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{(dir / "one.mp4").string(), (dir / "two.WEBM").string()}));
    // A missing folder, a file and "" all give an empty list rather than failing.
    EXPECT_TRUE(ListVideoFiles((dir / "gone").string()).empty());
    EXPECT_TRUE(ListVideoFiles((dir / "one.mp4").string()).empty()) << "a file is no folder";
    EXPECT_TRUE(ListVideoFiles("").empty());
    std::vector<std::string> subs = ListSubfolders(dir.Path().string());
    std::sort(subs.begin(), subs.end());
    // Subfolders are listed whatever their names, the video-named folder included.
    EXPECT_EQ(subs, (std::vector<std::string>{(dir / "folder.mov").string(), (dir / "sub").string()}));
}

TEST(VideoPlaylist, InListingOrderThenWrappingWhenNotRandom) {
    TScriptedRandom r;
    TVideoPlaylist list(r.Source());
    list.SetRandom(false);
    EXPECT_EQ(list.CurrentVideo(), "");
    EXPECT_FALSE(list.NextVideo()) << "nothing to play";
    EXPECT_FALSE(list.PreviousVideo());
    list.Load({"a", "b", "c"});
    // With three files and four steps the plain order wraps after c back to a.
    EXPECT_EQ(Played(list, 4), (std::vector<std::string>{"a", "b", "c", "a", "b"}));
    EXPECT_TRUE(r.Asked.empty()) << "no randomness without random order";
    list.Load({});
    EXPECT_EQ(list.CurrentVideo(), "");
    // Loading an empty list resets the position to 0 and the current video to "".
    EXPECT_EQ(list.Position(), 0);
}

TEST(VideoPlaylist, RandomOrderShufflesWithFisherYatesAndAgainAfterTheEnd) {
    TScriptedRandom r;
    // First order: i=3 j=0, i=2 j=2, i=1 j=0 on 0 1 2 3 -> 3 1 2 0 -> 3 1 2 0 -> 1 3 2 0.
    r.Answers = {0, 2, 0};
    TVideoPlaylist list(r.Source());
    ASSERT_TRUE(list.Random()) << "random by default";
    list.Load({"a", "b", "c", "d"});
    // Four files take three draws, for i = 3, 2 and 1, each asked with i as the largest allowed
    // answer.
    EXPECT_EQ(r.Asked, (std::vector<size_t>{3, 2, 1}));
    EXPECT_EQ(list.Order(), (std::vector<size_t>{1, 3, 2, 0}));
    // Passing the end shuffles anew (every draw 0 turns 0 1 2 3 into 1 2 3 0) and starts at 0.
    r.Answers = {0, 0, 0};
    EXPECT_EQ(Played(list, 4), (std::vector<std::string>{"b", "d", "c", "a", "b"}));
    // Three draws for the first shuffle and three for the second make six.
    EXPECT_EQ(r.Asked.size(), 6u);
    EXPECT_EQ(list.Order(), (std::vector<size_t>{1, 2, 3, 0}));
    EXPECT_EQ(list.Position(), 0);
    // Previous at position 0 goes to the last one, with no new shuffle.
    EXPECT_TRUE(list.PreviousVideo());
    EXPECT_EQ(list.Position(), 3);
    EXPECT_EQ(list.CurrentVideo(), "a");
    EXPECT_EQ(r.Asked.size(), 6u);
    EXPECT_TRUE(list.PreviousVideo());
    EXPECT_EQ(list.CurrentVideo(), "d");
    // Turning random off gives the listing order from the start.
    list.ToggleRandomOrder();
    EXPECT_FALSE(list.Random());
    EXPECT_EQ(list.Order(), (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_EQ(list.Position(), 0);
}

TEST(VideoPlaylist, OnlyTheFirstEndReportOfAVideoMovesTheListOn) {
    TScriptedRandom r;
    TVideoPlaylist list(r.Source());
    list.SetRandom(false);
    list.Load({"a", "b", "c"});
    // Three tabs report the end of video 0: the first moves on, the others are outdated.
    EXPECT_TRUE(list.VideoEnded(0));
    EXPECT_FALSE(list.VideoEnded(0));
    EXPECT_FALSE(list.VideoEnded(0));
    EXPECT_EQ(list.CurrentVideo(), "b");
    EXPECT_FALSE(list.VideoEnded(-1)) << "a page without a video";
    EXPECT_FALSE(list.VideoEnded(2)) << "a token from the future";
    EXPECT_TRUE(list.VideoEnded(1));
    EXPECT_TRUE(list.VideoEnded(2));
    EXPECT_EQ(list.CurrentVideo(), "a") << "wrapped";
    TVideoPlaylist empty(r.Source());
    // An empty list rejects even token 0.
    EXPECT_FALSE(empty.VideoEnded(0));
}

TEST(VideoDuckRamp, DownToFiveAndBackWithinASecondEach) {
    // TDuckRamp takes the tick interval in ms; at 50 ms a one-second ramp is 20 ticks, the bound
    // checked below.
    TDuckRamp ramp(50);
    int applied = -1;
    // Duck(false) with nothing lowered returns false and starts no ramp.
    EXPECT_FALSE(ramp.Duck(false, 80)) << "ending voice input that never lowered anything";
    ASSERT_TRUE(ramp.Duck(true, 80));
    std::vector<int> down;
    int ticks = 0;
    // The 100-tick cap makes a ramp that never reports done fail instead of hang.
    while (ticks < 100) {
        ++ticks;
        // Tick writes the volume to apply into applied and returns true on the tick that reaches
        // the target.
        const bool done = ramp.Tick(applied);
        down.push_back(applied);
        if (done)
            break;
    }
    EXPECT_LE(ticks, 20);
    EXPECT_EQ(down.back(), 5);
    // Sorted when read backwards means the values never rise on the way down.
    EXPECT_TRUE(std::is_sorted(down.rbegin(), down.rend())) << "only ever down";
    EXPECT_GT(down.front(), 70) << "starts at the user's volume, not with a jump";
    EXPECT_FALSE(ramp.Running());

    ASSERT_TRUE(ramp.Duck(false, 80));
    ticks = 0;
    std::vector<int> up;
    while (ticks < 100) {
        ++ticks;
        const bool done = ramp.Tick(applied);
        up.push_back(applied);
        if (done)
            break;
    }
    EXPECT_LE(ticks, 20);
    EXPECT_EQ(up.back(), 80);
    EXPECT_TRUE(std::is_sorted(up.begin(), up.end()));
}

TEST(VideoDuckRamp, VoiceStartingAgainContinuesFromWhereTheSoundIs) {
    TDuckRamp ramp(50);
    int applied = 0;
    ramp.Duck(true, 60);
    // Five ticks of 50 ms stop the ramp a quarter of a second into its way down, below 60.
    for (int i = 0; i < 5; ++i)
        ramp.Tick(applied);
    const int midway = applied;
    ASSERT_LT(midway, 60);
    ASSERT_TRUE(ramp.Duck(false, 60)); // voice ended halfway down: back up from here
    ramp.Tick(applied);
    EXPECT_GT(applied, midway);
    EXPECT_LT(applied, 60);
    ramp.Duck(true, 60); // and down again from where it is, not from 60
    ramp.Tick(applied);
    // Going down again starts from the current level and moves one step; 5 is the slack allowed
    // for that step.
    EXPECT_LE(applied, midway + 5);
    while (!ramp.Tick(applied)) {
    }
    EXPECT_EQ(applied, 5);
    // Held low, a second start keeps it low instead of jumping back to the user's volume.
    ASSERT_TRUE(ramp.Duck(true, 60));
    ramp.Tick(applied);
    EXPECT_EQ(applied, 5);
    // A tick interval that does not divide a second still finishes; a silly one is clamped.
    TDuckRamp odd(300);
    odd.Duck(true, 100);
    int n = 0;
    while (!odd.Tick(applied) && n < 100)
        ++n;
    EXPECT_EQ(applied, 5);
    EXPECT_LE(n, 3);
    // An interval of 0 is clamped, and the ramp finishes on its first tick.
    TDuckRamp zero(0);
    zero.Duck(true, 100);
    EXPECT_TRUE(zero.Tick(applied));
    EXPECT_EQ(applied, 5);
}

TEST(SummaryText, TimeStampIgnoresTheLocale) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so 125 and 2 are 2025 and March.
    t.tm_year = 125;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    EXPECT_EQ(SummaryTimeStamp(t), "2025-03-07 09:05");
    t.tm_year = 99;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    EXPECT_EQ(SummaryTimeStamp(t), "1999-12-31 23:59");
}

TEST(SummaryText, PromptsCarryTheStampBetweenTheirFixedParts) {
    const std::string create = SummaryCreatePrompt("2025-03-07 09:05");
    EXPECT_EQ(create.rfind("Fasse die INHALTLICHE Arbeit dieser Session zusammen (Aufgaben, Fragen, ", 0), 0u);
    EXPECT_NE(create.find("speichere sie als Datei \".summary\" im aktuellen Projektordner. Schreibe"),
              std::string::npos);
    EXPECT_NE(create.find("(als aktuelle Zeit gilt [2025-03-07 09:05]). WICHTIG: Nimm KEINE Eintraege ueber das "
                          "Erstellen, Aktualisieren oder Pflegen dieser Zusammenfassung selbst auf - also nichts "
                          "ueber .summary/.summaryoriginal oder diese Anweisung; protokolliere ausschliesslich"),
              std::string::npos);
    EXPECT_TRUE(create.ends_with("identische Kopie als Datei \".summaryoriginal\" an (gleicher Inhalt) - sie ist "
                                 "die maschinelle Basis fuer spaetere Aktualisierungen. Reiner Text."));
    EXPECT_EQ(create.find('\n'), std::string::npos) << "one line: a line break would submit half of it";
    EXPECT_EQ(create.find('\r'), std::string::npos);
    EXPECT_EQ(create.find("  "), std::string::npos) << "the pieces meet with exactly one blank";

    const std::string update = SummaryUpdatePrompt("1999-12-31 23:59");
    EXPECT_EQ(update.rfind("Aktualisiere die Session-Zusammenfassung DIFFERENZIELL. Lies zuerst die Datei "
                           "\".summaryoriginal\" im Projektordner",
                           0),
              0u);
    EXPECT_NE(update.find("ans ENDE von \".summary\" an, jeweils mit Zeitstempel [YYYY-MM-DD HH:MM] (als aktuelle "
                          "Zeit gilt [1999-12-31 23:59]). WICHTIG: (1) Schreibe in derselben Sprache"),
              std::string::npos);
    EXPECT_NE(update.find("keine neuen inhaltlichen Ereignisse, aendere \".summary\" gar nicht. Aktualisiere danach"),
              std::string::npos);
    EXPECT_TRUE(update.ends_with("(Basis fuer die naechste Aktualisierung)."));
    EXPECT_EQ(update.find('\n'), std::string::npos);
    EXPECT_EQ(update.find("  "), std::string::npos);

    // The two notes use CR LF pairs between their paragraphs, and the update note goes after the
    // text it is given.
    EXPECT_EQ(SummaryCreatingText(), "Die Zusammenfassung wird gerade von Claude erstellt ...\r\n\r\n"
                                     "Bitte gleich erneut auf das Notiz-Icon klicken, sobald Claude fertig ist.");
    EXPECT_EQ(SummaryWithUpdateNote("Stand"),
              "Stand\r\n\r\n(Aktualisierung durch Claude laeuft - beim naechsten Oeffnen aktualisiert.)");
}

// Cases: no mark, the UTF-8 mark (dropped), UTF-16 in both byte orders, two malformed UTF-16
// inputs and empty; the explicit lengths keep the embedded zero bytes a plain literal would stop
// at.
TEST(SummaryText, FileBytesByTheirByteOrderMarkElseUtf8) {
    const struct {
        std::string Bytes;
        std::string Text;
    } cases[] = {
        {"Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
        {"\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
        {std::string("\xFF\xFEG\0\xFC\0\x3D\xD8\x00\xDE", 10), "G\xC3\xBC\xF0\x9F\x98\x80"},
        {std::string("\xFE\xFF\0G\0\xFC", 6), "G\xC3\xBC"},
        {std::string("\xFF\xFE\x00\xD8G\0", 6), "\xEF\xBF\xBDG"}, // a lone surrogate
        {std::string("\xFF\xFEG\0x", 5), "G\xEF\xBF\xBD"},          // an odd last byte
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SummaryTextFromBytes(c.Bytes), c.Text) << c.Text;
}

TEST(SummaryText, OnlyBlanksAndLineBreaksCountAsEmpty) {
    // Spaces, tabs, CR and LF alone count as empty; one visible character such as a dot makes it
    // text.
    for (const char* empty : {"", " ", "\r\n", " \t\r\n \n  "})
        EXPECT_TRUE(SummaryIsEmpty(empty)) << '"' << empty << '"';
    for (const char* text : {"x", "  \r\n.", "\r\n[2025-03-07 09:05] Start\r\n"})
        EXPECT_FALSE(SummaryIsEmpty(text)) << '"' << text << '"';
}
