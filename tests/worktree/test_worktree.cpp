// Worktree sessions against real repositories in a temporary folder whose path has a space
// and non-ASCII letters, driven through the user's real git.
#include "u_testenv.h"
#include "u_worktree.h"

#include <gtest/gtest.h>

using namespace tsr;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary folder holding a repository on main with one commit of
// shared.txt. The helpers and W both go through the same TSystemGit.
class Worktrees : public ::testing::Test {
protected:
    void SetUp() override {
        // The space and the non-ASCII letter check that paths reach git intact.
        Repo = Temp / "mein Projekt ü";
        fs::create_directories(Repo);
        // -b main fixes the first branch's name, so tests can expect "main" whatever git's default
        // is.
        Run(Repo, {"init", "-q", "-b", "main"});
        test::WriteAll(Repo / "shared.txt", "one\ntwo\nthree\n");
        Commit(Repo, "first");
    }

    // git in ADir; the test fails on any error.
    std::string Run(const fs::path& ADir, const std::vector<std::string>& AArgs) {
        const TGitResult r = Git.Run(ADir, AArgs);
        // EXPECT rather than ASSERT, because ASSERT only works in functions returning void. A
        // failing call records a failure and still returns the output.
        EXPECT_TRUE(r.Ok()) << "git " << AArgs.front() << ": " << r.Err;
        return r.Out;
    }
    void Commit(const fs::path& ADir, const std::string& AMessage) {
        Run(ADir, {"add", "-A"});
        Run(ADir, {"commit", "-q", "-m", AMessage});
    }
    std::vector<std::string> Branches() {
        std::string out = Run(Repo, {"for-each-ref", "--format=%(refname:short)", "refs/heads"});
        std::vector<std::string> list;
        // Each ref is one line: a name runs from s to the next newline, and s then moves past that
        // newline.
        for (size_t s = 0, e; s < out.size(); s = e + 1) {
            e = out.find('\n', s);
            list.push_back(out.substr(s, e - s));
        }
        return list;
    }
    // The porcelain list includes the repository's own folder, so a repository with no linked
    // worktrees counts 1.
    size_t WorktreeCount() { return ParseWorktreeList(Run(Repo, {"worktree", "list", "--porcelain", "-z"})).size(); }
    std::string Head(const fs::path& ADir, const std::string& ARev = "HEAD") { return Run(ADir, {"rev-parse", ARev}); }

    // Declared first, so the temporary folder exists before the other members and outlives Git and
    // W when they are destroyed.
    test::TTempDir Temp;
    // Commits need a name; the private home of the test run has no git configuration.
    test::TScopedEnv FName{"GIT_AUTHOR_NAME", "Tess"}, FMail{"GIT_AUTHOR_EMAIL", "t@example.org"},
        FCName{"GIT_COMMITTER_NAME", "Tess"}, FCMail{"GIT_COMMITTER_EMAIL", "t@example.org"};
    TSystemGit Git;
    // W takes Git by reference, so Git must be declared, and thus built, before it.
    TWorktrees W{Git};
    fs::path Repo;
};

} // namespace

TEST_F(Worktrees, CreateMakesABranchFromHeadBesideTheRepositoryAndKnowsItsBase) {
    // Empty base and pattern: the branch starts at HEAD, the folder goes to
    // "<repo>.worktrees/<branch>" beside the repository, and the base is the branch checked out
    // there, main.
    const TCreatedWorktree c = W.Create(Repo, "feat/ä-x", "", "");
    EXPECT_EQ(c.Folder, Temp.Path() / "mein Projekt ü.worktrees" / "feat" / "ä-x");
    EXPECT_EQ(c.Base, "main");
    EXPECT_EQ(test::ReadAll(c.Folder / "shared.txt"), "one\ntwo\nthree\n");
    EXPECT_EQ(Head(c.Folder), Head(Repo));
    const TBranchState s = W.State(c.Folder);
    EXPECT_TRUE(s.Worktree);
    EXPECT_EQ(s.Branch, "feat/ä-x");
    EXPECT_EQ(s.Base, "main");
    // A new branch sits on its base's commit, so it is neither ahead nor behind.
    EXPECT_EQ(s.Ahead + s.Behind, 0);
    EXPECT_FALSE(s.Tree.Dirty());
    // The repository's own folder is no worktree session, and a worktree of a worktree is
    // made beside the repository, not inside the first one.
    EXPECT_FALSE(W.State(Repo).Worktree);
    fs::create_directories(c.Folder / "sub dir");
    // A subfolder of a linked worktree counts as inside it. The main checkout and a folder outside
    // any repository do not.
    EXPECT_TRUE(InLinkedWorktree(c.Folder / "sub dir"));
    EXPECT_FALSE(InLinkedWorktree(Repo));
    EXPECT_FALSE(InLinkedWorktree(Temp.Path()));
    // Created from inside the first worktree, the base becomes that worktree's branch. The folder
    // still lands beside the main repository, which RepositoryOf reports.
    const TCreatedWorktree second = W.Create(c.Folder, "second", "", "");
    EXPECT_EQ(second.Folder, Temp.Path() / "mein Projekt ü.worktrees" / "second");
    EXPECT_EQ(second.Base, "feat/ä-x");
    EXPECT_EQ(W.RepositoryOf(second.Folder), Repo);
}

