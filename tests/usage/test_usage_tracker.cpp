// The tracker over real log trees in temporary folders, and the monitor that runs it off the
// UI thread.
#include "u_usagemonitor.h"
#include "u_usagelabels.h"
#include "usage_fixture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>

namespace tsr {
namespace {

namespace fs = std::filesystem;
using test::AppendText;
using test::AssistantLine;
using test::At;
using test::PromptLine;
using test::ToolResultLine;

// Counts what the tracker opens and can make chosen files fail.
class TProbeFileSystem : public IUsageFileSystem {
public:
    // Passes the listing straight to the real file system, so the tracker sees the files actually
    // written under the temporary folder.
    std::vector<TUsageLogFile> ListLogFiles(const fs::path& AFolder) override {
        return RealUsageFileSystem()->ListLogFiles(AFolder);
    }
    std::unique_ptr<IUsageOpenFile> Open(const fs::path& APath) override {
        // Counts every open before the failure check, so an open that then throws is still
        // counted; the failure set is matched by exact path.
        ++Opened;
        if (Failing.count(APath))
            throw std::runtime_error("locked");
        return RealUsageFileSystem()->Open(APath);
    }
    int Opened = 0;
    std::set<fs::path> Failing;
};

class UsageTracker : public ::testing::Test {
protected:
    // The fixed zone keeps local time at UTC+1 for the whole test, so the expected block starts
    // and ends hold on any machine.
    UsageTracker() : FZone(test::kCentralEurope) {}

    // A tracker over this test's folder whose clock stands still where the test puts it.
    TUsageTracker& Tracker() {
        // Built on first use, so a test can still set FNow or the probe's failure set before its
        // first call; the Now lambda reads FNow on every call, so later changes also reach the
        // tracker.
        if (!FTracker) {
            TUsageTrackerOptions o;
            // The tracker looks only in this test's own projects folder, never in the user's real
            // ones.
            o.ProjectsFolders = [this] { return std::vector<fs::path>{Root()}; };
            o.FileSystem = FFiles;
            o.Now = [this] { return FNow; };
            FTracker = std::make_unique<TUsageTracker>(o);
        }
        return *FTracker;
    }
    fs::path Root() const { return FDir.Path() / "projects"; }
    // Each project is a folder directly under Root(), named like the encoded directory, such as
    // "-p" for "/p".
    fs::path Log(const std::string& AProject, const std::string& AName = "s1.jsonl") const {
        return Root() / AProject / AName;
    }
    // Appends rather than overwrites, so writing to an existing log adds lines; each line gets the
    // line feed the tracker waits for before reading it.
    void Write(const fs::path& AFile, const std::vector<std::string>& ALines) {
        std::string text;
        for (const auto& l : ALines)
            text += l + "\n";
        AppendText(AFile, text);
    }

