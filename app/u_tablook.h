// How a session tab looks and what the program parameters ask for: pure rules the main
// window only shows or carries out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tsr {

struct TTabColours {
    uint32_t Normal;  // 0xRRGGBB
    uint32_t Active;  // also hovered and pressed
};

// Waiting blinks between two reds; busy is blue; otherwise green.
TTabColours TabColours(bool AWaiting, bool AWaitBlinkOn, bool ABusy);

// "Claude N".
std::string DefaultTabTitle(int ANumber);

// Trimmed like the dialogs trim (blanks and control characters at both ends).
std::string TrimTitle(const std::string& AText);

// "--worktree [DIR [BRANCH]]": a session in a new worktree of DIR's repository ("" = the usual
// folder) on branch BRANCH ("" = asked for).
inline constexpr const char* kWorktreeOption = "--worktree";
struct TWorktreeParam {
    std::string Dir;
    std::string Branch;
    bool operator==(const TWorktreeParam&) const = default;
};

// The program parameters: "/genki:<ring>" (any case, last one wins), "--new-session" and
// "--worktree" with the up to two parameters after it that are no options are taken out; the
// rest stays in order.
struct TProgramParams {
    std::optional<std::string> GenkiDevice;
    bool NewSession = false;
    std::optional<TWorktreeParam> Worktree;
    std::vector<std::string> Pending;
};
TProgramParams ParseProgramParams(const std::vector<std::string>& AArgs);

// What the remaining parameters open: when every one names an existing folder (AIsFolder),
// one session per folder with the default title (what a file manager passes); else exactly
// one is the window title (empty: the program's name); otherwise pairs of directory and
// title, an odd last one a directory alone.
struct TStartupPlan {
    std::optional<std::string> WindowTitle;
    std::vector<std::pair<std::string, std::string>> Sessions;
};
TStartupPlan PlanStartupSessions(const std::vector<std::string>& APending,
                                 const std::function<bool(const std::string&)>& AIsFolder = {});

// The window title a dialog answer gives: trimmed, empty -> "Tessarine".
std::string WindowTitleFromInput(const std::string& AText);

} // namespace tsr
