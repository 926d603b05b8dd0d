/*
 * Tests for the settings layer, startup parameters, tab colours and the single-instance request
 * line. TIniDocument reads keys with section and key case ignored, and it edits text in place.
 * LoadMainSettings fills in defaults, normalises values and writes some keys back into the file
 * while loading; SaveMainSettings writes only its own keys. ParseProgramParams removes the options
 * it knows and leaves the rest in Pending, which PlanStartupSessions turns into folder/title
 * sessions or a window title. Instance requests must round-trip through one JSON line, and
 * malformed lines are refused.
 */
#include "u_instancerequest.h"
#include "u_settings.h"
#include "u_tablook.h"
#include "u_testenv.h"

#include <gtest/gtest.h>
#include <optional>

using namespace tsr;
namespace fs = std::filesystem;

TEST(IniDocument, EditsInPlaceAndKeepsWhatItDoesNotOwn) {
    TIniDocument ini("; my notes\r\n[Session]\r\nLastWorkDir=/a\r\n\r\n[Genki]\r\nDevice=ring 1\r\n");
    EXPECT_EQ(ini.Get("session", "lastworkdir"), "/a");
    EXPECT_EQ(ini.Get("Genki", "Device"), "ring 1");
    EXPECT_FALSE(ini.Get("UI", "BackColor").has_value());
    ini.Set("Session", "LastWorkDir", "/b");
    ini.Set("Session", "Other", "x");
    ini.Set("UI", "VideoVolume", "50");
    // The replaced value keeps its place, and the new key goes at the end of its own section,
    // before the blank line. The unknown section is appended after a blank line, and the comment
    // and CRLF endings stay untouched.
    EXPECT_EQ(ini.Text(), "; my notes\r\n[Session]\r\nLastWorkDir=/b\r\nOther=x\r\n\r\n[Genki]\r\nDevice=ring 1\r\n"
                          "\r\n[UI]\r\nVideoVolume=50\r\n");
}

namespace {
// Each Load overwrites settings.ini before loading, so every case starts from exactly the given
// text and not from what an earlier load wrote back.
struct TSettingsFile {
    test::TTempDir Dir;
    fs::path File = Dir / "settings.ini";
    TMainSettings Load(const std::string& AText) {
        test::WriteAll(File, AText);
        // The temp folder is passed as the fallback work folder, which is why LastWorkDir equals
        // it whenever the stored or default folder does not exist.
        return LoadMainSettings(File, Dir.Path().string());
    }
    std::string Text() { return test::ReadAll(File); }
};
} // namespace

TEST(Settings, DefaultsForAMissingFileAndTheKeysWrittenAtLoad) {
    TSettingsFile f;
    const TMainSettings s = LoadMainSettings(f.File, f.Dir.Path().string());
    EXPECT_EQ(s.LastWorkDir, f.Dir.Path().string()) << "the default folder does not exist here";
    EXPECT_EQ(s.BlockTokenLimit, 0);
    EXPECT_EQ(s.Plan, "max20");
    EXPECT_EQ(s.PlanMsgLimit, 900);
    EXPECT_EQ(s.BackColor, 1973790u);
    EXPECT_TRUE(s.VideoRandomOrder);
    EXPECT_EQ(s.VideoVolume, 100);
    // Loading a missing file creates it, so reading it back shows which keys a load writes.
    const TIniDocument ini(f.Text());
    EXPECT_EQ(ini.Get("Usage", "Plan"), "max20");
    EXPECT_EQ(ini.Get("UI", "BackgroundVideoFolder"), "");
    EXPECT_EQ(ini.Get("UI", "Watermark"), "");
    EXPECT_EQ(s.SkillsServer, "");
    EXPECT_EQ(s.McpRegistry, "https://registry.modelcontextprotocol.io");
    EXPECT_EQ(ini.Get("Extensions", "SkillsServer"), "") << "written empty, so the user finds the key";
    EXPECT_EQ(ini.Get("Extensions", "McpRegistry"), "https://registry.modelcontextprotocol.io");
}

// The first case shows that spaces around a value are trimmed. In the second, a value that is
// blank after trimming falls back to the default registry while SkillsServer stays empty.
TEST(Settings, ExtensionHostsAreReadTrimmedAndWrittenBack) {
    TSettingsFile f;
    const struct {
        std::string Text;
        std::string Skills;
        std::string Registry;
    } cases[] = {
        {"[Extensions]\nSkillsServer= https://skills.example \nMcpRegistry=http://127.0.0.1:9\n", "https://skills.example",
         "http://127.0.0.1:9"},
        {"[Extensions]\nMcpRegistry=  \n", "", "https://registry.modelcontextprotocol.io"},
    };
    for (const auto& c : cases) {
        const TMainSettings s = f.Load(c.Text);
        EXPECT_EQ(s.SkillsServer, c.Skills) << c.Text;
        EXPECT_EQ(s.McpRegistry, c.Registry) << c.Text;
    }
    // Load("") gives pure defaults; the saved host must survive a reload even with "/" as the
    // fallback folder.
    TMainSettings s = f.Load("");
    s.SkillsServer = "https://mine.example";
    ASSERT_TRUE(SaveMainSettings(f.File, s));
    EXPECT_EQ(LoadMainSettings(f.File, "/").SkillsServer, "https://mine.example");
}