    test::TFixedZone FZone;
    test::TTempDir FDir;
    std::shared_ptr<TProbeFileSystem> FFiles = std::make_shared<TProbeFileSystem>();
    // The logs are written now, so the clock must not be far behind the files' ages.
    TUsageTime FNow = std::chrono::time_point_cast<std::chrono::milliseconds>(TUsageClock::now());
    std::unique_ptr<TUsageTracker> FTracker;
};

// 09:10, 13:55 and 14:05 local (winter time, UTC+1) on one day.
constexpr const char* k0910 = "2025-03-10T08:10:00.000Z";
constexpr const char* k1355 = "2025-03-10T12:55:00.000Z";
// Exactly five hours after 09:00 local, the end of the block that the 09:10 entries open.
constexpr const char* k1400 = "2025-03-10T13:00:00.000Z";
constexpr const char* k1405 = "2025-03-10T13:05:00.000Z";

// 09:10 opens a block from 09:00 to 14:00 local. 13:55 still falls in it, but 14:05 is past its
// end, so a second block begins at the full hour 14:00 and runs to 19:00. At 14:30 local only the
// 14:05 prompt and its 3-token reply count; at 19:00:01 local that block is over.
TEST_F(UsageTracker, BlocksStartAtTheFullHourAndLastFiveHours) {
    Write(Log("-p"), {PromptLine(k0910), AssistantLine(k0910, "a", "r", 100, 0),
                      AssistantLine(k1355, "b", "r", 20, 0), PromptLine(k1405),
                      AssistantLine(k1405, "c", "r", 3, 0)});
    Tracker().Refresh();

    const TBlockStats second = Tracker().BlockStats(At("2025-03-10T13:30:00Z"));
    EXPECT_TRUE(second.Active);
    EXPECT_EQ(second.BlockStart, At("2025-03-10T14:00:00+01:00"));
    EXPECT_EQ(second.BlockEnd, At("2025-03-10T19:00:00+01:00"));
    EXPECT_EQ(second.Tokens, 3);
    // The second block holds one prompt and one reply, yet Messages is 1: the block counts
    // prompts.
    EXPECT_EQ(second.Messages, 1);
    EXPECT_FALSE(Tracker().BlockStats(At("2025-03-10T18:00:01Z")).Active);
}

// The reply at 14:00 local sits exactly on the first block's end and still belongs to it, so the
// block keeps 20 + 3 = 23 tokens. One second later no block is active and every field is at its
// default.
TEST_F(UsageTracker, AnEntryExactlyAtTheEndStaysAndTheBlockEndsASecondLater) {
    Write(Log("-p"), {PromptLine(k0910), AssistantLine(k1355, "b", "r", 20, 0),
                      AssistantLine(k1400, "c", "r", 3, 0)});
    Tracker().Refresh();

    const TBlockStats atEnd = Tracker().BlockStats(At(k1400));
    EXPECT_TRUE(atEnd.Active);
    EXPECT_EQ(atEnd.BlockStart, At("2025-03-10T09:00:00+01:00"));
    EXPECT_EQ(atEnd.Tokens, 23);
    EXPECT_EQ(atEnd.Messages, 1);
    EXPECT_EQ(Tracker().BlockStats(At("2025-03-10T13:00:01Z")), TBlockStats{});
}

// Project -a has no prompt of its own, yet its 100 tokens at 09:10 and -b's 5 at 13:55 share the
// 09:00 to 14:00 block: 105 tokens, with 1 message from -b's only prompt.
TEST_F(UsageTracker, EntriesOfAllProjectsCountInOneBlock) {
    Write(Log("-a"), {AssistantLine(k0910, "a", "r", 100, 0)});
    Write(Log("-b", "other.jsonl"), {PromptLine(k1355), AssistantLine(k1355, "b", "r", 5, 0)});
    Tracker().Refresh();
    const TBlockStats b = Tracker().BlockStats(At(k1355));
    EXPECT_EQ(b.Tokens, 105);
    EXPECT_EQ(b.Messages, 1);
}

// The second line ends in a carriage return and line feed and still counts; the third line's first
// 20 characters stay unread until a line feed follows them.
TEST_F(UsageTracker, ReadsAnUnfinishedLastLineOnceItsLineFeedArrives) {
    const std::string third = PromptLine(k1355);
    AppendText(Log("-p"), PromptLine(k0910) + "\n" + AssistantLine(k0910, "a", "r", 7, 0) + "\r\n" +
                              third.substr(0, 20));
    Tracker().Refresh();
    EXPECT_EQ(Tracker().EntriesOf(Log("-p")).size(), 2u);

    AppendText(Log("-p"), third.substr(20)); // still no line feed
    Tracker().Refresh();
    EXPECT_EQ(Tracker().EntriesOf(Log("-p")).size(), 2u);

    // Only now is the third line whole; it joins as a prompt, and the block, holding prompts at
    // 09:10 and 13:55, counts 2 messages.
    AppendText(Log("-p"), "\n");
    Tracker().Refresh();
    const auto entries = Tracker().EntriesOf(Log("-p"));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[2].IsPrompt);
    EXPECT_EQ(Tracker().BlockStats(At(k1355)).Messages, 2);
}

// A tool result is not a prompt, and a reply without a usage object is not an entry. Only the
// prompt and the 4-token reply are kept, giving 2 entries, 1 message and 4 tokens.
TEST_F(UsageTracker, ToolResultsAndRepliesWithoutUsageAddNothing) {
    Write(Log("-p"),
          {PromptLine(k0910), ToolResultLine(k0910, std::string(100000, 'x')),
           R"({"type":"assistant","timestamp":"2025-03-10T08:11:00Z","message":{"id":"x"}})",
           AssistantLine(k0910, "a", "r", 4, 0)});
    Tracker().Refresh();
    const TBlockStats b = Tracker().BlockStats(At(k0910));
    EXPECT_EQ(b.Messages, 1);
    EXPECT_EQ(b.Tokens, 4);
    EXPECT_EQ(Tracker().EntriesOf(Log("-p")).size(), 2u);
}

// Two replies of max/2 + 1 each exceed the int64 maximum, so both sums hold at the maximum instead
// of wrapping. The session counts the prompt and all three replies as 4 messages, where the block
// counts only the prompt.
TEST_F(UsageTracker, BlockAndSessionSumsStopAtTheLargestCount) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // Each reply alone fits; together they pass the largest count, in the block and the session.
    Write(Log("-w"), {PromptLine(k0910), AssistantLine(k0910, "a", "r", max / 2 + 1, 0),
                      AssistantLine(k0910, "b", "r", max / 2 + 1, 0),
                      AssistantLine(k0910, "c", "r", -7, 3)});
    Tracker().Refresh();
    const TBlockStats b = Tracker().BlockStats(At(k0910));
    EXPECT_EQ(b.Tokens, max);
    EXPECT_EQ(b.Messages, 1);
    const TSessionStats s = Tracker().SessionStats("/w", At(k0910));
    EXPECT_EQ(s.Tokens, max);
    EXPECT_EQ(s.Messages, 4);
}

