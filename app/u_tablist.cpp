#include "u_tablist.h"

#include "u_filelock.h"
#include "u_filewrite.h"
#include "u_ini.h"
#include "u_leftovers.h"
#include "u_settingskeys.h"
#include "u_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tsr {

namespace fs = std::filesystem;

namespace {

using K = TSettingsKeys;
constexpr const char* kListPrefix = "tabs-";
constexpr const char* kListSuffix = ".ini";
constexpr const char* kLockSuffix = ".lock";
// A list is a handful of tabs; a count beyond this is not one we wrote.
constexpr int kMaxTabs = 1000;

fs::path LockFileName(const fs::path& ASettingsFile, int ANumber) {
    return ASettingsFile.parent_path() / (kListPrefix + std::to_string(ANumber) + kLockSuffix);
}

std::vector<TSavedTab> ReadTabs(const TIniDocument& AIni) {
    int count = 0;
    const std::string c(TrimBlanks(AIni.Get(K::TabsSection, K::TabCount).value_or("0")));
    std::from_chars(c.data(), c.data() + c.size(), count);
    std::vector<TSavedTab> tabs;
    for (int i = 1; i <= std::clamp(count, 0, kMaxTabs); ++i) {
        const std::string n = std::to_string(i);
        TSavedTab t;
        t.Dir = AIni.Get(K::TabsSection, K::TabDir + n).value_or("");
        t.Title = AIni.Get(K::TabsSection, K::TabTitle + n).value_or("");
        t.SessionId = std::string(TrimBlanks(AIni.Get(K::TabsSection, K::TabSessionId + n).value_or("")));
        if (!t.Dir.empty())
            tabs.push_back(t);
    }
    return tabs;
}

std::string TabsText(const std::vector<TSavedTab>& ATabs) {
    const auto oneLine = [](const std::string& AText) { return AText.find_first_of("\r\n") == std::string::npos; };
    const auto plainId = [](const std::string& AId) {
        return std::all_of(AId.begin(), AId.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        });
    };
    TIniDocument ini;
    int n = 0;
    for (const TSavedTab& t : ATabs) {
        // A folder that cannot be written as one line cannot be read back either.
        if (t.Dir.empty() || !oneLine(t.Dir))
            continue;
        const std::string i = std::to_string(++n);
        ini.Set(K::TabsSection, K::TabDir + i, t.Dir);
        ini.Set(K::TabsSection, K::TabTitle + i, oneLine(t.Title) ? t.Title : std::string());
        ini.Set(K::TabsSection, K::TabSessionId + i, plainId(t.SessionId) ? t.SessionId : std::string());
    }
    ini.Set(K::TabsSection, K::TabCount, std::to_string(n));
    return ini.Text();
}

bool WriteTabs(const fs::path& AFile, const std::vector<TSavedTab>& ATabs) {
    try {
        WriteFileAtomic(AFile, TabsText(ATabs), 0600);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

std::string ResumableSessionId(const std::string& AReportedId, bool AReportedHasTranscript,
                               const std::string& ARestoredId) {
    if (!AReportedId.empty() && AReportedHasTranscript)
        return AReportedId;
    return ARestoredId;
}

fs::path TabListFileName(const fs::path& ASettingsFile, int ANumber) {
    return ASettingsFile.parent_path() / (kListPrefix + std::to_string(ANumber) + kListSuffix);
}

std::optional<std::vector<TSavedTab>> LoadTabList(const fs::path& ASettingsFile, int ANumber) {
    fs::path file = TabListFileName(ASettingsFile, ANumber);
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        if (ANumber != 1 || !fs::exists(ASettingsFile, ec))
            return std::vector<TSavedTab>();
        file = ASettingsFile; // the one list of older versions
    }
    try {
        return ReadTabs(TIniDocument(ReadFileBytes(file)));
    } catch (...) {
        return std::nullopt;
    }
}

TTabListStore::TTabListStore(fs::path ASettingsFile) : FSettingsFile(std::move(ASettingsFile)) {}

TTabListStore::~TTabListStore() = default;

bool TTabListStore::Claim(bool AKeepOthers) {
    if (FNumber > 0)
        return true;
    std::error_code ec;
    fs::create_directories(FSettingsFile.parent_path(), ec);
    for (int n = 1; n <= TTabListTuning::MaxWindows; ++n) {
        // A list taken over is ours already, but it is not this window's.
        if (std::any_of(FTaken.begin(), FTaken.end(), [n](const auto& t) { return t.first == n; }))
            continue;
        if (AKeepOthers) {
            const auto list = LoadTabList(FSettingsFile, n);
            if (!list || !list->empty())
                continue;
        }
        if (auto lock = TFileLock::TryTake(LockFileName(FSettingsFile, n))) {
            // Read again under the lock: another start may have written it in between.
            const auto list = LoadTabList(FSettingsFile, n);
            if (AKeepOthers && (!list || !list->empty()))
                continue;
            if (!list)
                continue; // what cannot be read is not overwritten
            FNumber = n;
            FLock = std::move(lock);
            // Half-written lists of a window that died with this number.
            RemoveStaleWriteTemps(TabListFileName(FSettingsFile, n));
            return true;
        }
    }
    return false;
}

std::vector<TSavedTab> TTabListStore::TakeOver() {
    std::vector<TSavedTab> tabs;
    for (int n = 1; n <= TTabListTuning::MaxWindows; ++n) {
        if (n == FNumber)
            continue;
        const auto list = LoadTabList(FSettingsFile, n);
        if (!list || list->empty())
            continue;
        auto lock = TFileLock::TryTake(LockFileName(FSettingsFile, n));
        if (!lock)
            continue; // its window is open
        const auto locked = LoadTabList(FSettingsFile, n);
        if (!locked || locked->empty())
            continue;
        tabs.insert(tabs.end(), locked->begin(), locked->end());
        FTaken.emplace_back(n, std::move(lock));
    }
    // This window's own number holds an empty list (or one given up): nothing of it to take.
    Claim(true);
    return tabs;
}

bool TTabListStore::Save(const std::vector<TSavedTab>& ATabs) {
    if (FWritten && *FWritten == ATabs && FTaken.empty())
        return true;
    if (!Claim(true))
        return false;
    if (!WriteTabs(TabListFileName(FSettingsFile, FNumber), ATabs))
        return false;
    FWritten = ATabs;
    // Their tabs are in this list now: their own lists go, and with them the numbers.
    for (auto& [n, lock] : FTaken) {
        std::error_code ec;
        if (n == 1)
            WriteTabs(TabListFileName(FSettingsFile, n), {}); // else the old [Tabs] would come back
        else
            fs::remove(TabListFileName(FSettingsFile, n), ec);
    }
    FTaken.clear();
    return true;
}

} // namespace tsr
