/*
 * Turns git's porcelain output into plain values and builds the short texts shown for a branch.
 * Each parser first cuts the text at NUL bytes with SplitNul, then walks the fields in order, so a
 * field's meaning can depend on the fields before it: worktree attributes attach to the entry
 * opened by the last "worktree " line, and rename entries use up the path fields that follow them.
 * GitProblemLine picks one message line out of git's output, and BranchStateLabel and
 * BranchStateTooltip format a TBranchState using the counts ParseStatus produced.
 */
#include "u_gitparse.h"

#include <sstream>

namespace tsr {

namespace {

// A trailing NUL adds no empty last part, but two NULs in a row add an empty part, which is how
// the blank attribute between worktree records arrives: "a\0\0b\0" gives "a", "", "b", and an
// empty text gives no parts.
std::vector<std::string> SplitNul(const std::string& AText) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < AText.size()) {
        size_t end = AText.find('\0', start);
        if (end == std::string::npos)
            end = AText.size();
        parts.push_back(AText.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool StartsWith(const std::string& AText, const std::string& APrefix) {
    // When the prefix is longer than the text, compare uses the whole text, which cannot equal the
    // prefix, so a short line never matches.
    return AText.compare(0, APrefix.size(), APrefix) == 0;
}

constexpr const char* kHeads = "refs/heads/";

} // namespace

std::vector<TWorktreeEntry> ParseWorktreeList(const std::string& AText) {
    std::vector<TWorktreeEntry> list;
    // Records are attribute lines ended by NUL, with an empty attribute between records.
    for (const std::string& line : SplitNul(AText)) {
        // "worktree " is 9 characters, so substr(9) leaves the path. Each such line opens a new
        // entry that the following attribute lines fill in.
        if (StartsWith(line, "worktree ")) {
            list.push_back({});
            list.back().Folder = std::filesystem::path(line.substr(9));
        } else if (list.empty()) {
            continue;
        } else if (StartsWith(line, "branch ")) {
            // "branch " is 7 characters. A ref such as "refs/heads/feature/x" becomes "feature/x",
            // while a ref outside refs/heads is kept whole.
            std::string ref = line.substr(7);
            if (StartsWith(ref, kHeads))
                ref = ref.substr(std::string(kHeads).size());
            list.back().Branch = ref;
        } else if (line == "bare") {
            list.back().Bare = true;
        } else if (StartsWith(line, "prunable")) {
            list.back().Prunable = true;
        }
    }
    return list;
}

TTreeStatus ParseStatus(const std::string& AText) {
    TTreeStatus status;
    const std::vector<std::string> parts = SplitNul(AText);
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        // "# branch.head " is 14 characters. For a detached HEAD git prints "(detached)" here, and
        // that becomes "" to match TTreeStatus's convention.
        if (StartsWith(p, "# branch.head ")) {
            status.Branch = p.substr(14);
            if (status.Branch == "(detached)")
                status.Branch.clear();
        } else if (StartsWith(p, "1 ") || StartsWith(p, "u ")) {
            ++status.Changed;
        } else if (StartsWith(p, "2 ")) {
            ++status.Changed;
            ++i; // a rename or copy carries its original path as the next field
        } else if (StartsWith(p, "? ")) {
            ++status.Untracked;
        }
    }
    return status;
}

std::vector<TChangedFile> ParseNameStatus(const std::string& AText) {
    std::vector<TChangedFile> files;
    const std::vector<std::string> parts = SplitNul(AText);
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& code = parts[i];
        // An empty field, such as one produced by doubled NULs, is not a status code and is
        // skipped.
        if (code.empty())
            continue;
        const char kind = code[0];
        // A rename or copy is followed by the old and the new path, and everything else by one
        // path. Example: "R100\0a.txt\0b.txt\0" gives {'R', "b.txt"}. A copy is reported as 'A'
        // under its new name and a type change 'T' as 'M'. A code whose path fields are cut off at
        // the end of the text adds nothing.
        if ((kind == 'R' || kind == 'C') && i + 2 < parts.size()) {
            files.push_back({kind == 'C' ? 'A' : 'R', parts[i + 2]});
            i += 2;
        } else if (i + 1 < parts.size()) {
            files.push_back({kind == 'T' ? 'M' : kind, parts[i + 1]});
            i += 1;
        }
    }
    return files;
}

std::string FirstLine(const std::string& AText) {
    // Leading blanks and line breaks are skipped, so "\n  hello\r\nworld" gives "hello", and a
    // text made only of blanks gives "".
    size_t start = AText.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return {};
    size_t end = AText.find_first_of("\r\n", start);
    return AText.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string GitProblemLine(const std::string& AText) {
    std::istringstream in(AText);
    std::string last;
    // Each line is trimmed through FirstLine. The first line starting with "fatal:" or "error:"
    // wins at once. Example: "warning: x\nfatal: y\n" gives "fatal: y", while "a\nb\n" gives "b".
    for (std::string line; std::getline(in, line);) {
        line = FirstLine(line);
        if (line.rfind("fatal:", 0) == 0 || line.rfind("error:", 0) == 0)
            return line;
        if (!line.empty())
            last = line;
    }
    return last;
}

std::string BranchStateLabel(const TBranchState& AState) {
    if (AState.Missing)
        return AState.Branch + " (worktree removed)";
    // Example: Branch "feature", Ahead 2, Behind 0, Changed 1, Untracked 2 gives "feature ↑2 ● 3
    // changed". Untracked files count as changed here.
    std::string label = AState.Branch.empty() ? std::string("(detached)") : AState.Branch;
    if (AState.Ahead > 0)
        label += " \u2191" + std::to_string(AState.Ahead);
    if (AState.Behind > 0)
        label += " \u2193" + std::to_string(AState.Behind);
    const int changed = AState.Tree.Changed + AState.Tree.Untracked;
    if (changed > 0)
        label += " \u25CF " + std::to_string(changed) + " changed";
    return label;
}

std::string BranchStateTooltip(const std::filesystem::path& AFolder, const TBranchState& AState) {
    std::ostringstream s;
    s << AFolder.string() << "\n";
    if (AState.Missing) {
        s << "The worktree of branch " << AState.Branch << " was removed outside Tessarine.";
        return s.str();
    }
    s << "Branch " << (AState.Branch.empty() ? std::string("(detached)") : AState.Branch);
    // The ahead and behind clause appears only when a base is known, and only "commit" is
    // pluralised, so Ahead 1 and Behind 3 read "1 commit ahead, 3 behind".
    if (!AState.Base.empty())
        s << " from " << AState.Base << ": " << AState.Ahead << " commit" << (AState.Ahead == 1 ? "" : "s")
          << " ahead, " << AState.Behind << " behind";
    s << "\n";
    const int changed = AState.Tree.Changed + AState.Tree.Untracked;
    if (changed == 0)
        s << "No uncommitted changes";
    else
        s << changed << " file" << (changed == 1 ? "" : "s") << " with uncommitted changes";
    return s.str();
}

} // namespace tsr