// Neither the string token count nor the non-JSON line stops the read: the replies of 1, 10 and
// 100 tokens before, between and after them add up to 111, and exactly one line is reported
// broken.
TEST_F(UsageTracker, ALineOfTheWrongShapeCostsOnlyItself) {
    Write(
        Log("-p"),
        {AssistantLine(k0910, "a", "r", 1, 0),
         R"({"type":"assistant","timestamp":"2025-03-10T08:11:00Z","message":{"usage":{"input_tokens":"lots"}}})",
         AssistantLine(k0910, "b", "r", 10, 0), "not json at all \"user\"",
         AssistantLine(k0910, "c", "r", 100, 0)});
    Tracker().Refresh();
    EXPECT_EQ(Tracker().LastRefreshStats().LinesBroken, 1);
    EXPECT_EQ(Tracker().BlockStats(At(k0910)).Tokens, 111);
    // Nothing is read twice.
    Tracker().Refresh();
    EXPECT_EQ(Tracker().BlockStats(At(k0910)).Tokens, 111);
}

// The first refresh opens each file once. An unchanged file is not opened again and no bytes are
// read. After one file grows, only that file is opened and only the appended bytes are read,
// adding 4 to 1 + 2 for 7.
TEST_F(UsageTracker, OnlyNewBytesAreReadAndUnchangedFilesAreNotOpened) {
    Write(Log("-a"), {AssistantLine(k0910, "a", "r", 1, 0)});
    Write(Log("-b"), {AssistantLine(k0910, "b", "r", 2, 0)});
    Tracker().Refresh();
    EXPECT_EQ(FFiles->Opened, 2);

    Tracker().Refresh();
    EXPECT_EQ(FFiles->Opened, 2);
    EXPECT_EQ(Tracker().LastRefreshStats().BytesRead, 0);

    const std::string grown = AssistantLine(k0910, "c", "r", 4, 0) + "\n";
    AppendText(Log("-b"), grown);
    Tracker().Refresh();
    EXPECT_EQ(FFiles->Opened, 3);
    EXPECT_EQ(Tracker().LastRefreshStats().BytesRead, static_cast<std::int64_t>(grown.size()));
    EXPECT_EQ(Tracker().BlockStats(At(k0910)).Tokens, 7);
}

// The new file is shorter than what was read before, so it is read again from its start. The two
// earlier entries stay, giving 3 entries and 1 + 2 + 40 = 43 tokens.
TEST_F(UsageTracker, AShrunkFileIsReadAnewAndKeepsWhatItGave) {
    Write(Log("-p"), {AssistantLine(k0910, "a", "r", 1, 0), AssistantLine(k0910, "b", "r", 2, 0)});
    Tracker().Refresh();
    fs::remove(Log("-p"));
    Write(Log("-p"), {AssistantLine(k0910, "c", "r", 40, 0)});
    Tracker().Refresh();
    EXPECT_EQ(Tracker().EntriesOf(Log("-p")).size(), 3u);
    EXPECT_EQ(Tracker().BlockStats(At(k0910)).Tokens, 43);
}

