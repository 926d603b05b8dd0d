/*
 * Unit tests for how the Claude command, its arguments and its environment are put together. They
 * cover choosing the base command (an override, the user's own install or the bare name, per OS)
 * and layering the resume and MCP options onto it. They check that a command line splits back into
 * arguments by the Windows runtime rules and how environment changes are applied to a copy of the
 * parent's rows. The console host's path, command line, resize message and size clamp are tested
 * last. Most tests are tables run through the functions directly; TScopedEnv and TTempDir isolate
 * those that read the environment or disk.
 */
#include "u_launch.h"
#include "u_openconsole.h"
#include "u_testenv.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>

using namespace tsr;
namespace fs = std::filesystem;

namespace {
// Path predicates for the functions that ask whether a file exists: kNone finds nothing and kAll
// finds every path, so the table below never touches the disk.
const auto kNone = [](const fs::path&) { return false; };
const auto kAll = [](const fs::path&) { return true; };
} // namespace

// A non-empty TsrCommand wins outright; otherwise the user's install under Profile is used when
// the predicate finds it, else the bare name. On Windows the bare name and the install both take
// ".exe".
TEST(ClaudeBaseCommand, Table) {
    const struct {
        TOsKind Os;
        std::string TsrCommand;
        std::string Profile;
        bool UserClaude;
        std::string Expected;
    } cases[] = {
        // The override is used verbatim, without the permissions option.
        {TOsKind::Posix, "/opt/fake --x \"a b\"", "/home/u", true, "/opt/fake --x \"a b\""},
        {TOsKind::Posix, "", "/home/u", false, "claude --dangerously-skip-permissions"},
        {TOsKind::Posix, "", "/home/my user/", true,
         "\"/home/my user/.local/bin/claude\" --dangerously-skip-permissions"},
        {TOsKind::Windows, "", "C:\\Users\\A B", true,
         "\"C:\\Users\\A B\\.local\\bin\\claude.exe\" --dangerously-skip-permissions"},
        {TOsKind::Windows, "", "C:\\Users\\ab", false, "claude.exe --dangerously-skip-permissions"},
    };
    // Row three shows that the trailing slash of "/home/my user/" still yields one separator
    // before ".local/bin/claude".
    for (const auto& c : cases) {
        // The unary plus turns each captureless lambda into a plain function pointer, so both
        // branches of the conditional have one type.
        EXPECT_EQ(ClaudeBaseCommandFor(c.Os, c.TsrCommand, c.Profile, c.UserClaude ? +kAll : +kNone),
                  c.Expected);
    }
}

// The real ClaudeBaseCommand takes the profile from USERPROFILE and the override from TSR_COMMAND,
// and checks the disk itself.
TEST(ClaudeBaseCommand, ReadsEnvironmentAndProfile) {
    test::TTempDir home;
    test::TScopedEnv u("USERPROFILE", home.Path().c_str());
    // Unsetting TSR_COMMAND keeps a value from the outer environment from deciding the first
    // expectation.
    test::TScopedEnv t("TSR_COMMAND", nullptr);
    EXPECT_EQ(ClaudeBaseCommand(), "claude --dangerously-skip-permissions");
    fs::create_directories(home / ".local/bin");
    // Only the file's existence matters; once it exists, the quoted full path replaces the bare
    // name.
    test::WriteAll(home / ".local/bin/claude", "#!/bin/sh\n");
    EXPECT_EQ(ClaudeBaseCommand(),
              "\"" + (home / ".local/bin/claude").string() + "\" --dangerously-skip-permissions");
    test::TScopedEnv t2("TSR_COMMAND", "my-claude --flag");
    EXPECT_EQ(ClaudeBaseCommand(), "my-claude --flag");
    // An empty override counts as none.
    test::TScopedEnv t3("TSR_COMMAND", "");
    // Only the permissions option is checked, because either the install path or the bare name may
    // precede it here.
    EXPECT_NE(ClaudeBaseCommand().find("--dangerously-skip-permissions"), std::string::npos);
}

