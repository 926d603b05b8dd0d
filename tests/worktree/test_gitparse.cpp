// What git prints, read into values, and the paths worktrees go to.
#include "u_gitparse.h"
#include "u_worktree.h"

#include <gtest/gtest.h>

using namespace tsr;
using namespace std::string_literals;

// The text uses the NUL-separated shape of porcelain v2 status. The '1', '2' and 'u' entries give
// Changed 3, and the two '?' entries give Untracked 2. The rename's old path is a separate field
// that must not count as an entry. A file whose name starts with "2 " is still untracked because
// its record begins with '?'.
TEST(GitParse, StatusCountsChangedAndUntrackedAndSkipsRenameOrigins) {
    // The s suffix makes a std::string that keeps the embedded NULs; a plain literal would end at
    // the first one.
    const std::string text = "# branch.oid 1234\0# branch.head feat/x\0"
                             "1 .M N... 100644 100644 100644 a a a.txt\0"
                             "2 R. N... 100644 100644 100644 a a R100 new name.txt\0old name.txt\0"
                             "u UU N... 1 2 3 4 a b c conflict.txt\0"
                             "? new file.txt\0? 2 looks like a status.txt\0"s;
    const TTreeStatus s = ParseStatus(text);
    EXPECT_EQ(s.Branch, "feat/x");
    EXPECT_EQ(s.Changed, 3);
    EXPECT_EQ(s.Untracked, 2);
    EXPECT_TRUE(s.Dirty());
    // A detached head reads as an empty branch. A status with only a header line counts nothing
    // and is not dirty.
    EXPECT_EQ(ParseStatus("# branch.head (detached)\0"s).Branch, "");
    EXPECT_FALSE(ParseStatus("# branch.head main\0"s).Dirty());
}

TEST(GitParse, NameStatusKeepsEveryNameAndFoldsRenamesAndCopies) {
    // Each record is a status field and then its paths; R and C carry a score and two paths, old
    // then new. Expected: a rename keeps only the new name as 'R', a copy becomes 'A' on the copy,
    // and type change 'T' becomes 'M'. Spaces and non-ASCII names survive.
    const std::string text = "M\0a.txt\0A\0dir/ü b.txt\0D\0gone.txt\0R087\0old.txt\0new.txt\0C100\0src.txt\0copy.txt\0T\0link\0"s;
    const std::vector<TChangedFile> want = {
        {'M', "a.txt"}, {'A', "dir/ü b.txt"}, {'D', "gone.txt"}, {'R', "new.txt"}, {'A', "copy.txt"}, {'M', "link"}};
    EXPECT_EQ(ParseNameStatus(text), want);
}

TEST(GitParse, WorktreeListMainFirstWithBranchesDetachedAndPrunable) {
    // Records end with an empty field, that is a double NUL. The expected values show
    // "refs/heads/" stripped from branches, an empty branch for detached, and Prunable set by a
    // prunable line with its reason.
    const std::string text = "worktree /r/my repo\0HEAD 1\0branch refs/heads/main\0\0"
                             "worktree /r/my repo.worktrees/feat/x\0HEAD 2\0branch refs/heads/feat/x\0\0"
                             "worktree /r/det\0HEAD 3\0detached\0\0"
                             "worktree /r/gone\0HEAD 4\0branch refs/heads/g\0prunable gitdir file points to non-existent location\0\0"s;
    const std::vector<TWorktreeEntry> list = ParseWorktreeList(text);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].Folder, "/r/my repo");
    EXPECT_EQ(list[0].Branch, "main");
    EXPECT_EQ(list[1].Branch, "feat/x");
    EXPECT_EQ(list[2].Branch, "");
    EXPECT_FALSE(list[2].Prunable);
    EXPECT_TRUE(list[3].Prunable);
}