// Opening -a throws, yet the refresh still reads -b and counts one failed file. The next refresh,
// with nothing failing, picks up -a's token for a total of 3.
TEST_F(UsageTracker, AFailingFileIsSkippedAndTriedAgain) {
    Write(Log("-a"), {AssistantLine(k0910, "a", "r", 1, 0)});
    Write(Log("-b"), {AssistantLine(k0910, "b", "r", 2, 0)});
    FFiles->Failing.insert(Log("-a"));
    Tracker().Refresh();
    EXPECT_EQ(Tracker().LastRefreshStats().FilesFailed, 1);
    EXPECT_EQ(Tracker().BlockStats(At(k0910)).Tokens, 2);

    FFiles->Failing.clear();
    Tracker().Refresh();
    EXPECT_EQ(Tracker().BlockStats(At(k0910)).Tokens, 3);
}

// With the write time set seven hours back, the next refresh treats the file as not recent and
// does not open it. The 50-token line appended earlier stays unread, while the 5 tokens read
// before remain.
TEST_F(UsageTracker, OldFilesAreNotOpenedButTheirEntriesStay) {
    Write(Log("-old"), {AssistantLine(k0910, "a", "r", 5, 0)});
    Tracker().Refresh();
    EXPECT_EQ(Tracker().BlockStats(At(k0910)).Tokens, 5);

    AppendText(Log("-old"), AssistantLine(k0910, "b", "r", 50, 0) + "\n");
    fs::last_write_time(Log("-old"), fs::file_time_type::clock::now() - std::chrono::hours(7));
    const int before = FFiles->Opened;
    Tracker().Refresh();
    EXPECT_EQ(FFiles->Opened, before);
    EXPECT_EQ(Tracker().LastRefreshStats().FilesRecent, 0);
    EXPECT_EQ(Tracker().BlockStats(At(k0910)).Tokens, 5);
}

// Only .jsonl files directly inside a project folder count: the nested log, the .txt file and the
// log at the root are all ignored, leaving 1 token.
TEST_F(UsageTracker, LooksOnlyOneLevelDeepAndOnlyAtLogFiles) {
    Write(Log("-p"), {AssistantLine(k0910, "a", "r", 1, 0)});
    Write(Root() / "-p" / "nested" / "x.jsonl", {AssistantLine(k0910, "b", "r", 10, 0)});
    Write(Root() / "-p" / "notes.txt", {AssistantLine(k0910, "c", "r", 100, 0)});
    Write(Root() / "top.jsonl", {AssistantLine(k0910, "d", "r", 1000, 0)});
    Tracker().Refresh();
    EXPECT_EQ(Tracker().BlockStats(At(k0910)).Tokens, 1);
}

// Copies sharing message id and request id are one reply that keeps its largest copy. Their totals
// are 10+1+1000+5000 = 6011, 6260 and 6100, so 6260 counts. msg_1 under req_2 adds 2, and the two
// msg_3 copies add 7 once.
TEST_F(UsageTracker, EachReplyCountsOnceWithItsLargestCopy) {
    // A streamed reply written once per content block, the early copies with partial output.
    Write(Log("-p", "a.jsonl"),
          {AssistantLine(k0910, "msg_1", "req_1", 10, 1, 1000, 5000),
           AssistantLine(k0910, "msg_1", "req_1", 10, 250, 1000, 5000),
           AssistantLine(k0910, "msg_1", "req_1", 10, 90, 1000, 5000),
           // same message id from another request is another reply
           AssistantLine(k0910, "msg_1", "req_2", 1, 1),
           // no request id: the message id alone
           AssistantLine(k0910, "msg_3", "", 7, 0), AssistantLine(k0910, "msg_3", "", 7, 0)});
    Tracker().Refresh();
    EXPECT_EQ(Tracker().BlockStats(At(k0910)).Tokens, 6260 + 2 + 7);
    // The project has no prompts, so its three replies are its 3 session messages.
    EXPECT_EQ(Tracker().SessionStats("/p", At(k0910)).Messages, 3);

    // A larger copy in another file (a resumed conversation) takes over, in its own project.
    Write(Log("-q", "b.jsonl"), {AssistantLine(k0910, "msg_1", "req_1", 10, 400, 1000, 5000)});
    Tracker().Refresh();
    // The 400-output copy totals 10+400+1000+5000 = 6410 and replaces the 6260 one. The reply
    // moves to -q, leaving /p with 2 + 7 = 9 tokens over 2 replies.
    EXPECT_EQ(Tracker().BlockStats(At(k0910)).Tokens, 6410 + 2 + 7);
    EXPECT_EQ(Tracker().SessionStats("/p", At(k0910)), (TSessionStats{9, 2}));
    EXPECT_EQ(Tracker().SessionStats("/q", At(k0910)), (TSessionStats{6410, 1}));
}