// The resume option always comes before the MCP options. Each value is wrapped in double quotes as
// given, so a quote inside a resume name is not escaped.
TEST(BuildCommandLine, LayersInOrder) {
    const std::string base = "claude --dangerously-skip-permissions";
    // The MCP part names the config file, makes it the only MCP source, disallows the chrome tools
    // and appends the browser instructions as one quoted argument.
    const std::string mcp = " --mcp-config \"/run/u/tsr-mcp-8760.json\" --strict-mcp-config"
                            " --disallowed-tools \"mcp__claude-in-chrome\""
                            " --append-system-prompt \"" +
                            std::string(kBrowserInstructions) + "\"";
    const struct {
        std::string Resume, Config, Expected;
    } cases[] = {
        {"", "", base},
        {"my chat", "", base + " --resume \"my chat\""},
        {"say \"hi\"", "", base + " --resume \"say \"hi\"\""}, // inserted unchanged
        {"", "/run/u/tsr-mcp-8760.json", base + mcp},
        {"r", "/run/u/tsr-mcp-8760.json", base + " --resume \"r\"" + mcp},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildCommandLine(base, c.Resume, c.Config), c.Expected);
}

// The instructions must fit in one quoted argument, so they may hold neither a line break nor a
// double quote.
TEST(BuildCommandLine, BrowserInstructionsAreOneLineAndNameEveryTool) {
    const std::string text = kBrowserInstructions;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('"'), std::string::npos) << "a quote would end the argument early";
    for (const char* tool : {"navigate", "reload", "go_back", "go_forward", "current_url", "eval_js",
                             "get_console", "get_page_text", "screenshot"})
        EXPECT_NE(text.find(tool), std::string::npos) << tool;
    // The text survives the round trip through the argument splitter intact.
    const auto args = SplitCommandLine(BuildCommandLine("claude", "", "/tmp/x y.json"));
    // The eight arguments are: claude, --mcp-config, the path, --strict-mcp-config,
    // --disallowed-tools, the tool name, --append-system-prompt and the text.
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(args[2], "/tmp/x y.json");
    EXPECT_EQ(args[5], "mcp__claude-in-chrome");
    EXPECT_EQ(args[7], text);
}

