// settings.ini: the INI document (order, comments and foreign keys kept) and the main
// window's settings with their defaults and load-time conversions. Reading never fails (a
// missing file is all defaults); writing is atomic and keeps what it does not own.
#pragma once

#include "u_colours.h"
#include "u_ini.h"
#include "u_usagelabels.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tsr {

// The official MCP Registry's public address.
inline constexpr const char* kDefaultMcpRegistry = "https://registry.modelcontextprotocol.io";

// A tab to reopen at the next start: its folder, title and the Claude session to resume
// (empty when Claude Code never named one).
struct TSavedTab {
    std::string Dir;
    std::string Title;
    std::string SessionId;
    bool operator==(const TSavedTab&) const = default;
};

struct TMainSettings {
    std::string LastWorkDir;
    bool RestoreTabs = true;
    std::vector<TSavedTab> Tabs;
    bool DesktopNotifications = true;
    int64_t BlockTokenLimit = 0;
    std::string Plan = kDefaultPlanName;
    int PlanMsgLimit = PlanMessageLimit(kDefaultPlanName);
    uint32_t BackColor = SwapRedBlue(TColours::Background); // Windows BGR order, as stored
    std::string BackgroundVideoFolder;
    bool VideoRandomOrder = true;
    std::string Watermark;
    int VideoVolume = 100;
    // The skills catalog server: the user's choice, so none until one is set.
    std::string SkillsServer;
    std::string McpRegistry = kDefaultMcpRegistry;
};

// "<app data>/settings.ini".
std::filesystem::path SettingsFileName();

// Reads the settings (defaults for what is missing) and applies the load-time rules: the
// old token limit 880000 becomes 0 in the file too, a missing Plan is written as "max20",
// missing BackgroundVideoFolder, Watermark and SkillsServer are written empty, a missing
// McpRegistry with the official registry's address, a LastWorkDir that is not
// an existing folder becomes AProfileDir. A file that exists but cannot be read is left
// untouched.
TMainSettings LoadMainSettings(const std::filesystem::path& AFile, const std::string& AProfileDir);

// Writes LastWorkDir, the UI keys and the saved tabs (when there are any, or were), keeping
// every other line of the file. A tab whose folder or title would break the file's lines, or
// whose session id is not a plain name, is saved without what is wrong with it. Never raises;
// returns false when the file could not be written (or could not be read first).
bool SaveMainSettings(const std::filesystem::path& AFile, const TMainSettings& ASettings);

} // namespace tsr
