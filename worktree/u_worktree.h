// Worktree sessions: a session of its own in a git worktree on a new branch beside the
// repository, its figures against the branch it came from, its changes, merging it back and
// removing it. Every step runs the user's git through IGit and checks first, so a refusal
// leaves the repository as it was; it never forces a merge or a push, and removes work only
// when the caller says the user agreed. No window: asking the user is the caller's.
#pragma once

#include "u_gitparse.h"
#include "u_gitrun.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tsr {

// A refusal or a git failure, worded for the user (git's own line inside ours).
class TWorktreeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where new worktrees go: "<repo>" is the repository's main folder, "<branch>" the new branch.
inline constexpr const char* kDefaultWorktreeFolder = "<repo>.worktrees/<branch>";
std::filesystem::path WorktreeFolder(const std::filesystem::path& ARepoTop, const std::string& ABranch,
                                     const std::string& APattern);

// The repository and branch a folder at APattern would belong to ("<repo>" first and "<branch>"
// last in the pattern), read from the path alone: how a tab whose worktree was removed
// elsewhere still knows what it was.
struct TRemovedWorktree {
    std::filesystem::path Repo;
    std::string Branch;
};
std::optional<TRemovedWorktree> WorktreeFolderOwner(const std::filesystem::path& AFolder, const std::string& APattern);

// Whether AFolder lies in a linked worktree, read from the ".git" file git leaves there,
// without starting git: the cheap test that spares every other tab the git calls.
bool InLinkedWorktree(const std::filesystem::path& AFolder);

// Whether ABranch may be created: a name git accepts that cannot be read as an option.
bool LooksLikeBranchName(const std::string& ABranch);

enum class TMergeMode {
    FastForwardWhenPossible, // a merge commit only where the base moved on meanwhile
    MergeCommit,             // always a merge commit, so the branch shows in the history
};

struct TCreatedWorktree {
    std::filesystem::path Folder;
    std::string Branch;
    std::string Base;
};

// What removing a worktree and its branch would throw away.
struct TRemovalLoss {
    TTreeStatus Tree;                        // uncommitted files in the worktree
    std::vector<std::string> UnmergedCommits; // "abc1234 subject", not in the base
    bool Nothing() const { return !Tree.Dirty() && UnmergedCommits.empty(); }
};
// "" when nothing is lost, else what is, for the question before removing.
std::string RemovalLossText(const std::string& ABranch, const TRemovalLoss& ALoss);

class TWorktrees {
public:
    explicit TWorktrees(IGit& AGit) : FGit(AGit) {}

    // The main folder of the repository that holds ADir (also when ADir is a linked worktree).
    std::filesystem::path RepositoryOf(const std::filesystem::path& ADir);
    // A branch name not yet taken in ADir's repository: "session-1", "session-2", ...
    std::string FreeBranchName(const std::filesystem::path& ADir);
    // A new worktree on new branch ABranch from ABase ("" = the branch checked out in ADir),
    // at APattern beside the repository of ADir. Refuses a folder outside a repository, a
    // branch or folder that exists, a detached or dirty ADir, a missing git; leaves nothing
    // half made behind when git fails.
    TCreatedWorktree Create(const std::filesystem::path& ADir, const std::string& ABranch,
                            const std::string& ABase, const std::string& APattern);
    // The figures of the folder's branch (Worktree false for a main folder or no repository).
    TBranchState State(const std::filesystem::path& AFolder);
    // What the branch changed since it left its base, commits and uncommitted files alike.
    std::vector<TChangedFile> Changes(const std::filesystem::path& AFolder);
    // The unified diff of those changes (AFile "" = all of them); new files not yet added
    // show as added whole.
    std::string Diff(const std::filesystem::path& AFolder, const std::string& AFile);
    // Merges the branch into its base where the base is checked out (fast-forwarding a base
    // checked out nowhere). Refuses uncommitted changes on either side; a merge that stops on
    // conflicts is undone. Returns what happened, in a line.
    std::string Merge(const std::filesystem::path& AFolder, TMergeMode AMode);
    TRemovalLoss WhatRemovalLoses(const std::filesystem::path& AFolder);
    // Removes the worktree folder and its branch. AAccepted: what the user agreed to lose when
    // asked (from WhatRemovalLoses); anything beyond it (work added since, or anything at all
    // when nothing was accepted) is refused, and nothing is removed.
    void Remove(const std::filesystem::path& AFolder, const TRemovalLoss& AAccepted = {});

private:
    struct TTree {
        std::filesystem::path Top;
        std::filesystem::path Main;
        bool Linked = false;
        std::string Branch;
        std::string Base;
    };
    TGitResult Git(const std::filesystem::path& ADir, const std::vector<std::string>& AArgs);
    // Like Git, but a failure is thrown with AWhat and git's own line.
    std::string Must(const std::filesystem::path& ADir, const std::vector<std::string>& AArgs, const std::string& AWhat);
    TTree Tree(const std::filesystem::path& AFolder);
    TTree WorktreeTree(const std::filesystem::path& AFolder);
    std::string MergeBase(const TTree& ATree);
    bool BranchExists(const std::filesystem::path& ADir, const std::string& ABranch);

    IGit& FGit;
};

} // namespace tsr
