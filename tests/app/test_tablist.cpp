// The windows' tab lists on disk: which list a window takes, which lists a restoring start
// takes over, what survives a window that ends without closing, and the old single list.
// Each TTabListStore stands for one window; dropping it is what a crash does to its lock.
#include "u_instancerequest.h"
#include "u_ini.h"
#include "u_tablist.h"
#include "u_testenv.h"

#include <gtest/gtest.h>
#include <memory>

using namespace tsr;
namespace fs = std::filesystem;

namespace {

struct TTabFolder {
    test::TTempDir Dir;
    fs::path Settings = Dir / "settings.ini";
    std::vector<TSavedTab> List(int ANumber) const { return LoadTabList(Settings, ANumber).value_or(std::vector<TSavedTab>{{"unreadable", "", ""}}); }
    std::unique_ptr<TTabListStore> Window() const { return std::make_unique<TTabListStore>(Settings); }
};

const TSavedTab kA{"/p/a", "Alpha", "aaaa-1111"};
const TSavedTab kB{"/p/b", "Beta", ""};
const TSavedTab kC{"/p/c", "Gamma", "cccc-3333"};

} // namespace

TEST(TabList, EveryChangeIsOnDiskAndAWindowThatDiesLosesNothing) {
    TTabFolder f;
    auto first = f.Window();
    ASSERT_TRUE(first->Save({kA}));
    EXPECT_EQ(first->Number(), 1);
    EXPECT_EQ(f.List(1), std::vector<TSavedTab>{kA});
    ASSERT_TRUE(first->Save({kA, kB}));
    EXPECT_EQ(f.List(1), (std::vector<TSavedTab>{kA, kB})) << "a tab opened since is there at once";

    // A second window (--new-window) has a list of its own and leaves the first one's alone.
    auto second = f.Window();
    ASSERT_TRUE(second->Save({kC}));
    EXPECT_EQ(second->Number(), 2);
    EXPECT_EQ(f.List(1), (std::vector<TSavedTab>{kA, kB}));

    // A start while both are open takes over nothing: their lists are theirs.
    auto third = f.Window();
    EXPECT_TRUE(third->TakeOver().empty());
    third.reset();

    // Both end without closing (killed); the next start brings back every tab of both, and
    // the lists it took over go once its own holds their tabs.
    first.reset();
    second.reset();
    auto next = f.Window();
    const std::vector<TSavedTab> back = next->TakeOver();
    EXPECT_EQ(back, (std::vector<TSavedTab>{kA, kB, kC}));
    EXPECT_EQ(f.List(1), (std::vector<TSavedTab>{kA, kB})) << "kept until the new list is written";
    ASSERT_TRUE(next->Save(back));
    int holding = 0;
    for (int n = 1; n <= 3; ++n)
        holding += f.List(n) == back;
    EXPECT_EQ(holding, 1) << "the tabs are in exactly one list";
    next.reset();
    EXPECT_EQ(f.Window()->TakeOver(), back) << "and that one comes back after the next crash";
}

TEST(TabList, AStartThatDoesNotRestoreKeepsTheWaitingLists) {
    TTabFolder f;
    f.Window()->Save({kA}); // a window that is gone now
    // Started with folders: its tabs go to an empty list, the waiting one stays for later.
    auto withFolders = f.Window();
    ASSERT_TRUE(withFolders->Claim(true));
    EXPECT_NE(withFolders->Number(), 1);
    withFolders->Save({kB});
    EXPECT_EQ(f.List(1), std::vector<TSavedTab>{kA});
    withFolders.reset();

    // With restoring turned off nothing waits: the lowest list is taken and given up.
    auto noRestore = f.Window();
    ASSERT_TRUE(noRestore->Claim(false));
    EXPECT_EQ(noRestore->Number(), 1);
}

TEST(TabList, TheOldSingleListInSettingsIsReadAsTheFirst) {
    TTabFolder f;
    test::WriteAll(f.Settings, "[Session]\nLastWorkDir=/p\n\n[Tabs]\nCount=3\nDir1=/p/a\nTitle1=Alpha\nSessionId1= aaaa-1111 \n"
                               "Dir2=\nTitle2=no folder\nDir3=/p/b\nTitle3=Beta\n");
    EXPECT_EQ(f.List(1), (std::vector<TSavedTab>{kA, kB})) << "a tab without folder is skipped, the id trimmed";
    auto w = f.Window();
    EXPECT_EQ(w->TakeOver(), (std::vector<TSavedTab>{kA, kB}));
    ASSERT_TRUE(w->Save({kA, kB}));
    w.reset();
    // Taken over once, it does not come back a second time beside the new list.
    EXPECT_EQ(f.Window()->TakeOver(), (std::vector<TSavedTab>{kA, kB}));
    EXPECT_NE(test::ReadAll(f.Settings).find("LastWorkDir=/p"), std::string::npos) << "settings.ini is left as it was";
}

TEST(TabList, WhatCannotBeWrittenAsALineIsLeftOut) {
    TTabFolder f;
    auto w = f.Window();
    ASSERT_TRUE(w->Save({{"/p/x\nDir2=/etc", "T", "id"}, {"/p/y", "two\nlines", "../../evil"}, kA}));
    EXPECT_EQ(f.List(w->Number()), (std::vector<TSavedTab>{{"/p/y", "", ""}, kA}));
}

TEST(TabList, OnlyATabTalkedInResumes) {
    const struct {
        const char* Reported;
        bool Transcript;
        const char* Restored;
        const char* Saved;
    } cases[] = {
        {"", false, "", ""},                 // Claude never spoke
        {"new-id", false, "", ""},           // it named a session but nothing was said in it
        {"new-id", true, "", "new-id"},      // talked in
        {"new-id", false, "old-id", "old-id"}, // restored, not talked in since: the old one still
        {"new-id", true, "old-id", "new-id"},  // after /clear: the one talked in last
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResumableSessionId(c.Reported, c.Transcript, c.Restored), c.Saved) << c.Reported << " " << c.Restored;
}

TEST(InstanceRequest, FoldersThatDoNotExistAreRefusedNotReplaced) {
    const auto isFolder = [](const std::string& ADir) { return ADir.rfind("/p/", 0) == 0; };
    const TSessionFolders r = SplitSessionFolders({{"/p/a", "A"}, {"/gone", "B"}, {"", "C"}, {"/p/b", ""}}, isFolder);
    EXPECT_EQ(r.Open, (std::vector<std::pair<std::string, std::string>>{{"/p/a", "A"}, {"/p/b", ""}}));
    EXPECT_EQ(r.Missing, (std::vector<std::string>{"/gone", ""}));
    EXPECT_NE(MissingFoldersText(r.Missing).find("/gone"), std::string::npos);
    // A flood is named in part and counted.
    std::vector<std::pair<std::string, std::string>> many(20, {"/p/x", ""});
    const std::string q = ManySessionsQuestion(many);
    EXPECT_NE(q.find("open 20 sessions"), std::string::npos) << q;
    EXPECT_NE(q.find("and 12 more"), std::string::npos) << q;
}
