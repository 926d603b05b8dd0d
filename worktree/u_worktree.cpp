/*
 * Manages worktree sessions on top of git: creating a branch in a folder of its own, reporting its
 * state, showing its changes, merging it into its base and removing it. Every git call goes
 * through FGit. Git turns a missing git into TWorktreeError, and Must also turns any failing
 * command into TWorktreeError carrying git's problem line. Most operations start from Tree, which
 * resolves the folder's top, the main folder, the branch and its base; WorktreeTree adds the
 * checks that the session operations need. Create stores the base in git's configuration, and Tree
 * reads it back.
 */
#include "u_worktree.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tsr {

namespace fs = std::filesystem;

namespace {

// Where we keep a worktree branch's base: in the branch's own section of the repository's
// configuration, so deleting the branch with git takes it along.
std::string BaseKey(const std::string& ABranch) { return "branch." + ABranch + ".tessarineBase"; }

constexpr const char* kGitMissing =
    "git was not found. Install git (or put it on PATH) to use worktree sessions.";

// Only trailing line breaks are stripped, since git ends a one-value answer with a newline. Spaces
// are kept.
std::string TrimEnd(std::string AText) {
    while (!AText.empty() && (AText.back() == '\n' || AText.back() == '\r'))
        AText.pop_back();
    return AText;
}

// Plural(1, "file") gives "1 file" and Plural(3, "file") gives "3 files".
std::string Plural(int ACount, const char* AWord) {
    return std::to_string(ACount) + " " + AWord + (ACount == 1 ? "" : "s");
}

} // namespace

fs::path WorktreeFolder(const fs::path& ARepoTop, const std::string& ABranch, const std::string& APattern) {
    std::string text = APattern.empty() ? std::string(kDefaultWorktreeFolder) : APattern;
    // Replaces every occurrence of the key. The search resumes after the inserted value, so a
    // value that itself contains the key is not expanded again.
    const auto replace = [&text](const std::string& AKey, const std::string& AValue) {
        for (size_t at = text.find(AKey); at != std::string::npos; at = text.find(AKey, at + AValue.size()))
            text.replace(at, AKey.size(), AValue);
    };
    fs::path repo = ARepoTop;
    if (!repo.has_filename())
        repo = repo.parent_path(); // "/src/app/" names the same folder as "/src/app"
    // Example: pattern "<repo>-<branch>" with ARepoTop "/src/app/" and branch "fix" gives
    // "/src/app-fix". The relative pattern "wt/<branch>" gives "/src/wt/fix".
    replace("<branch>", ABranch);
    replace("<repo>", repo.string());
    fs::path folder(text);
    // A relative pattern is relative to the folder that holds the repository.
    if (folder.is_relative())
        folder = repo.parent_path() / folder;
    return folder.lexically_normal();
}

bool InLinkedWorktree(const fs::path& AFolder) {
    std::error_code ec;
    // Walks upward from the folder, and the first .git found decides. A .git directory means a
    // main folder. A .git file means a linked worktree only if its gitdir line points into a
    // worktrees folder. A relative path stops once parent_path is empty.
    for (fs::path dir = AFolder.lexically_normal(); !dir.empty(); dir = dir.parent_path()) {
        const fs::path git = dir / ".git";
        if (fs::is_directory(git, ec))
            return false;
        if (fs::is_regular_file(git, ec)) {
            // "gitdir: <repo>/.git/worktrees/<name>"; a submodule's points into ".../modules/".
            std::ifstream in(git);
            std::string line;
            std::getline(in, line);
            return line.rfind("gitdir:", 0) == 0 && line.find("/worktrees/") != std::string::npos;
        }
        // The root's parent is the root itself, so without this break the loop would never end.
        if (dir == dir.root_path())
            break;
    }
    return false;
}

// A quick local screen applied before a name reaches git. The leading "-" is refused so the name
// can never be read as an option in git's argument vector. Create also asks git's
// check-ref-format.
bool LooksLikeBranchName(const std::string& ABranch) {
    return !ABranch.empty() && ABranch[0] != '-' && ABranch.find_first_of(" \t\r\n~^:?*[\\") == std::string::npos &&
           ABranch.find("..") == std::string::npos && ABranch.find("@{") == std::string::npos &&
           ABranch.back() != '/' && ABranch.back() != '.' && ABranch.front() != '/';
}

