/*
 * Reads settings.ini into a TMainSettings and writes it back. LoadMainSettings parses the file
 * through ReadIni, fills each field with ReadInt32, ReadBool or a plain Get, and adds absent keys
 * to the same TIniDocument, marking it dirty so the document is rewritten once at the end.
 * SaveMainSettings reads the current file again and sets only its own keys before an atomic write,
 * so the document's other lines stay. Neither writes over a file that exists but could not be
 * read.
 */
#include "u_settings.h"

#include "u_colours.h"
#include "u_errorlog.h"
#include "u_filewrite.h"
#include "u_settingskeys.h"
#include "u_text.h"
#include "u_usagelabels.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace tsr {

namespace fs = std::filesystem;

namespace {

using K = TSettingsKeys;
constexpr const char* kDefaultWorkDir = "C:\\Development\\Projekte";
constexpr int64_t kRetiredTokenLimit = 880000;
constexpr uint32_t kDefaultBackColor = SwapRedBlue(TColours::Background); // stored in BGR order

std::string Lower(const std::string& s) { return AsciiLower(s); }
std::string Trim(const std::string& s) { return std::string(TrimBlanks(s)); }

// The whole trimmed text must be a decimal integer: " 42 " gives 42, but "42px", "+5" and values
// beyond int64 give nullopt.
std::optional<int64_t> ToInt(const std::string& AText) {
    const std::string t = Trim(AText);
    int64_t v = 0;
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size())
        return std::nullopt;
    return v;
}

// Like a 32-bit INI integer read: what does not fit or does not parse is the default.
int64_t ReadInt32(const TIniDocument& AIni, const char* ASection, const char* AKey, int64_t ADefault) {
    const auto v = AIni.Get(ASection, AKey);
    if (!v)
        return ADefault;
    const auto n = ToInt(*v);
    // A value such as 3000000000 parses as int64 but lies above INT32_MAX, so it reads as
    // ADefault, just like text that does not parse.
    if (!n || *n < INT32_MIN || *n > INT32_MAX)
        return ADefault;
    return *n;
}

// Any integer counts by its truth ("2" is true, "0" false); otherwise only "true" or "false" are
// accepted, in any case and with blanks around, and anything else such as "yes" gives ADefault.
bool ReadBool(const TIniDocument& AIni, const char* ASection, const char* AKey, bool ADefault) {
    const auto v = AIni.Get(ASection, AKey);
    if (!v)
        return ADefault;
    const auto n = ToInt(*v);
    if (n)
        return *n != 0;
    const std::string l = Lower(Trim(*v));
    if (l == "true")
        return true;
    if (l == "false")
        return false;
    return ADefault;
}

// An empty path is ruled out before the file system is asked; the error_code overload turns an
// unreachable path into false instead of an exception.
bool DirExists(const std::string& APath) {
    std::error_code ec;
    return !APath.empty() && fs::is_directory(APath, ec);
}

} // namespace

fs::path SettingsFileName() { return AppDataFolder() / K::FileName; }

namespace {

// Missing lets loading go on from defaults and still write the file; Failed stands for any
// exception while reading or parsing, after which nothing is written over the file.
enum class TRead { Missing, Ok, Failed };

TRead ReadIni(const fs::path& AFile, TIniDocument& AIni) {
    std::error_code ec;
    if (!fs::exists(AFile, ec))
        return TRead::Missing;
    try {
        AIni = TIniDocument(ReadFileBytes(AFile));
        return TRead::Ok;
    } catch (...) {
        return TRead::Failed;
    }
}

} // namespace