// Plan names are trimmed and lower-cased ("Pro " gives pro with limit 45). An unknown plan gives
// max20 with 900, and a negative token limit reads as 0. A volume of -3 becomes 0, "abc" falls
// back to 100, and 250 ends as 100. A LastWorkDir that does not exist falls back to the passed
// folder.
TEST(Settings, LoadTimeConversions) {
    TSettingsFile f;
    const std::string existing = f.Dir.Path().string();
    const struct {
        std::string Text;
        std::string Plan;
        int Limit;
        int64_t Tokens;
        int Volume;
        std::string WorkDir;
    } cases[] = {
        {"[Usage]\nPlan=Pro \n", "pro", 45, 0, 100, existing},
        {"[Usage]\nPlan=ultra\n", "max20", 900, 0, 100, existing},
        {"[Usage]\nPlan=FREE\nBlockTokenLimit=-7\n", "free", 15, 0, 100, existing},
        {"[Usage]\nPlan=max\nBlockTokenLimit=5000000\n", "max", 225, 5000000, 100, existing},
        {"[Usage]\nPlan=max5\n[UI]\nVideoVolume=250\n", "max5", 225, 0, 100, existing},
        {"[UI]\nVideoVolume=-3\n", "max20", 900, 0, 0, existing},
        {"[UI]\nVideoVolume=abc\n", "max20", 900, 0, 100, existing},
        {"[Session]\nLastWorkDir=/no/such/folder/anywhere\n", "max20", 900, 0, 100, existing},
        {"[Session]\nLastWorkDir=" + existing + "/sub\n", "max20", 900, 0, 100, existing + "/sub"},
    };
    // The last case expects "sub" to be kept, so it has to exist before the loop runs.
    fs::create_directories(f.Dir / "sub");
    for (const auto& c : cases) {
        const TMainSettings s = f.Load(c.Text);
        EXPECT_EQ(s.Plan, c.Plan) << c.Text;
        EXPECT_EQ(s.PlanMsgLimit, c.Limit) << c.Text;
        EXPECT_EQ(s.BlockTokenLimit, c.Tokens) << c.Text;
        EXPECT_EQ(s.VideoVolume, c.Volume) << c.Text;
        EXPECT_EQ(s.LastWorkDir, c.WorkDir) << c.Text;
    }
    // The file keeps the plan it had, even when it is not one we know.
    f.Load("[Usage]\nPlan=ultra\n");
    EXPECT_EQ(TIniDocument(f.Text()).Get("Usage", "Plan"), "ultra");
}

// 880000 reads as 0 and the file is rewritten to "0", while 5000000 in the previous test is kept
// as it is.
TEST(Settings, RetiredTokenLimitIsRewrittenInTheFile) {
    TSettingsFile f;
    const TMainSettings s = f.Load("[Usage]\nBlockTokenLimit=880000\nPlan=pro\n");
    EXPECT_EQ(s.BlockTokenLimit, 0);
    EXPECT_EQ(TIniDocument(f.Text()).Get("Usage", "BlockTokenLimit"), "0");
}

// The Genki and Usage keys in the input must come out unchanged after the save.
TEST(Settings, SaveWritesItsKeysAndKeepsTheRest) {
    TSettingsFile f;
    TMainSettings s = f.Load("[Genki]\nAutoConnect=1\n[Usage]\nPlan=pro\nBlockTokenLimit=123\n");
    s.LastWorkDir = "/work/x y";
    s.VideoVolume = 40;
    s.VideoRandomOrder = false;
    s.BackColor = 0x102030;
    ASSERT_TRUE(SaveMainSettings(f.File, s));
    const TIniDocument ini(f.Text());
    EXPECT_EQ(ini.Get("Session", "LastWorkDir"), "/work/x y");
    EXPECT_EQ(ini.Get("UI", "VideoVolume"), "40");
    EXPECT_EQ(ini.Get("UI", "VideoRandomOrder"), "0");
    // Colours are stored as decimal text: 0x102030 is written as "1056816".
    EXPECT_EQ(ini.Get("UI", "BackColor"), std::to_string(0x102030));
    EXPECT_EQ(ini.Get("Genki", "AutoConnect"), "1");
    EXPECT_EQ(ini.Get("Usage", "BlockTokenLimit"), "123") << "usage keys are never written";
    EXPECT_EQ(LoadMainSettings(f.File, "/").VideoVolume, 40);
}