// With no figures the label is the bare branch. Then 2 ahead gives ↑2 and 1 behind gives ↓1, and ●
// shows changed plus untracked, 1 + 2 = 3. Missing replaces all figures.
TEST(GitParse, StateLabelShowsOnlyFiguresThatAreNotZero) {
    TBranchState s;
    s.Worktree = true;
    s.Branch = "feat";
    s.Base = "main";
    EXPECT_EQ(BranchStateLabel(s), "feat");
    s.Ahead = 2;
    s.Behind = 1;
    s.Tree.Changed = 1;
    s.Tree.Untracked = 2;
    EXPECT_EQ(BranchStateLabel(s), "feat \u21912 \u21931 \u25CF 3 changed");
    const std::string tip = BranchStateTooltip("/r/x", s);
    EXPECT_NE(tip.find("from main: 2 commits ahead, 1 behind"), std::string::npos) << tip;
    EXPECT_NE(tip.find("3 files with uncommitted changes"), std::string::npos) << tip;
    s.Missing = true;
    EXPECT_EQ(BranchStateLabel(s), "feat (worktree removed)");
}

// An empty pattern gives the same folder as "<repo>.worktrees/<branch>", and a trailing slash on
// the repository is dropped. An absolute pattern is used as is. A relative one without <repo>
// resolves in the repository's parent, so /src/app becomes /src/trees/s-1.
TEST(WorktreeFolder, PatternPlacesBesideTheRepositoryAndIsReadBack) {
    struct {
        const char* Repo;
        const char* Branch;
        const char* Pattern;
        const char* Folder;
    } rows[] = {
        {"/src/my app", "feat/x", "", "/src/my app.worktrees/feat/x"},
        {"/src/app/", "s-1", "<repo>.worktrees/<branch>", "/src/app.worktrees/s-1"},
        {"/src/app", "s-1", "/wt/<branch>", "/wt/s-1"},
        {"/src/app", "s-1", "trees/<branch>", "/src/trees/s-1"},
        {"/src/äpp", "s-1", "<repo>-<branch>", "/src/äpp-s-1"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(WorktreeFolder(r.Repo, r.Branch, r.Pattern), std::filesystem::path(r.Folder)) << r.Pattern;
        const auto owner = WorktreeFolderOwner(r.Folder, r.Pattern);
        // Only patterns that start with the repository can be read back from a path.
        if (std::string(r.Pattern).rfind("<repo>", 0) == 0 || std::string(r.Pattern).empty()) {
            ASSERT_TRUE(owner) << r.Folder;
            std::string repo = r.Repo;
            // The second row's repository ends in '/', while the owner read back from the folder
            // has no trailing slash.
            if (repo.back() == '/')
                repo.pop_back();
            EXPECT_EQ(owner->Repo, std::filesystem::path(repo));
            EXPECT_EQ(owner->Branch, r.Branch);
        } else {
            EXPECT_FALSE(owner) << r.Folder;
        }
    }
    // A path not shaped like "<repo>.worktrees/<branch>" yields no owner under the default
    // pattern.
    EXPECT_FALSE(WorktreeFolderOwner("/src/app/sub", ""));
}

TEST(WorktreeFolder, BranchNamesThatCouldBeReadAsOptionsOrPathsAreRefused) {
    // The refused names cover empty, a leading dash, a space, "..", ':', a leading or trailing
    // slash, a trailing dot, and the revision syntax ~, ^ and @{.
    for (const char* bad : {"", "-f", "--force", "a b", "a..b", "x:y", "/abs", "end/", "end.", "a~1", "a^", "@{x"})
        EXPECT_FALSE(LooksLikeBranchName(bad)) << bad;
    for (const char* good : {"feat", "feat/x-1", "ü-branch", "session-2"})
        EXPECT_TRUE(LooksLikeBranchName(good)) << good;
}

// In these rows a "fatal:" line wins over the progress line before it, and a plain hook message is
// chosen after a progress line. An "error:" line wins over the "Aborting" after it, and text of
// only blank lines gives an empty string.
TEST(GitParse, ProblemLineIsGitsErrorNotItsProgress) {
    struct {
        const char* Text;
        const char* Line;
    } rows[] = {
        {"Preparing worktree (new branch 'x')\nfatal: 'x' is already checked out\n", "fatal: 'x' is already checked out"},
        {"Preparing worktree (new branch 'x')\nhook says no\n", "hook says no"},
        {"error: Your local changes would be overwritten\nAborting\n", "error: Your local changes would be overwritten"},
        {"\n  \n", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(GitProblemLine(r.Text), r.Line) << r.Text;
}
