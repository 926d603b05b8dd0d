// settings.ini: the INI document (order, comments and foreign keys kept) and the main
// window's settings with their defaults and load-time conversions. Reading never fails (a
// missing file is all defaults); writing is atomic and keeps what it does not own.
#pragma once

#include "u_colours.h"
#include "u_ini.h"
#include "u_usagelabels.h"
#include "u_windowplace.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tsr {

// The official MCP Registry's public address.
inline constexpr const char* kDefaultMcpRegistry = "https://registry.modelcontextprotocol.io";

struct TMainSettings {
    std::string LastWorkDir;
    bool RestoreTabs = true;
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
    // Where the window was last closed (none before the first close) and whether maximised.
    std::optional<TPlaceRect> WindowPlace;
    bool WindowMaximized = false;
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

// Writes LastWorkDir and the UI keys, keeping every other line of the file (the windows' tab
// lists have files of their own, u_tablist.h). Never raises; returns false when the file could
// not be written (or could not be read first).
bool SaveMainSettings(const std::filesystem::path& AFile, const TMainSettings& ASettings);

} // namespace tsr