TMainSettings LoadMainSettings(const fs::path& AFile, const std::string& AProfileDir) {
    TMainSettings s;
    TIniDocument ini;
    const TRead read = ReadIni(AFile, ini);
    bool dirty = false;

    // The default here still has to pass the folder check near the end, which replaces anything
    // that is not an existing folder with AProfileDir.
    s.LastWorkDir = ini.Get(K::SessionSection, K::LastWorkDir).value_or(kDefaultWorkDir);
    s.BlockTokenLimit = ReadInt32(ini, K::UsageSection, K::BlockTokenLimit, 0);
    // Only this exact value is retired, and it is set to "0" in the document as well, so the file
    // stops holding it.
    if (s.BlockTokenLimit == kRetiredTokenLimit) {
        // The old built-in default: the limit now comes from the plan.
        s.BlockTokenLimit = 0;
        ini.Set(K::UsageSection, K::BlockTokenLimit, "0");
        dirty = true;
    }
    // Negative limits become 0 in memory only; the file keeps them.
    if (s.BlockTokenLimit < 0)
        s.BlockTokenLimit = 0;
    // A stored Plan is only trimmed and lowercased here; NormalisePlanName below maps it before
    // its message limit is looked up.
    if (const auto plan = ini.Get(K::UsageSection, K::Plan)) {
        s.Plan = Lower(Trim(*plan));
    } else {
        s.Plan = kDefaultPlanName;
        ini.Set(K::UsageSection, K::Plan, kDefaultPlanName);
        dirty = true;
    }
    // The mask keeps the low 24 bits, so bits above the three colour bytes are dropped; a value
    // outside 32-bit range gives the default colour.
    s.BackColor = static_cast<uint32_t>(ReadInt32(ini, K::UiSection, K::BackColor, kDefaultBackColor)) & 0xFFFFFF;
    if (const auto v = ini.Get(K::UiSection, K::BackgroundVideoFolder)) {
        s.BackgroundVideoFolder = *v;
    } else {
        ini.Set(K::UiSection, K::BackgroundVideoFolder, "");
        dirty = true;
    }
    s.VideoRandomOrder = ReadBool(ini, K::UiSection, K::VideoRandomOrder, true);
    if (const auto v = ini.Get(K::UiSection, K::Watermark)) {
        s.Watermark = *v;
    } else {
        ini.Set(K::UiSection, K::Watermark, "");
        dirty = true;
    }
    // Clamped to 0..100 in memory only: 150 reads as 100 and -5 as 0.
    s.VideoVolume = static_cast<int>(std::clamp<int64_t>(ReadInt32(ini, K::UiSection, K::VideoVolume, 100), 0, 100));
    if (const auto v = ini.Get(K::ExtensionsSection, K::SkillsServer)) {
        s.SkillsServer = Trim(*v);
    } else {
        ini.Set(K::ExtensionsSection, K::SkillsServer, "");
        dirty = true;
    }
    if (const auto v = ini.Get(K::ExtensionsSection, K::McpRegistry)) {
        // A blank value reads as the default address but stays blank in the file.
        s.McpRegistry = Trim(*v).empty() ? kDefaultMcpRegistry : Trim(*v);
    } else {
        ini.Set(K::ExtensionsSection, K::McpRegistry, kDefaultMcpRegistry);
        dirty = true;
    }

    {
        // A width or height of 0 (absent or unparseable) drops the saved place; left and top need
        // only be present, and one that does not parse reads as 0.
        const int64_t w = ReadInt32(ini, K::WindowSection, K::WindowWidth, 0);
        const int64_t h = ReadInt32(ini, K::WindowSection, K::WindowHeight, 0);
        // Half a record (a hand edit) is no place to go back to.
        if (w > 0 && h > 0 && ini.Get(K::WindowSection, K::WindowLeft) && ini.Get(K::WindowSection, K::WindowTop))
            s.WindowPlace = TPlaceRect{static_cast<int>(ReadInt32(ini, K::WindowSection, K::WindowLeft, 0)),
                                       static_cast<int>(ReadInt32(ini, K::WindowSection, K::WindowTop, 0)),
                                       static_cast<int>(w), static_cast<int>(h)};
        s.WindowMaximized = ReadBool(ini, K::WindowSection, K::WindowMaximized, false);
    }
    s.RestoreTabs = ReadBool(ini, K::SessionSection, K::RestoreTabs, true);
    s.DesktopNotifications = ReadBool(ini, K::UiSection, K::DesktopNotifications, true);

    s.Plan = NormalisePlanName(s.Plan);
    s.PlanMsgLimit = PlanMessageLimit(s.Plan);
    // Checked after reading, so a stored folder and the default are judged alike; AProfileDir
    // itself is not checked.
    if (!DirExists(s.LastWorkDir))
        s.LastWorkDir = AProfileDir;

    // The load-time rewrites go to disk at once, but never over a file we could not read.
    if (dirty && read != TRead::Failed) {
        try {
            // A failed write is ignored: the settings already read are still returned.
            WriteFileAtomic(AFile, ini.Text());
        } catch (...) {
        }
    }
    return s;
}

bool SaveMainSettings(const fs::path& AFile, const TMainSettings& ASettings) {
    try {
        TIniDocument ini;
        if (ReadIni(AFile, ini) == TRead::Failed)
            return false; // keep a file we cannot read rather than replace it with less
        // Plan, BlockTokenLimit, RestoreTabs and DesktopNotifications are not set here, so their
        // lines in the file stay as they are. A missing file reads as Missing and leaves the
        // document empty, so the file is created with only these keys.
        ini.Set(K::SessionSection, K::LastWorkDir, ASettings.LastWorkDir);
        ini.Set(K::UiSection, K::BackColor, std::to_string(ASettings.BackColor));
        ini.Set(K::UiSection, K::BackgroundVideoFolder, ASettings.BackgroundVideoFolder);
        ini.Set(K::UiSection, K::VideoRandomOrder, ASettings.VideoRandomOrder ? "1" : "0");
        ini.Set(K::UiSection, K::Watermark, ASettings.Watermark);
        ini.Set(K::UiSection, K::VideoVolume, std::to_string(ASettings.VideoVolume));
        ini.Set(K::ExtensionsSection, K::SkillsServer, ASettings.SkillsServer);
        ini.Set(K::ExtensionsSection, K::McpRegistry, ASettings.McpRegistry);
        // Without a place no window key is set, so window lines already in the file, the maximised
        // flag included, are kept.
        if (const auto& w = ASettings.WindowPlace) {
            ini.Set(K::WindowSection, K::WindowLeft, std::to_string(w->X));
            ini.Set(K::WindowSection, K::WindowTop, std::to_string(w->Y));
            ini.Set(K::WindowSection, K::WindowWidth, std::to_string(w->Width));
            ini.Set(K::WindowSection, K::WindowHeight, std::to_string(w->Height));
            ini.Set(K::WindowSection, K::WindowMaximized, ASettings.WindowMaximized ? "1" : "0");
        }
        WriteFileAtomic(AFile, ini.Text());
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace tsr
