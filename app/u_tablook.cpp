/*
 * Holds pure rules for how a tab is coloured and how the command line is split into options,
 * startup sessions and a window title. ParseProgramParams takes out the options, and
 * PlanStartupSessions decides what the remaining parameters open.
 */
#include "u_tablook.h"

#include "u_program.h"
#include "u_text.h"

#include <algorithm>
#include <cctype>

namespace tsr {

// Waiting is checked before busy, so a tab that is both waiting and busy blinks red.
TTabColours TabColours(bool AWaiting, bool AWaitBlinkOn, bool ABusy) {
    if (AWaiting && AWaitBlinkOn)
        return {0xE03030, 0xE03030};
    if (AWaiting)
        return {0x482020, 0x482020};
    if (ABusy)
        return {0x1050FF, 0x3878FF};
    return {0x206018, 0x44CC33};
}

std::string DefaultTabTitle(int ANumber) { return "Claude " + std::to_string(ANumber); }

std::string TrimTitle(const std::string& AText) { return std::string(TrimBlanks(AText)); }

TProgramParams ParseProgramParams(const std::vector<std::string>& AArgs) {
    TProgramParams r;
    const std::string prefix = TProgram::GenkiOption;
    for (size_t i = 0; i < AArgs.size(); ++i) {
        const std::string& a = AArgs[i];
        if (a == kWorktreeOption) {
            TWorktreeParam w;
            // A folder and a branch never start with "-"; the ring's option is no folder either.
            const auto isOption = [&prefix](std::string AText) {
                std::transform(AText.begin(), AText.end(), AText.begin(), [](unsigned char c) { return std::tolower(c); });
                return AText.starts_with('-') || AText.starts_with(prefix);
            };
            // Dir is filled first, then Branch, each only if the next parameter is no option.
            // "--worktree /src feat x" gives Dir /src and Branch feat and leaves x pending;
            // "--worktree -x" fills neither.
            for (std::string* f : {&w.Dir, &w.Branch})
                if (i + 1 < AArgs.size() && !isOption(AArgs[i + 1]))
                    *f = AArgs[++i];
            r.Worktree = w;
            continue;
        }
        // The first prefix-length characters are lowercased for a case-blind match. The size check
        // keeps a shorter parameter from matching, and the rest after the prefix becomes the
        // trimmed device name.
        std::string head = a.substr(0, prefix.size());
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        if (a.size() >= prefix.size() && head == prefix)
            r.GenkiDevice = TrimTitle(a.substr(prefix.size()));
        else if (a == TProgram::NewSessionOption)
            r.NewSession = true;
        else
            r.Pending.push_back(a);
    }
    return r;
}

TStartupPlan PlanStartupSessions(const std::vector<std::string>& APending,
                                 const std::function<bool(const std::string&)>& AIsFolder) {
    TStartupPlan p;
    // An empty list falls through all three cases and yields an empty plan.
    if (AIsFolder && !APending.empty() && std::all_of(APending.begin(), APending.end(), AIsFolder)) {
        for (const std::string& dir : APending)
            p.Sessions.emplace_back(dir, std::string());
        return p;
    }
    if (APending.size() == 1) {
        p.WindowTitle = WindowTitleFromInput(APending[0]);
        return p;
    }
    // "a T1 b" gives the sessions (a, T1) and (b, empty title).
    for (size_t i = 0; i < APending.size(); i += 2)
        p.Sessions.emplace_back(APending[i], i + 1 < APending.size() ? APending[i + 1] : std::string());
    return p;
}

std::string WindowTitleFromInput(const std::string& AText) {
    const std::string t = TrimTitle(AText);
    return t.empty() ? TProgram::Name : t;
}

} // namespace tsr