TEST_F(Worktrees, RefusalsExplainThemselvesAndLeaveTheRepositoryAsItWas) {
    // "taken" already exists as a branch. "in-the-way" is a folder at the place a branch of that
    // name would go.
    W.Create(Repo, "taken", "", "");
    fs::create_directories(Temp / "mein Projekt ü.worktrees" / "in-the-way");
    fs::create_directories(Temp / "plain folder");
    const auto before = Branches();
    const size_t trees = WorktreeCount();
    struct {
        const char* Branch;
        const char* Base;
        bool Dirty;
        fs::path Dir;
        const char* Says;
    } rows[] = {
        {"new", "", false, Temp / "plain folder", "not inside a git repository"},
        {"taken", "", false, Repo, "exists already"},
        {"in-the-way", "", false, Repo, "exists already"},
        {"new", "", true, Repo, "uncommitted changes"},
        {"new", "no-such-base", false, Repo, "no branch \"no-such-base\""},
        {"--force", "", false, Repo, "not a valid branch name"},
        {"two words", "", false, Repo, "not a valid branch name"},
        {"new", "", false, Temp / "gone", "does not exist"},
    };
    // Every refusal must throw TWorktreeError with its phrase and leave branches and worktrees
    // unchanged. No "new" folder may appear.
    for (const auto& r : rows) {
        // Only the dirty row changes shared.txt; the checkout after the call puts it back, so
        // later rows start clean.
        if (r.Dirty)
            test::WriteAll(Repo / "shared.txt", "changed\n");
        try {
            W.Create(r.Dir, r.Branch, r.Base, "");
            ADD_FAILURE() << r.Branch << " was created";
        } catch (const TWorktreeError& e) {
            EXPECT_NE(std::string(e.what()).find(r.Says), std::string::npos) << e.what();
        }
        if (r.Dirty)
            Run(Repo, {"checkout", "--", "shared.txt"});
        // Checked after each row, so a refusal that left a branch or worktree behind is reported
        // with that row's branch.
        EXPECT_EQ(Branches(), before) << r.Branch;
        EXPECT_EQ(WorktreeCount(), trees) << r.Branch;
        EXPECT_FALSE(fs::exists(Temp / "mein Projekt ü.worktrees" / "new"));
    }
    // The folder in the way is the user's and stays.
    EXPECT_TRUE(fs::is_directory(Temp / "mein Projekt ü.worktrees" / "in-the-way"));
}