// "/home/u/my.proj" maps to folder "-home-u-my-proj", with both "/" and "." becoming "-", and both
// of its logs count. Since 09:10 that gives 100 + 20 tokens and 2 prompts plus 2 replies. Since
// 13:55 only that prompt and the 20-token reply remain, so entries at the start time are included.
// A trailing slash changes nothing, since 14:05 nothing is left, and the other project never
// counts.
TEST_F(UsageTracker, SessionStatsCountEveryConversationOfTheDirectorySince) {
    Write(Log("-home-u-my-proj", "s1.jsonl"),
          {PromptLine(k0910), AssistantLine(k0910, "a", "r", 100, 0), PromptLine(k1355)});
    Write(Log("-home-u-my-proj", "s2.jsonl"), {AssistantLine(k1355, "b", "r", 20, 0)});
    Write(Log("-home-u-other"), {AssistantLine(k1355, "c", "r", 3, 0)});
    Tracker().Refresh();
    EXPECT_EQ(Tracker().SessionStats("/home/u/my.proj", At(k0910)), (TSessionStats{120, 4}));
    EXPECT_EQ(Tracker().SessionStats("/home/u/my.proj/", At(k1355)), (TSessionStats{20, 2}));
    EXPECT_EQ(Tracker().SessionStats("/home/u/my.proj", At(k1405)), (TSessionStats{}));
    EXPECT_EQ(Tracker().SessionStats("/home/u/nothing", At(k0910)), (TSessionStats{}));
}

// Transcript stats count only the named file: s1 has its prompt and 100-token reply, s2 its
// 20-token reply, and s1 has nothing from 13:55 on.
TEST_F(UsageTracker, ATranscriptCountsOnlyItselfAndIsFoundByAnyNameOfItsFolder) {
    Write(Log("-home-u-my-proj", "s1.jsonl"), {PromptLine(k0910), AssistantLine(k0910, "a", "r", 100, 0)});
    Write(Log("-home-u-my-proj", "s2.jsonl"), {AssistantLine(k1355, "b", "r", 20, 0)});
    Tracker().Refresh();
    const auto snap = Tracker().Snapshot();
    EXPECT_EQ(snap->TranscriptStats(Log("-home-u-my-proj", "s1.jsonl"), At(k0910)), (TSessionStats{100, 2}));
    EXPECT_EQ(snap->TranscriptStats(Log("-home-u-my-proj", "s2.jsonl"), At(k0910)), (TSessionStats{20, 1}));
    EXPECT_EQ(snap->TranscriptStats(Log("-home-u-my-proj", "s1.jsonl"), At(k1355)), (TSessionStats{}));
    // Claude Code names the file under its own spelling of the projects folder.
    EXPECT_EQ(snap->TranscriptStats("/elsewhere/.claude/projects/-home-u-my-proj/s2.jsonl", At(k0910)).Tokens, 20);
    // A file the tracker never read gives empty stats, not its folder's.
    EXPECT_EQ(snap->TranscriptStats(Log("-home-u-my-proj", "s3.jsonl"), At(k0910)), (TSessionStats{}));
    // A tab Claude Code never spoke in counts its folder, as before.
    EXPECT_EQ(TabSessionStats(*snap, "/home/u/my.proj", {}, At(k0910)), (TSessionStats{120, 3}));
    // Given a transcript, the tab counts that file alone, 20 tokens and 1 reply, instead of the
    // folder's 120 tokens over one prompt and two replies.
    EXPECT_EQ(TabSessionStats(*snap, "/home/u/my.proj", Log("-home-u-my-proj", "s2.jsonl"), At(k0910)),
              (TSessionStats{20, 1}));
}