// Returns "" when nothing would be lost, so callers can test the text for emptiness. At most 5
// commits are listed: with 7 unmerged commits the first 5 are printed, followed by "...".
std::string RemovalLossText(const std::string& ABranch, const TRemovalLoss& ALoss) {
    if (ALoss.Nothing())
        return {};
    std::ostringstream s;
    s << "Removing the worktree of " << ABranch << " would lose:";
    const int files = ALoss.Tree.Changed + ALoss.Tree.Untracked;
    if (files > 0)
        s << "\n- " << Plural(files, "file") << " with uncommitted changes";
    if (!ALoss.UnmergedCommits.empty()) {
        s << "\n- " << Plural(static_cast<int>(ALoss.UnmergedCommits.size()), "commit") << " not merged into its base:";
        const size_t shown = std::min<size_t>(ALoss.UnmergedCommits.size(), 5);
        for (size_t i = 0; i < shown; ++i)
            s << "\n    " << ALoss.UnmergedCommits[i];
        if (ALoss.UnmergedCommits.size() > shown)
            s << "\n    ...";
    }
    return s.str();
}

// Only a missing git throws here. Any other failure comes back in the result for the caller to
// judge.
TGitResult TWorktrees::Git(const fs::path& ADir, const std::vector<std::string>& AArgs) {
    TGitResult r = FGit.Run(ADir, AArgs);
    if (r.Missing)
        throw TWorktreeError(kGitMissing);
    return r;
}

// The message prefers stderr's problem line and falls back to stdout's. Example: "Listing the
// changes failed" with "fatal: bad revision" on stderr gives "Listing the changes failed: fatal:
// bad revision". On success it returns stdout.
std::string TWorktrees::Must(const fs::path& ADir, const std::vector<std::string>& AArgs, const std::string& AWhat) {
    TGitResult r = Git(ADir, AArgs);
    if (!r.Ok()) {
        std::string line = GitProblemLine(r.Err);
        if (line.empty())
            line = GitProblemLine(r.Out);
        throw TWorktreeError(AWhat + (line.empty() ? std::string() : ": " + line));
    }
    return r.Out;
}

bool TWorktrees::BranchExists(const fs::path& ADir, const std::string& ABranch) {
    // With --verify --quiet only the exit code speaks, so any failure reads as "no such branch".
    return Git(ADir, {"show-ref", "--verify", "--quiet", "refs/heads/" + ABranch}).Ok();
}

// Top is the top of the folder's own worktree and Main is the first entry of git's worktree list.
// Linked is true when the two are not the same folder.
TWorktrees::TTree TWorktrees::Tree(const fs::path& AFolder) {
    std::error_code ec;
    if (!fs::is_directory(AFolder, ec))
        throw TWorktreeError("The folder " + AFolder.string() + " does not exist.");
    const TGitResult top = Git(AFolder, {"rev-parse", "--show-toplevel"});
    if (!top.Ok())
        throw TWorktreeError(AFolder.string() + " is not inside a git repository.");
    TTree tree;
    tree.Top = fs::path(TrimEnd(top.Out));
    const std::vector<TWorktreeEntry> list =
        ParseWorktreeList(Must(AFolder, {"worktree", "list", "--porcelain", "-z"}, "Listing the worktrees failed"));
    if (list.empty() || list.front().Bare)
        throw TWorktreeError("The repository of " + AFolder.string() + " has no main folder (it is bare).");
    tree.Main = list.front().Folder;
    tree.Linked = !fs::equivalent(tree.Main, tree.Top, ec);
    // For a detached HEAD, --quiet makes git print nothing, so Branch stays "" and no base is
    // looked up.
    tree.Branch = TrimEnd(Git(AFolder, {"symbolic-ref", "--quiet", "--short", "HEAD"}).Out);
    if (!tree.Branch.empty()) {
        // An unset key makes git fail with empty output, so Base stays "" and the fallback below
        // is tried.
        tree.Base = TrimEnd(Git(AFolder, {"config", "--get", BaseKey(tree.Branch)}).Out);
        // A worktree made elsewhere came from whatever the main folder has checked out.
        if (tree.Base.empty() && tree.Linked && !list.front().Branch.empty() && list.front().Branch != tree.Branch)
            tree.Base = list.front().Branch;
    }
    return tree;
}

