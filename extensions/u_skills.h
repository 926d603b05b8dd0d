// The skills catalog and installer without any window: the catalog's format and cache, the
// listing rules and texts, installing a skill's archive into the project's .claude/skills and
// removing it again, and the request sent to Claude when nothing in the catalog fits.
#pragma once

#include "u_zipextract.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tsr {

struct TSkillEntry {
    std::string Name;
    std::string Title;
    std::string Slug;
    std::string Collar;
    std::string Version;
    bool ComputerWork = false;
    std::string Repo;
};

// Where the catalog comes from: the catalog server's address (empty: none configured) and the
// cache folder (SkillsCacheDir in the program).
struct TSkillsSource {
    std::string Server;
    std::filesystem::path CacheDir;
};

inline constexpr const char* kCatalogPath =
    "/skills-core/marketplace/raw/branch/main/marketplace.json";
inline constexpr const char* kCatalogBrowsePath = "/explore/repos";
inline constexpr const char* kCatalogFileName = "marketplace.json";
inline constexpr int kCatalogMaxTimeSec = 30;
inline constexpr int kArchiveMaxTimeSec = 90;
// An archive never unpacks to more than the extraction cap, so a bigger download is no skill.
inline constexpr uint64_t kArchiveDownloadCap = kZipExtractCap;
inline constexpr size_t kMaxListed = 500;
inline constexpr const char* kNoCatalogServer =
    "No catalog server set - add SkillsServer=https://\xE2\x80\xA6 to settings.ini.";

std::string CatalogUrl(const std::string& AServer);
std::string CatalogBrowseUrl(const std::string& AServer);
std::string SkillArchiveUrl(const std::string& AServer, const std::string& ASlug);

// A slug names a folder of .claude/skills, so it must be one plain path step.
bool IsSafeSlug(const std::string& ASlug);

// Reads a catalog: true when at least one entry with a (safe) slug remains. Text that is not
// JSON gives false; JSON of another kind than an array raises std::runtime_error.
bool ParseCatalog(const std::string& AText, std::vector<TSkillEntry>& AEntries);

// The cached catalog when younger than a day (unless AForce), else a fresh download (which then
// replaces the cache), else the cache however old. False with the reason in AError when none of
// that works. When the saved list stands in for a download that failed, the result is true and
// ANote says so (empty otherwise). Setting ACancel stops the download (kDownloadCancelledText,
// the old cache left as it is). The cache is only ever replaced by a whole, valid catalog.
bool LoadCatalogFile(const TSkillsSource& ASource, std::vector<TSkillEntry>& AEntries,
                     std::string& AError, const std::atomic<bool>* ACancel = nullptr,
                     bool AForce = false, std::string* ANote = nullptr);

// ".claude/skills" in the project folder.
std::filesystem::path SkillsFolder(const std::string& AProjectDir);
// The names of the subfolders of the project's skills folder, sorted.
std::vector<std::string> ListInstalledSkills(const std::string& AProjectDir);
// A skill is installed when a folder carries its slug, in any letter case.
bool IsInstalled(const std::vector<std::string>& AInstalled, const std::string& ASlug);

// Downloads the skill's archive (at most kArchiveDownloadCap), unpacks it in a fresh work folder
// (TWorkFolder, "tsr-skill-<id>" in the temporary folder) and moves the skill's folder to
// .claude/skills/<slug>, replacing an older one. False with the reason in AError. Setting
// ACancel stops the download; the work folder goes and the project is left as it was.
bool InstallSkill(const std::string& AServer, const std::string& ASlug,
                  const std::string& AProjectDir, std::string& AError,
                  const std::atomic<bool>* ACancel = nullptr);
// Deletes the skill's folder (in whatever letter case it carries); a folder already gone counts
// as removed.
bool RemoveSkill(const std::string& AProjectDir, const std::string& ASlug, std::string& AError);

// What the list shows for a filter text: the kept entries (at most 500), their display texts
// and the status line.
struct TSkillListing {
    std::vector<TSkillEntry> Kept;
    std::vector<std::string> Texts;
    std::string Status;
};
TSkillListing FilterSkills(const std::vector<TSkillEntry>& AAll, const std::string& AFilter,
                           const std::vector<std::string>& AInstalled);

// "Installed: none (...)" or "Installed (n): a, b".
std::string InstalledLabelText(const std::vector<std::string>& ANames);

// Backslashes doubled, quotes escaped, line breaks as \n, tabs as blanks: one line.
std::string EscapePromptText(const std::string& AText);
// The request to Claude for a requirement (already trimmed) in the project folder.
std::string SkillPrompt(const std::string& ARequirement, const std::string& AProjectDir);

} // namespace tsr