// The log folder is encoded from the real directory's canonical path. Asking through the link
// still finds its 9 tokens, so the link is resolved before the name is encoded.
TEST_F(UsageTracker, ASessionOpenedThroughALinkFindsItsFolder) {
    const fs::path real = FDir.Path() / "real";
    fs::create_directories(real);
    fs::create_directory_symlink(real, FDir.Path() / "link");
    Write(Log(EncodeProjectDir(fs::canonical(real).string())),
          {AssistantLine(k0910, "a", "r", 9, 0)});
    Tracker().Refresh();
    EXPECT_EQ(Tracker().SessionStats((FDir.Path() / "link").string(), At(k0910)).Tokens, 9);
}

// The candidates are the profile's .claude/projects and HOME's .config/claude/projects, plus the
// config directory's projects folder only when it exists. Each folder appears once, even when
// reached under two names.
TEST(UsageFolders, EveryExistingProjectsFolderOnce) {
    test::TTempDir dir;
    const fs::path profile = dir / "profile";
    const fs::path home = dir / "home";
    const fs::path config = dir / "config";
    fs::create_directories(profile / ".claude" / "projects");
    fs::create_directories(home / ".config" / "claude" / "projects");
    fs::create_directories(config);
    test::TScopedEnv p("USERPROFILE", profile.c_str());
    test::TScopedEnv h("HOME", home.c_str());
    {
        test::TScopedEnv c("CLAUDE_CONFIG_DIR", config.c_str()); // without a projects folder
        EXPECT_EQ(ClaudeProjectsFolders(),
                  (std::vector<fs::path>{profile / ".claude" / "projects",
                                         home / ".config" / "claude" / "projects"}));
    }
    {
        // The same folder by a second name would count everything twice.
        test::TScopedEnv c("CLAUDE_CONFIG_DIR", (profile / ".claude").c_str());
        EXPECT_EQ(ClaudeProjectsFolders().size(), 2u);
    }
    {
        // With USERPROFILE unset, only the HOME candidate remains.
        test::TScopedEnv noProfile("USERPROFILE", nullptr);
        EXPECT_EQ(ClaudeProjectsFolders(),
                  (std::vector<fs::path>{home / ".config" / "claude" / "projects"}));
    }
    // Once HOME has its own .claude/projects, it comes first in the list.
    fs::create_directories(home / ".claude" / "projects");
    {
        test::TScopedEnv noProfile("USERPROFILE", nullptr);
        EXPECT_EQ(ClaudeProjectsFolders().front(), home / ".claude" / "projects");
    }
}

// A tracker built without options reads under USERPROFILE and uses the real clock, so a reply
// stamped now counts in the current block.
TEST(UsageFolders, TheDefaultTrackerReadsTheProfilesLogs) {
    test::TTempDir dir;
    test::TScopedEnv p("USERPROFILE", dir.Path().c_str());
    const std::string now = FormatIso8601Local(
        std::chrono::time_point_cast<std::chrono::milliseconds>(TUsageClock::now()));
    AppendText(dir / ".claude/projects/-w/s.jsonl", AssistantLine(now, "a", "r", 42, 0) + "\n");
    TUsageTracker tracker;
    tracker.Refresh();
    EXPECT_EQ(tracker.BlockStats().Tokens, 42);
}

