// The tab lists of the open windows, so that every window's tabs come back after a crash as
// after a close: one small file per window ("tabs-<n>.ini" beside settings.ini), rewritten
// atomically whenever its list changes, and a lock file per number that the window holds while
// it lives. A list whose lock nobody holds belongs to a window that is gone; the next start
// that restores takes it over. The [Tabs] section of settings.ini, where older versions kept
// the one list, is read as list 1 until list 1 has a file of its own.
// No Qt and no window: which tabs are open, and what to do with a list, is the caller's.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tsr {

class TFileLock;

// A tab to reopen at the next start: its folder, title and the Claude session to resume
// (empty: start afresh).
struct TSavedTab {
    std::string Dir;
    std::string Title;
    std::string SessionId;
    bool operator==(const TSavedTab&) const = default;
};

// The session a tab resumes at the next start: the one Claude reported once its transcript
// exists (the tab was talked in; before that Claude has nothing to resume and would only say
// so), else the one the tab was itself restored with, else none.
std::string ResumableSessionId(const std::string& AReportedId, bool AReportedHasTranscript,
                               const std::string& ARestoredId);

struct TTabListTuning {
    // Windows open at once, plus lists of windows that are gone and wait for a restoring start.
    static constexpr int MaxWindows = 64;
};

// "<folder of ASettingsFile>/tabs-<ANumber>.ini".
std::filesystem::path TabListFileName(const std::filesystem::path& ASettingsFile, int ANumber);
// List ANumber as stored (list 1 falls back to settings.ini's [Tabs]); nullopt when a file is
// there but cannot be read.
std::optional<std::vector<TSavedTab>> LoadTabList(const std::filesystem::path& ASettingsFile, int ANumber);

class TTabListStore {
public:
    explicit TTabListStore(std::filesystem::path ASettingsFile);
    ~TTabListStore();
    TTabListStore(const TTabListStore&) = delete;
    TTabListStore& operator=(const TTabListStore&) = delete;

    // Takes a number for this window unless it has one: the lowest free number whose list is
    // empty when AKeepOthers (the lists of windows that are gone wait for a restoring start),
    // else the lowest free one (an old list there is given up). False when none is free.
    bool Claim(bool AKeepOthers);
    // 0 while none is held.
    int Number() const { return FNumber; }
    // The tabs of every window that is gone, in number order, for this window to open; it
    // claims its own number (keeping others) when it has none. Their numbers stay held until
    // Save has written a list, which then holds their tabs, and their files are emptied then.
    std::vector<TSavedTab> TakeOver();
    // Writes ATabs when they differ from what was written last (claiming a number first,
    // keeping others, when none is held). False when it could not be written.
    bool Save(const std::vector<TSavedTab>& ATabs);

private:
    std::filesystem::path FSettingsFile;
    int FNumber = 0;
    std::unique_ptr<TFileLock> FLock;
    std::vector<std::pair<int, std::unique_ptr<TFileLock>>> FTaken;
    std::optional<std::vector<TSavedTab>> FWritten;
};

} // namespace tsr