// The parent of this path is a regular file, so no file can be created there, and the save reports
// false without throwing.
TEST(Settings, SaveIntoAnUnwritablePlaceFailsQuietly) {
    TSettingsFile f;
    test::WriteAll(f.Dir / "file", "x");
    TMainSettings s;
    EXPECT_FALSE(SaveMainSettings(f.Dir / "file" / "settings.ini", s));
    // A settings path that is a folder cannot be read: it is left alone, not replaced.
    fs::create_directories(f.Dir / "folder.ini");
    EXPECT_FALSE(SaveMainSettings(f.Dir / "folder.ini", s));
    EXPECT_TRUE(fs::is_directory(f.Dir / "folder.ini"));
}

// Both waiting rows with Blink set give the same colour whether or not Busy is set. Waiting rows
// use one colour for Normal and Active, and only the rows that are not waiting differ between the
// two.
TEST(TabLook, ColoursByState) {
    const struct {
        bool Waiting, Blink, Busy;
        uint32_t Normal, Active;
    } cases[] = {
        {true, true, false, 0xE03030, 0xE03030}, {true, true, true, 0xE03030, 0xE03030},
        {true, false, true, 0x482020, 0x482020}, {false, false, true, 0x1050FF, 0x3878FF},
        {false, true, false, 0x206018, 0x44CC33},
    };
    for (const auto& c : cases) {
        const TTabColours t = TabColours(c.Waiting, c.Blink, c.Busy);
        EXPECT_EQ(t.Normal, c.Normal);
        EXPECT_EQ(t.Active, c.Active);
    }
    EXPECT_EQ(DefaultTabTitle(3), "Claude 3");
}

TEST(ProgramParams, GenkiAndStartupPlans) {
    // The /GENKI: prefix matches in any case and its value is trimmed. The last one wins ("Ring
    // B"), and both entries are removed from Pending.
    const TProgramParams p = ParseProgramParams({"/GENKI: Ring A ", "/a", "T", "/genki:Ring B"});
    EXPECT_EQ(p.GenkiDevice, "Ring B");
    EXPECT_EQ(p.Pending, (std::vector<std::string>{"/a", "T"}));
    using S = std::vector<std::pair<std::string, std::string>>;
    // No parameters give neither sessions nor a title. A single parameter is a trimmed window
    // title, or the default title when it is blank. Otherwise parameters pair as folder, title, a
    // trailing folder gets an empty title, and no window title is set.
    EXPECT_EQ(PlanStartupSessions({}).Sessions, S{});
    EXPECT_FALSE(PlanStartupSessions({}).WindowTitle);
    EXPECT_EQ(PlanStartupSessions({" My title "}).WindowTitle, "My title");
    EXPECT_EQ(PlanStartupSessions({"  "}).WindowTitle, "Tessarine");
    EXPECT_TRUE(PlanStartupSessions({"x"}).Sessions.empty());
    EXPECT_EQ(PlanStartupSessions({"/a", "A"}).Sessions, (S{{"/a", "A"}}));
    EXPECT_EQ(PlanStartupSessions({"/a", "A", "/b"}).Sessions, (S{{"/a", "A"}, {"/b", ""}}));
    EXPECT_FALSE(PlanStartupSessions({"/a", "A", "/b"}).WindowTitle);
}

// --worktree takes at most the next two arguments, as folder then branch. "--new-window" or
// "/GENKI:..." ends it early and leaves an empty TWorktreeParam. "--worktrees" does not match, so
// Worktree stays nullopt and the argument stays pending.
TEST(ProgramParams, WorktreeTakesUpToAFolderAndABranchThatAreNoOptions) {
    using P = std::vector<std::string>;
    struct {
        P Args;
        std::optional<TWorktreeParam> Worktree;
        P Pending;
    } rows[] = {
        {{"--worktree", "~/a b", "feat/x"}, TWorktreeParam{"~/a b", "feat/x"}, {}},
        {{"--worktree", "rel"}, TWorktreeParam{"rel", ""}, {}},
        {{"--worktree"}, TWorktreeParam{}, {}},
        {{"--worktree", "--new-window", "/a"}, TWorktreeParam{}, {"--new-window", "/a"}},
        {{"--worktree", "/GENKI:Ring", "/a"}, TWorktreeParam{}, {"/a"}},
        {{"/a", "T", "--worktree", "/r", "b", "/c"}, TWorktreeParam{"/r", "b"}, {"/a", "T", "/c"}},
        {{"/a", "--worktrees"}, std::nullopt, {"/a", "--worktrees"}},
    };
    for (const auto& r : rows) {
        const TProgramParams p = ParseProgramParams(r.Args);
        EXPECT_EQ(p.Worktree, r.Worktree) << r.Args.size();
        EXPECT_EQ(p.Pending, r.Pending) << r.Args.size();
    }
}