// Guards every session operation: the folder must be a linked worktree with a branch, and its base
// must still exist as a branch in the main folder.
TWorktrees::TTree TWorktrees::WorktreeTree(const fs::path& AFolder) {
    TTree tree = Tree(AFolder);
    if (!tree.Linked)
        throw TWorktreeError(AFolder.string() + " is the repository's main folder, not a worktree session.");
    if (tree.Branch.empty())
        throw TWorktreeError("The worktree " + AFolder.string() + " has no branch checked out.");
    if (tree.Base.empty() || !BranchExists(tree.Main, tree.Base))
        throw TWorktreeError("The base branch of " + tree.Branch + " is not known or no longer exists.");
    return tree;
}

fs::path TWorktrees::RepositoryOf(const fs::path& ADir) { return Tree(ADir).Main; }

std::string TWorktrees::FreeBranchName(const fs::path& ADir) {
    const fs::path main = RepositoryOf(ADir);
    // Tries session-1, session-2 and so on, returning the first name that is neither a branch nor
    // an existing folder under the default pattern. If session-1 is a branch and session-2's
    // folder exists, the answer is "session-3".
    for (int n = 1;; ++n) {
        const std::string name = "session-" + std::to_string(n);
        std::error_code ec;
        if (!BranchExists(main, name) && !fs::exists(WorktreeFolder(main, name, kDefaultWorktreeFolder), ec))
            return name;
    }
}