TEST_F(Worktrees, AFailingHookLeavesNoHalfMadeWorktree) {
    // git has made the branch and the folder by the time post-checkout fails the command.
    const fs::path hook = Repo / ".git" / "hooks" / "post-checkout";
    // The hook prints to stderr and exits 1. The message must reach the error, and afterwards only
    // main and one worktree may remain, with no folder.
    test::WriteAll(hook, "#!/bin/sh\necho 'hook says no' >&2\nexit 1\n");
    // owner_all sets the execute bit; git does not run a hook file that is not executable.
    fs::permissions(hook, fs::perms::owner_all);
    try {
        W.Create(Repo, "hooked", "", "");
        ADD_FAILURE() << "created despite the hook";
    } catch (const TWorktreeError& e) {
        EXPECT_NE(std::string(e.what()).find("hook says no"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Branches(), std::vector<std::string>{"main"});
    EXPECT_EQ(WorktreeCount(), 1u);
    EXPECT_FALSE(fs::exists(Temp / "mein Projekt ü.worktrees" / "hooked"));
}

TEST_F(Worktrees, WithoutGitOnPathEveryStepSaysSo) {
    test::TTempDir empty;
    // With PATH pointing at an empty folder no git can be found. Create, State and Merge must each
    // say so rather than fail some other way.
    test::TScopedEnv path("PATH", empty.Path().c_str());
    const auto says = [](const std::function<void()>& AStep) {
        try {
            AStep();
            ADD_FAILURE() << "no error";
        } catch (const TWorktreeError& e) {
            EXPECT_NE(std::string(e.what()).find("git was not found"), std::string::npos) << e.what();
        }
    };
    says([&] { W.Create(Repo, "x", "", ""); });
    says([&] { W.State(Repo); });
    says([&] { W.Merge(Repo, TMergeMode::FastForwardWhenPossible); });
}

TEST_F(Worktrees, TwoWorktreesEditTheSameFileIndependently) {
    // Both worktrees start from the same commit. Their edits touch neither the repository's copy
    // nor each other.
    const TCreatedWorktree a = W.Create(Repo, "a", "", "");
    const TCreatedWorktree b = W.Create(Repo, "b", "", "");
    test::WriteAll(a.Folder / "shared.txt", "one\nA\nthree\n");
    test::WriteAll(b.Folder / "shared.txt", "one\nB\nthree\n");
    EXPECT_EQ(test::ReadAll(Repo / "shared.txt"), "one\ntwo\nthree\n");
    Commit(a.Folder, "a edits");
    EXPECT_EQ(test::ReadAll(b.Folder / "shared.txt"), "one\nB\nthree\n");
    // a has committed its edit: Ahead 1 and a clean tree. b has only changed its file: Ahead 0 and
    // Changed 1.
    EXPECT_EQ(W.State(a.Folder).Ahead, 1);
    EXPECT_FALSE(W.State(a.Folder).Tree.Dirty());
    EXPECT_EQ(W.State(b.Folder).Ahead, 0);
    EXPECT_EQ(W.State(b.Folder).Tree.Changed, 1);
    // An empty path gives the diff of the whole branch. A named path, as for b, gives only that
    // file.
    const std::string diffA = W.Diff(a.Folder, "");
    EXPECT_NE(diffA.find("-two\n+A\n"), std::string::npos) << diffA;
    EXPECT_EQ(diffA.find("+B"), std::string::npos);
    EXPECT_NE(W.Diff(b.Folder, "shared.txt").find("-two\n+B\n"), std::string::npos);
}

TEST_F(Worktrees, FiguresCountCommitsAheadAndBehindAndUncommittedFiles) {
    // Trace: f1 and f2 are committed on feat (Ahead 2), and m on main (Behind 1). Uncommitted:
    // shared.txt edited and f1.txt deleted (Changed 2), plus "ü new.txt" new (Untracked 1).
    const TCreatedWorktree c = W.Create(Repo, "feat", "", "");
    test::WriteAll(c.Folder / "f1.txt", "1\n");
    Commit(c.Folder, "f1");
    test::WriteAll(c.Folder / "f2.txt", "2\n");
    Commit(c.Folder, "f2");
    test::WriteAll(Repo / "m.txt", "m\n");
    Commit(Repo, "m");
    test::WriteAll(c.Folder / "shared.txt", "edited\n");
    test::WriteAll(c.Folder / "ü new.txt", "new\n");
    fs::remove(c.Folder / "f1.txt");
    const TBranchState s = W.State(c.Folder);
    EXPECT_EQ(s.Ahead, 2);
    EXPECT_EQ(s.Behind, 1);
    EXPECT_EQ(s.Tree.Changed, 2);
    EXPECT_EQ(s.Tree.Untracked, 1);
    // The branch's work since it left main: its commits and what is not committed yet, not
    // what main did meanwhile.
    const std::vector<TChangedFile> want = {{'A', "f2.txt"}, {'M', "shared.txt"}, {'?', "ü new.txt"}};
    // f1.txt was committed and then deleted in the tree, so measured against the base it does not
    // show at all. m.txt came from main and is left out.
    EXPECT_EQ(W.Changes(c.Folder), want);
    EXPECT_NE(W.Diff(c.Folder, "ü new.txt").find("+new\n"), std::string::npos);
    EXPECT_EQ(W.Diff(c.Folder, "").find("m.txt"), std::string::npos);
}

TEST_F(Worktrees, MergeFastForwardsOrMakesAMergeCommitAndNeverForces) {
    // main has not moved since ff branched off, so the first merge fast-forwards it. A second
    // merge then finds nothing to merge.
    const TCreatedWorktree ff = W.Create(Repo, "ff", "", "");
    test::WriteAll(ff.Folder / "ff.txt", "x\n");
    Commit(ff.Folder, "ff work");
    EXPECT_NE(W.Merge(ff.Folder, TMergeMode::FastForwardWhenPossible).find("fast-forward"), std::string::npos);
    EXPECT_EQ(Head(Repo), Head(ff.Folder));
    EXPECT_EQ(test::ReadAll(Repo / "ff.txt"), "x\n");
    EXPECT_NE(W.Merge(ff.Folder, TMergeMode::FastForwardWhenPossible).find("nothing to merge"), std::string::npos);

    const TCreatedWorktree mc = W.Create(Repo, "mc", "", "");
    test::WriteAll(mc.Folder / "mc.txt", "y\n");
    Commit(mc.Folder, "mc work");
    // MergeCommit makes a merge commit although a fast-forward was possible.
    EXPECT_NE(W.Merge(mc.Folder, TMergeMode::MergeCommit).find("merge commit"), std::string::npos);
    // HEAD^2 exists only when HEAD has a second parent, that is, when it is a merge commit.
    EXPECT_TRUE(Git.Run(Repo, {"rev-parse", "--verify", "HEAD^2"}).Ok()) << "no second parent";
    EXPECT_EQ(test::ReadAll(Repo / "mc.txt"), "y\n");
}

TEST_F(Worktrees, MergeRefusesDirtyTreesAndUndoesAConflict) {
    const TCreatedWorktree c = W.Create(Repo, "feat", "", "");
    test::WriteAll(c.Folder / "shared.txt", "one\nfeat\nthree\n");
    Commit(c.Folder, "feat");
    const std::string before = Head(Repo);

    // An untracked file in the worktree is enough to refuse the merge.
    test::WriteAll(c.Folder / "loose.txt", "not committed\n");
    EXPECT_THROW(W.Merge(c.Folder, TMergeMode::FastForwardWhenPossible), TWorktreeError);
    fs::remove(c.Folder / "loose.txt");

    // Uncommitted changes in the base's checkout refuse the merge too, and the file stays as the
    // user left it.
    test::WriteAll(Repo / "shared.txt", "dirty main\n");
    try {
        W.Merge(c.Folder, TMergeMode::FastForwardWhenPossible);
        ADD_FAILURE() << "merged into a dirty tree";
    } catch (const TWorktreeError& e) {
        EXPECT_NE(std::string(e.what()).find("uncommitted changes"), std::string::npos) << e.what();
    }
    EXPECT_EQ(test::ReadAll(Repo / "shared.txt"), "dirty main\n");
    test::WriteAll(Repo / "shared.txt", "one\nmain\nthree\n");
    Commit(Repo, "main conflicts");
    // main and feat now both changed the middle line of shared.txt, so merging them conflicts.
    const std::string mainHead = Head(Repo);
    try {
        W.Merge(c.Folder, TMergeMode::FastForwardWhenPossible);
        ADD_FAILURE() << "a conflict merged";
    } catch (const TWorktreeError& e) {
        EXPECT_NE(std::string(e.what()).find("CONFLICT"), std::string::npos) << e.what();
    }
    // Shows the conflicting commit really moved main, so the HEAD check below is not trivially
    // true.
    EXPECT_NE(mainHead, before);
    EXPECT_EQ(Head(Repo), mainHead);
    EXPECT_EQ(test::ReadAll(Repo / "shared.txt"), "one\nmain\nthree\n");
    // No MERGE_HEAD means the failed merge was undone and not left open in the repository.
    EXPECT_FALSE(Git.Run(Repo, {"rev-parse", "--quiet", "--verify", "MERGE_HEAD"}).Ok());
}

TEST_F(Worktrees, BaseCheckedOutNowhereIsOnlyFastForwarded) {
    Run(Repo, {"branch", "side"});
    // "side" is checked out in no folder, so there is no tree to make a merge commit in and
    // MergeCommit throws. A fast-forward only moves the side ref; main's checkout stays put.
    const TCreatedWorktree c = W.Create(Repo, "feat", "side", "");
    test::WriteAll(c.Folder / "s.txt", "s\n");
    Commit(c.Folder, "s");
    EXPECT_THROW(W.Merge(c.Folder, TMergeMode::MergeCommit), TWorktreeError);
    W.Merge(c.Folder, TMergeMode::FastForwardWhenPossible);
    EXPECT_EQ(Head(Repo, "side"), Head(c.Folder));
    EXPECT_EQ(Head(Repo, "main"), Head(Repo));
}

TEST_F(Worktrees, RemovalAsksBeforeLosingWorkAndTakesTheBranchAlong) {
    const TCreatedWorktree merged = W.Create(Repo, "merged", "", "");
    // A fresh worktree holds no work of its own, so nothing would be lost and plain Remove
    // succeeds.
    EXPECT_TRUE(W.WhatRemovalLoses(merged.Folder).Nothing());
    W.Remove(merged.Folder);
    EXPECT_FALSE(fs::exists(merged.Folder));

    const TCreatedWorktree work = W.Create(Repo, "work", "", "");
    test::WriteAll(work.Folder / "w.txt", "w\n");
    Commit(work.Folder, "precious commit");
    test::WriteAll(work.Folder / "draft.txt", "draft\n");
    // One commit and one untracked file: the text gives both counts and the commit's subject.
    const TRemovalLoss loss = W.WhatRemovalLoses(work.Folder);
    const std::string text = RemovalLossText("work", loss);
    EXPECT_NE(text.find("1 file with uncommitted changes"), std::string::npos) << text;
    EXPECT_NE(text.find("1 commit not merged"), std::string::npos) << text;
    EXPECT_NE(text.find("precious commit"), std::string::npos) << text;
    EXPECT_THROW(W.Remove(work.Folder), TWorktreeError);
    // Work added after the user was asked is not part of what they agreed to lose.
    test::WriteAll(work.Folder / "w2.txt", "w2\n");
    Commit(work.Folder, "later commit");
    try {
        // The stored loss predates "later commit", so removal must refuse and name it. draft.txt
        // and both branches stay.
        W.Remove(work.Folder, loss);
        ADD_FAILURE() << "removed work nobody was asked about";
    } catch (const TWorktreeError& e) {
        EXPECT_NE(std::string(e.what()).find("later commit"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::exists(work.Folder / "draft.txt"));
    EXPECT_EQ(Branches(), (std::vector<std::string>{"main", "work"}));
    // A loss read just now covers everything, so the folder, the branch and its worktree entry all
    // go.
    W.Remove(work.Folder, W.WhatRemovalLoses(work.Folder));
    EXPECT_FALSE(fs::exists(work.Folder));
    EXPECT_EQ(Branches(), std::vector<std::string>{"main"});
    EXPECT_EQ(WorktreeCount(), 1u);
    // The base went along with the branch's section of the configuration.
    EXPECT_FALSE(Git.Run(Repo, {"config", "--get", "branch.work.tessarineBase"}).Ok());
}

TEST_F(Worktrees, AWorktreeRemovedElsewhereShowsAsMissing) {
    const TCreatedWorktree c = W.Create(Repo, "feat/y", "", "");
    // Removed with git directly, behind W's back.
    Run(Repo, {"worktree", "remove", c.Folder.string()});
    EXPECT_TRUE(W.State(c.Folder).Missing);
    // The owner is read from the path alone under the default pattern, so it still works once the
    // folder is gone.
    const auto owner = WorktreeFolderOwner(c.Folder, "");
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->Repo, Repo);
    EXPECT_EQ(owner->Branch, "feat/y");
}