// --new-session sets the flag and is removed from Pending.
TEST(ProgramParams, FoldersAloneOpenOneSessionEachAndNewSessionIsTakenOut) {
    const TProgramParams p = ParseProgramParams({"--new-session", "/a"});
    EXPECT_TRUE(p.NewSession);
    EXPECT_EQ(p.Pending, (std::vector<std::string>{"/a"}));
    EXPECT_FALSE(ParseProgramParams({"/a"}).NewSession);

    using S = std::vector<std::pair<std::string, std::string>>;
    // Stands in for the folder check, so the cases do not depend on the real filesystem.
    const auto isFolder = [](const std::string& A) { return A == "/a" || A == "/b" || A == "rel"; };
    struct TCase {
        std::vector<std::string> Params;
        S Sessions;
        std::optional<std::string> Title;
    } cases[] = {
        // What a file manager or a terminal passes: folders only.
        {{"/a"}, {{"/a", ""}}, std::nullopt},
        {{"rel"}, {{"rel", ""}}, std::nullopt},
        {{"/a", "/b", "rel"}, {{"/a", ""}, {"/b", ""}, {"rel", ""}}, std::nullopt},
        // One that is no folder keeps the old meanings: a title alone, or pairs.
        {{"Title"}, {}, "Title"},
        {{"/a", "Title"}, {{"/a", "Title"}}, std::nullopt},
        {{"/gone"}, {}, "/gone"},
        {{"/a", "/gone"}, {{"/a", "/gone"}}, std::nullopt},
        {{}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // When every parameter is a folder, each one opens its own session with an empty title. As
        // soon as one is not a folder ("Title", "/gone"), the single-title and pair rules above
        // apply instead.
        const TStartupPlan plan = PlanStartupSessions(c.Params, isFolder);
        EXPECT_EQ(plan.Sessions, c.Sessions) << c.Params.size();
        EXPECT_EQ(plan.WindowTitle, c.Title) << c.Params.size();
    }
}

TEST(InstanceRequest, RoundTripsAndRefusesWhatIsNotOne) {
    // The arguments hold a space, a quote, an embedded newline and non-ASCII bytes, all of which
    // must survive encoding.
    const TInstanceRequest r{{"/a b", "Title \"x\"\nnext", "--new-session", "\xC3\xA4"}, "/home/u/work dir"};
    const std::string line = EncodeInstanceRequest(r);
    ASSERT_FALSE(line.empty());
    // The only newline is the terminator, so the embedded newline in the title must be escaped
    // inside the line.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, whatever the parameters hold";
    const auto back = DecodeInstanceRequest(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Args, r.Args);
    EXPECT_EQ(back->WorkDir, r.WorkDir);
    // The smallest accepted request is an empty args array with an absolute cwd.
    EXPECT_TRUE(DecodeInstanceRequest(R"({"args":[],"cwd":"/"})"));

    // Each line breaks one rule: it must be an object with an args array of strings and a
    // non-empty absolute cwd, and nothing may follow it.
    for (const char* bad : {"", "ok", "[]", "{}", R"({"args":["a"]})", R"({"args":"a","cwd":"/"})",
                            R"({"args":[1],"cwd":"/"})", R"({"args":[],"cwd":""})", R"({"args":[],"cwd":"rel/dir"})",
                            R"({"args":[],"cwd":"/"} trailing)"})
        EXPECT_FALSE(DecodeInstanceRequest(bad)) << bad;
    // The x's alone fill MaxRequestBytes, and the JSON around them pushes the request over the
    // limit.
    const std::string huge = R"({"args":[")" + std::string(TInstanceTuning::MaxRequestBytes, 'x') + R"("],"cwd":"/"})";
    EXPECT_FALSE(DecodeInstanceRequest(huge));
}

TEST(InstanceRequest, SocketNamePerDisplay) {
    // ':' and '/' become '_' while '.' is kept, so the name never names a folder. An empty display
    // gives the bare prefix.
    EXPECT_EQ(InstanceSocketName(":0"), "tessarine-_0");
    EXPECT_EQ(InstanceSocketName(":1.0"), "tessarine-_1.0");
    EXPECT_EQ(InstanceSocketName("wayland-1"), "tessarine-wayland-1");
    EXPECT_EQ(InstanceSocketName("../x/y"), "tessarine-.._x_y") << "no folder of the display's name";
    EXPECT_EQ(InstanceSocketName(""), "tessarine");
}
