// What git prints, read into values: the porcelain forms of "worktree list", "status" and
// "diff --name-status", each NUL-separated where git offers it so any file name survives.
// Pure functions over text; running git is u_gitrun.h's, deciding is u_worktree.h's.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tsr {

struct TWorktreeEntry {
    std::filesystem::path Folder;
    std::string Branch; // short name; "" when detached or bare
    bool Bare = false;
    bool Prunable = false; // its folder is gone
};

// "git worktree list --porcelain -z": the main worktree first, as git lists it.
std::vector<TWorktreeEntry> ParseWorktreeList(const std::string& AText);

struct TTreeStatus {
    std::string Branch; // "" when detached
    int Changed = 0;    // tracked files changed, staged or not, and conflicts
    int Untracked = 0;
    bool Dirty() const { return Changed + Untracked > 0; }
};

// "git status --porcelain=v2 --branch -z".
TTreeStatus ParseStatus(const std::string& AText);

struct TChangedFile {
    char Kind = 'M';   // A added, M modified, D deleted, R renamed, ? not yet added
    std::string Path;  // for a rename: the new name
    bool operator==(const TChangedFile&) const = default;
};

// "git diff --name-status -z" (renames as "R<score>", old, new).
std::vector<TChangedFile> ParseNameStatus(const std::string& AText);

// The first line of a text, without surrounding blanks.
std::string FirstLine(const std::string& AText);
// The line of git's output that says what went wrong: its "fatal:" or "error:" line, else the
// last line (git often says what it was doing before it fails), "" for no output.
std::string GitProblemLine(const std::string& AText);

// "main 2 ahead" style figures for the tab and the status bar: the branch, how far it is
// ahead of and behind its base, and whether its folder has changes.
struct TBranchState {
    bool Worktree = false; // the folder is a linked worktree (not the repository's main folder)
    bool Missing = false;  // the worktree's folder is gone
    std::string Branch;
    std::string Base;
    int Ahead = 0;
    int Behind = 0;
    TTreeStatus Tree;
};

// "feature ↑2 ↓1 ● 3 changed" (the arrows and counts only when not zero).
std::string BranchStateLabel(const TBranchState& AState);
// Several lines for a tooltip: folder, branch and base, figures in words.
std::string BranchStateTooltip(const std::filesystem::path& AFolder, const TBranchState& AState);

} // namespace tsr