TCreatedWorktree TWorktrees::Create(const fs::path& ADir, const std::string& ABranch, const std::string& ABase,
                                    const std::string& APattern) {
    // Every check (the name, the base, no existing branch, a clean top, a free folder) runs before
    // git worktree add, so a refused request leaves the repository untouched. With no base given,
    // the branch checked out at the top is used.
    const TTree tree = Tree(ADir);
    if (!LooksLikeBranchName(ABranch) || !Git(ADir, {"check-ref-format", "--branch", ABranch}).Ok())
        throw TWorktreeError("\"" + ABranch + "\" is not a valid branch name.");
    std::string base = ABase;
    if (base.empty()) {
        if (tree.Branch.empty())
            throw TWorktreeError(tree.Top.string() + " has no branch checked out (detached HEAD): name the base branch.");
        base = tree.Branch;
    } else if (!LooksLikeBranchName(base) || !BranchExists(ADir, base)) {
        throw TWorktreeError("There is no branch \"" + base + "\" to start from.");
    }
    if (BranchExists(ADir, ABranch))
        throw TWorktreeError("A branch named \"" + ABranch + "\" exists already: choose another name.");
    // Untracked files are left out of this status, so only tracked changes block, and the message
    // counts Changed alone.
    const TTreeStatus status =
        ParseStatus(Must(tree.Top, {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=no"},
                         "Reading the state of " + tree.Top.string() + " failed"));
    if (status.Dirty())
        throw TWorktreeError(tree.Top.string() + " has uncommitted changes (" + Plural(status.Changed, "file") +
                             "): commit or stash them first, so the new worktree starts from what you see.");
    const fs::path folder = WorktreeFolder(tree.Main, ABranch, APattern);
    std::error_code ec;
    if (fs::exists(folder, ec))
        throw TWorktreeError("The folder " + folder.string() + " exists already.");
    // "-b" creates the branch at base and checks it out in the new folder in one step, which is
    // why the rollback below has both to undo.
    const TGitResult add = Git(tree.Main, {"worktree", "add", "-b", ABranch, folder.string(), base});
    if (!add.Ok()) {
        // git may have made the branch or the folder before it failed (a hook, a full disk):
        // neither existed before, so both go again and the repository is as it was.
        if (BranchExists(tree.Main, ABranch)) {
            Git(tree.Main, {"worktree", "remove", "--force", folder.string()});
            Git(tree.Main, {"branch", "-D", ABranch});
        }
        fs::remove_all(folder, ec);
        // prune drops any worktree record whose folder is gone by now.
        Git(tree.Main, {"worktree", "prune"});
        const std::string line = GitProblemLine(add.Err);
        throw TWorktreeError("Creating the worktree failed" + (line.empty() ? std::string() : ": " + line));
    }
    // Recorded only after git succeeded, under the key Tree reads back to find the session's base.
    Git(tree.Main, {"config", BaseKey(ABranch), base});
    return {folder, ABranch, base};
}

std::optional<TRemovedWorktree> WorktreeFolderOwner(const fs::path& AFolder, const std::string& APattern) {
    const std::string pattern = APattern.empty() ? std::string(kDefaultWorktreeFolder) : APattern;
    const std::string repoKey = "<repo>", branchKey = "<branch>";
    // Only patterns that start with "<repo>" and end with "<branch>" can be inverted; any other
    // pattern gives no owner.
    if (pattern.size() < repoKey.size() + branchKey.size() || pattern.rfind(repoKey, 0) != 0 ||
        pattern.compare(pattern.size() - branchKey.size(), branchKey.size(), branchKey) != 0)
        return std::nullopt;
    // The literal text between the two keys is what separates repository and branch inside a
    // folder path. An empty middle gives no place to split.
    const std::string middle = pattern.substr(repoKey.size(), pattern.size() - repoKey.size() - branchKey.size());
    if (middle.empty())
        return std::nullopt;
    const fs::path folder = AFolder.lexically_normal();
    const std::string text = folder.string();
    // The branch may hold slashes, and so may the repository's path: every split is tried.
    for (size_t at = text.find(middle); at != std::string::npos; at = text.find(middle, at + 1)) {
        const std::string repo = text.substr(0, at);
        const std::string branch = text.substr(at + middle.size());
        // A candidate split is accepted only if WorktreeFolder rebuilds exactly this path.
        // Example: pattern "<repo>-wt/<branch>" and folder "/src/app-wt/fix/a" split into
        // "/src/app" and "fix/a", which rebuild to the same folder.
        if (!repo.empty() && LooksLikeBranchName(branch) && WorktreeFolder(repo, branch, pattern) == folder)
            return TRemovedWorktree{repo, branch};
    }
    return std::nullopt;
}

TBranchState TWorktrees::State(const fs::path& AFolder) {
    TBranchState state;
    std::error_code ec;
    // A vanished folder is reported as Missing without running git at all.
    if (!fs::is_directory(AFolder, ec)) {
        state.Missing = true;
        return state;
    }
    const TTree tree = Tree(AFolder);
    state.Worktree = tree.Linked;
    state.Branch = tree.Branch;
    state.Base = tree.Base;
    state.Tree = ParseStatus(Must(AFolder, {"status", "--porcelain=v2", "--branch", "-z"}, "Reading the state failed"));
    if (!tree.Base.empty() && !tree.Branch.empty()) {
        // With --left-right, base...HEAD prints the count of base-only commits first, then
        // HEAD-only commits. "1\t3" gives Behind 1 and Ahead 3. On failure both stay 0.
        const TGitResult counts = Git(AFolder, {"rev-list", "--left-right", "--count", tree.Base + "...HEAD"});
        if (counts.Ok()) {
            std::istringstream in(counts.Out);
            in >> state.Behind >> state.Ahead;
        }
    }
    return state;
}

std::string TWorktrees::MergeBase(const TTree& ATree) {
    // The commit where the branch left its base. Diffing against it keeps out whatever was added
    // to the base since.
    return TrimEnd(Must(ATree.Top, {"merge-base", ATree.Base, "HEAD"}, "Finding where " + ATree.Branch + " left " + ATree.Base + " failed"));
}

std::vector<TChangedFile> TWorktrees::Changes(const fs::path& AFolder) {
    const TTree tree = WorktreeTree(AFolder);
    const std::string base = MergeBase(tree);
    std::vector<TChangedFile> files =
        ParseNameStatus(Must(tree.Top, {"diff", "--no-ext-diff", "--name-status", "-z", "-M", base}, "Listing the changes failed"));
    const std::string untracked =
        Must(tree.Top, {"ls-files", "--others", "--exclude-standard", "-z"}, "Listing the new files failed");
    size_t start = 0;
    while (start < untracked.size()) {
        size_t end = untracked.find('\0', start);
        if (end == std::string::npos)
            end = untracked.size();
        // Untracked files that are not ignored are appended as '?'. Example: "a\0b\0" adds {'?',
        // "a"} and {'?', "b"}.
        files.push_back({'?', untracked.substr(start, end - start)});
        start = end + 1;
    }
    return files;
}

std::string TWorktrees::Diff(const fs::path& AFolder, const std::string& AFile) {
    const TTree tree = WorktreeTree(AFolder);
    // "--" keeps the file name from being read as a revision. An empty AFile gives the whole diff.
    std::vector<std::string> args = {"diff", "--no-ext-diff", "--no-color", "-M", MergeBase(tree), "--"};
    if (!AFile.empty())
        args.push_back(AFile);
    std::string diff = Must(tree.Top, args, "Showing the changes failed");
    // Files not yet added are part of the branch's work too: shown as added whole.
    for (const TChangedFile& f : Changes(AFolder)) {
        if (f.Kind != '?' || (!AFile.empty() && f.Path != AFile))
            continue;
        // --no-index against /dev/null shows the untracked file as a new file with every line
        // added.
        const TGitResult r = Git(tree.Top, {"diff", "--no-ext-diff", "--no-color", "--no-index", "--", "/dev/null", f.Path});
        diff += r.Out; // exit code 1 means "they differ", which they do
    }
    return diff;
}

std::string TWorktrees::Merge(const fs::path& AFolder, TMergeMode AMode) {
    const TTree tree = WorktreeTree(AFolder);
    // Untracked files count too: a file that was never added would be left out of the merge just
    // like an uncommitted edit.
    const TTreeStatus own = ParseStatus(Must(tree.Top, {"status", "--porcelain=v2", "-z"}, "Reading the state failed"));
    if (own.Dirty())
        throw TWorktreeError(tree.Branch + " has uncommitted changes (" + Plural(own.Changed + own.Untracked, "file") +
                             "): commit them first, or they would not be part of the merge.");
    // Counts commits reachable from HEAD but not from the base. "0" means the base already holds
    // everything.
    const std::string ahead = TrimEnd(Must(tree.Top, {"rev-list", "--count", tree.Base + "..HEAD"}, "Counting commits failed"));
    if (ahead == "0")
        return tree.Branch + " has nothing that " + tree.Base + " lacks: nothing to merge.";
    const std::vector<TWorktreeEntry> list =
        ParseWorktreeList(Must(tree.Main, {"worktree", "list", "--porcelain", "-z"}, "Listing the worktrees failed"));
    const TWorktreeEntry* target = nullptr;
    // A prunable entry has no folder to merge in. If several entries match, the last one wins.
    for (const TWorktreeEntry& e : list)
        if (e.Branch == tree.Base && !e.Prunable)
            target = &e;
    if (!target) {
        // Checked out nowhere: only moving the branch forward needs no working folder, and
        // git refuses anything else for us (no "+" on the refspec).
        if (AMode == TMergeMode::MergeCommit)
            throw TWorktreeError(tree.Base + " is not checked out anywhere: a merge commit needs it checked out; "
                                 "only a fast-forward is possible.");
        Must(tree.Main, {"fetch", ".", "refs/heads/" + tree.Branch + ":refs/heads/" + tree.Base},
             "Fast-forwarding " + tree.Base + " failed");
        return tree.Base + " fast-forwarded to " + tree.Branch + ".";
    }
    const TTreeStatus theirs =
        ParseStatus(Must(target->Folder, {"status", "--porcelain=v2", "-z", "--untracked-files=no"}, "Reading the state failed"));
    if (theirs.Dirty())
        throw TWorktreeError(target->Folder.string() + " (" + tree.Base + ") has uncommitted changes: commit or stash them before merging.");
    // --ff fast-forwards when it can and otherwise makes a merge commit; --no-ff always makes a
    // merge commit.
    const TGitResult r = Git(target->Folder, {"merge", "--no-edit", AMode == TMergeMode::MergeCommit ? "--no-ff" : "--ff",
                                              "refs/heads/" + tree.Branch});
    if (!r.Ok()) {
        // Stopped half-way (conflicts): the base folder goes back to where it was.
        if (Git(target->Folder, {"rev-parse", "--quiet", "--verify", "MERGE_HEAD"}).Ok())
            Git(target->Folder, {"merge", "--abort"});
        // git names the first conflict on its output; other failures explain themselves on stderr.
        std::string line;
        std::istringstream in(r.Out);
        for (std::string l; line.empty() && std::getline(in, l);)
            if (l.rfind("CONFLICT", 0) == 0)
                line = l;
        if (line.empty())
            line = GitProblemLine(r.Err);
        if (line.empty())
            line = GitProblemLine(r.Out);
        throw TWorktreeError("Merging " + tree.Branch + " into " + tree.Base + " failed, nothing was changed: " + line);
    }
    // With --ff either outcome is possible, so the reply reads which one happened from git's
    // output.
    const bool fastForward = r.Out.find("Fast-forward") != std::string::npos;
    return tree.Branch + " merged into " + tree.Base + (fastForward ? " (fast-forward)." : " (merge commit).");
}

TRemovalLoss TWorktrees::WhatRemovalLoses(const fs::path& AFolder) {
    const TTree tree = WorktreeTree(AFolder);
    TRemovalLoss loss;
    // This status includes untracked files, since removing the folder deletes them too.
    loss.Tree = ParseStatus(Must(tree.Top, {"status", "--porcelain=v2", "-z"}, "Reading the state failed"));
    const std::string log =
        Must(tree.Top, {"log", "--format=%h %s", tree.Base + ".." + "refs/heads/" + tree.Branch}, "Listing the commits failed");
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            loss.UnmergedCommits.push_back(line);
    return loss;
}

void TWorktrees::Remove(const fs::path& AFolder, const TRemovalLoss& AAccepted) {
    const TTree tree = WorktreeTree(AFolder);
    const TRemovalLoss loss = WhatRemovalLoses(AFolder);
    // Claude may have gone on working while the user read the question: what they agreed to
    // lose must still be all there is.
    const auto accepted = [&AAccepted](const std::string& ACommit) {
        return std::find(AAccepted.UnmergedCommits.begin(), AAccepted.UnmergedCommits.end(), ACommit) !=
               AAccepted.UnmergedCommits.end();
    };
    // The loss is re-measured and must not exceed what was accepted. Example: accepting 2 changed
    // files while 3 are now changed refuses the removal, and so does any commit line missing from
    // the accepted list.
    const bool beyond = loss.Tree.Changed > AAccepted.Tree.Changed || loss.Tree.Untracked > AAccepted.Tree.Untracked ||
                        !std::all_of(loss.UnmergedCommits.begin(), loss.UnmergedCommits.end(), accepted);
    if (beyond)
        throw TWorktreeError(RemovalLossText(tree.Branch, loss) + "\nNothing was removed.");
    std::vector<std::string> remove = {"worktree", "remove"};
    // --force is needed only when files would be lost, and that loss has already been accepted.
    if (loss.Tree.Dirty())
        remove.push_back("--force");
    remove.push_back(tree.Top.string());
    // Run from the main folder. If the removal fails, Must throws before the branch is deleted, so
    // the branch is kept.
    Must(tree.Main, remove, "Removing the worktree " + tree.Top.string() + " failed");
    // What the branch held is merged or given up by now, so git's own merged check (against
    // whatever the main folder has checked out) has nothing left to protect.
    Must(tree.Main, {"branch", "-D", tree.Branch}, "Deleting the branch " + tree.Branch + " failed");
}

} // namespace tsr