// Holds every refresh inside the file listing until the test lets it go.
class TGateFileSystem : public IUsageFileSystem {
public:
    // Each listing bumps Entered and wakes WaitEntered, then blocks until Release, so the test
    // knows a refresh is inside and holds it there.
    std::vector<TUsageLogFile> ListLogFiles(const fs::path& AFolder) override {
        std::unique_lock<std::mutex> g(FLock);
        ++Entered;
        FChanged.notify_all();
        FChanged.wait(g, [this] { return FReleased; });
        return RealUsageFileSystem()->ListLogFiles(AFolder);
    }
    std::unique_ptr<IUsageOpenFile> Open(const fs::path& APath) override {
        return RealUsageFileSystem()->Open(APath);
    }
    // Opens the gate for the current listing and every later one, since FReleased is never reset.
    void Release() {
        std::lock_guard<std::mutex> g(FLock);
        FReleased = true;
        FChanged.notify_all();
    }
    // Returns false if fewer than ACount listings have begun within ten seconds, letting ASSERT
    // end the test instead of hanging.
    bool WaitEntered(int ACount) {
        std::unique_lock<std::mutex> g(FLock);
        return FChanged.wait_for(g, std::chrono::seconds(10), [&] { return Entered >= ACount; });
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FReleased = false;
    int Entered = 0;
};

TEST(UsageMonitor, OneRefreshAtATimeAndTheUiGetsASnapshot) {
    test::TTempDir dir;
    const std::string now = FormatIso8601Local(
        std::chrono::time_point_cast<std::chrono::milliseconds>(TUsageClock::now()));
    AppendText(dir / "projects/-w/s.jsonl",
               PromptLine(now) + "\n" + AssistantLine(now, "a", "r", 1200, 0) + "\n");
    auto gate = std::make_shared<TGateFileSystem>();
    TUsageTrackerOptions o;
    o.ProjectsFolders = [&] { return std::vector<fs::path>{dir / "projects"}; };
    o.FileSystem = gate;

    TManualUiQueue queue;
    TUsageMonitor monitor(queue, o);
    int updates = 0;
    std::shared_ptr<const TUsageSnapshot> seen;
    monitor.OnUpdated = [&](std::shared_ptr<const TUsageSnapshot> ASnap) {
        ++updates;
        seen = ASnap;
    };
    // Before the first tick the monitor hands out an empty snapshot rather than none.
    EXPECT_EQ(monitor.Snapshot()->BlockStats(), TBlockStats{});

    // Tick returns true when it starts a refresh; this one now waits in the gate.
    EXPECT_TRUE(monitor.Tick());
    ASSERT_TRUE(gate->WaitEntered(1));
    EXPECT_TRUE(monitor.Refreshing());
    EXPECT_FALSE(monitor.Tick()); // a tick finding a refresh running starts nothing
    gate->Release();
    // The update reaches OnUpdated only as the UI queue is pumped; PumpUntil gives up after its
    // 10000 limit, so a lost update fails here.
    ASSERT_TRUE(queue.PumpUntil([&] { return updates == 1; }, 10000));
    EXPECT_FALSE(monitor.Refreshing());
    EXPECT_EQ(seen->BlockStats().Tokens, 1200);
    // TUsageTime{} as the start counts every entry: the prompt and the 1200-token reply.
    EXPECT_EQ(seen->SessionStats("/w", TUsageTime{}), (TSessionStats{1200, 2}));

    // The snapshot the UI holds stays as it was while the next refresh adds to the tracker.
    AppendText(dir / "projects/-w/s.jsonl", AssistantLine(now, "b", "r", 5, 0) + "\n");
    // The gate is already open, so this refresh runs straight through; its snapshot adds 5 tokens
    // to 1200 and becomes the monitor's current one.
    EXPECT_TRUE(monitor.Tick());
    ASSERT_TRUE(queue.PumpUntil([&] { return updates == 2; }, 10000));
    EXPECT_EQ(seen->BlockStats().Tokens, 1205);
    EXPECT_EQ(monitor.Snapshot(), seen);
}

// The monitor is destroyed after its refresh is released but before the queue is pumped, and
// pumping afterwards must not reach the handler.
TEST(UsageMonitor, GoingAwayDuringARefreshDropsItsResult) {
    test::TTempDir dir;
    auto gate = std::make_shared<TGateFileSystem>();
    TUsageTrackerOptions o;
    o.ProjectsFolders = [&] { return std::vector<fs::path>{dir.Path()}; };
    o.FileSystem = gate;
    TManualUiQueue queue;
    bool delivered = false;
    {
        TUsageMonitor monitor(queue, o);
        monitor.OnUpdated = [&](auto) { delivered = true; };
        monitor.Tick();
        ASSERT_TRUE(gate->WaitEntered(1));
        gate->Release();
    }
    queue.Pump();
    EXPECT_FALSE(delivered);
}

} // namespace
} // namespace tsr