// Blanks and tabs separate arguments. Quotes group and vanish, and "" inside a group gives one
// quote. Backslashes are literal unless a quote follows: 2n of them give n and the quote groups,
// while 2n+1 give n and a literal quote. Shell characters mean nothing, and an open group runs to
// the end.
TEST(SplitCommandLine, WindowsRuntimeRules) {
    using V = std::vector<std::string>;
    const struct {
        std::string Line;
        V Args;
    } cases[] = {
        {"", V{}},
        {"   ", V{}},
        {"prog", V{"prog"}},
        {"  prog  a   b\tc ", V{"prog", "a", "b", "c"}},
        {"\"C:\\Program Files\\x.exe\" a", V{"C:\\Program Files\\x.exe", "a"}},
        // The program name knows no escapes.
        {"C:\\dir\\\"x y\".exe z", V{"C:\\dir\\x y.exe", "z"}},
        {"p \"a b\" c", V{"p", "a b", "c"}},
        {"p a\"b c\"d", V{"p", "ab cd"}},
        {"p \"\"", V{"p", ""}},
        {"p \"a\"\"b\"", V{"p", "a\"b"}},
        {"p a\\\\b", V{"p", "a\\\\b"}},
        {"p a\\\"b", V{"p", "a\"b"}},
        {"p a\\\\\"b c\"", V{"p", "a\\b c"}},
        {"p a\\\\\\\"b", V{"p", "a\\\"b"}},
        {"p \"unterminated arg", V{"p", "unterminated arg"}},
        // What a resume name with a quote becomes: the quote closes the group.
        {"claude --resume \"say \"hi\"\"", V{"claude", "--resume", "say hi"}},
        {"p $(touch x); `id` 'q' | & > <", V{"p", "$(touch", "x);", "`id`", "'q'", "|", "&", ">", "<"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommandLine(c.Line), c.Args) << c.Line;
}

// The parent list is only read; the result is a new list.
TEST(ChildEnvironment, TheSessionsChangesApplyToACopyWithAFreshGuidPerStart) {
    const std::vector<std::string> parent = {
        "PATH=/usr/bin", "TERM=dumb", "CLAUDECODE=1", "CLAUDE_CODE_ENTRYPOINT=cli", "CLAUDE_CODE_SSE_PORT=1234",
        "CLAUDE_CODE_CHILD_SESSION=1", "WT_SESSION=old", "HOME=/home/u"};
    const std::vector<std::string> env = WithEnvChanges(parent, ChildEnvironmentChanges(false));
    EXPECT_EQ(EnvValueIn(env, "COLORTERM"), "truecolor");
    EXPECT_EQ(EnvValueIn(env, "FORCE_COLOR"), "3");
    EXPECT_EQ(EnvValueIn(env, "TERM"), "xterm-256color");
    EXPECT_EQ(EnvValueIn(env, "PATH"), "/usr/bin");
    EXPECT_EQ(EnvValueIn(env, "HOME"), "/home/u");
    for (const char* n : {"WT_SESSION", "CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "CLAUDE_CODE_SSE_PORT",
                          "CLAUDE_CODE_CHILD_SESSION"})
        EXPECT_EQ(EnvValueIn(env, n), std::nullopt) << n;
    // The count proves the TERM row was replaced rather than a second one appended.
    EXPECT_EQ(std::count(env.begin(), env.end(), "TERM=xterm-256color"), 1) << "replaced, not added twice";

    // Each call builds the changes anew, so two calls yield two independently made GUIDs.
    const auto guid = [&] { return EnvValueIn(WithEnvChanges(parent, ChildEnvironmentChanges(true)), "WT_SESSION"); };
    const std::optional<std::string> first = guid();
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    EXPECT_NE(guid(), first) << "a new GUID per session start";
}

// Names as the system compares them: Windows folds letter case, POSIX does not; a name is
// never matched by a longer one that starts with it.
TEST(ChildEnvironment, RowsOfANameAreReplacedAsTheSystemComparesNames) {
    using V = std::vector<std::string>;
    // Rows whose names differ only in case, a longer name sharing the prefix, and a row with no
    // '='.
    const V base = {"Path=/a", "PATH=/b", "PATHEXT=.x", "odd row"};
    const struct {
        TOsKind Os;
        std::vector<TEnvChange> Changes;
        V Expected;
    } cases[] = {
        {TOsKind::Posix, {{"PATH", "/c"}}, {"Path=/a", "PATHEXT=.x", "odd row", "PATH=/c"}},
        {TOsKind::Windows, {{"PATH", "/c"}}, {"PATHEXT=.x", "odd row", "PATH=/c"}},
        {TOsKind::Posix, {{"PATH", "", true}}, {"Path=/a", "PATHEXT=.x", "odd row"}},
        {TOsKind::Windows, {{"path", "", true}}, {"PATHEXT=.x", "odd row"}},
        // Later changes win: a removal after a set leaves nothing.
        {TOsKind::Posix, {{"NEW", "1"}, {"NEW", "", true}}, base},
    };
    // With Posix, PATH matches only "PATH=/b", which is dropped while the new value is appended.
    // With Windows, both Path rows go. The third field marks a removal.
    for (const auto& c : cases)
        EXPECT_EQ(WithEnvChanges(base, c.Changes, c.Os), c.Expected);
    // On Windows the first row matching without case is returned, here "Path=/a".
    EXPECT_EQ(EnvValueIn(base, "path", TOsKind::Windows), "/a");
    EXPECT_EQ(EnvValueIn(base, "path", TOsKind::Posix), std::nullopt);
    EXPECT_EQ(EnvValueIn({"EMPTY="}, "EMPTY"), "") << "set but empty is not unset";
}

TEST(OpenConsole, PathCommandLineAndResizeMessage) {
    EXPECT_EQ(OpenConsolePathIn("/data/tessarine", kNone), "");
    EXPECT_EQ(OpenConsolePathIn("/data/tessarine", kAll), "/data/tessarine/OpenConsole.exe");
    EXPECT_EQ(OpenConsolePath(), "") << "no private host on this platform";
    // The host path is quoted. Width, height and the signal handle (as uppercase hex) follow, then
    // "--" and the child's command as given.
    EXPECT_EQ(OpenConsoleHostCommandLine("C:\\a b\\OpenConsole.exe", 120, 30, 0x1A4, "claude.exe --x"),
              "\"C:\\a b\\OpenConsole.exe\" --headless --width 120 --height 30 --signal 0x1A4 -- claude.exe --x");
    // Columns and rows follow two leading bytes as little-endian 16-bit values: 300 is 0x012C,
    // giving 0x2C, 0x01.
    const auto m = OpenConsoleResizeMessage(300, 5);
    EXPECT_EQ(m, (std::array<uint8_t, 6>{8, 0, 0x2C, 0x01, 5, 0}));
    const struct {
        uint16_t C, R, EC, ER;
    } sizes[] = {{0, 0, 20, 5}, {10, 3, 20, 5}, {20, 5, 20, 5}, {65535, 4, 65535, 5}, {80, 24, 80, 24}};
    // The clamp raises columns to at least 20 and rows to at least 5 and leaves larger values
    // alone: 65535x4 becomes 65535x5.
    for (const auto& s : sizes) {
        const TConsoleSize z = ClampConsoleSize(s.C, s.R);
        EXPECT_EQ(z.Cols, s.EC);
        EXPECT_EQ(z.Rows, s.ER);
    }
}
