// Keeps the window's tab list on disk as the tabs change, so a crash loses no tab, and brings
// back the tabs of earlier runs: this window's, and those of every window that is gone. The
// tabs themselves and the files' rules are elsewhere (u_sessiontabs.h, u_tablist.h).
#pragma once

#include "u_tablist.h"

#include <filesystem>

namespace tsr {

class TSessionTabs;

class TTabKeeper {
public:
    TTabKeeper(TSessionTabs& ATabs, std::filesystem::path ASettingsFile);

    // Takes this window's number for its list (see TTabListStore::Claim).
    void Claim(bool AKeepOthers) { FStore.Claim(AKeepOthers); }
    // Opens the tabs of the windows that are gone (the last run's, closed or crashed) and
    // writes the list that now holds them.
    void Restore();
    // Writes the list when it changed; nothing while Restore is still opening tabs.
    void Save();

private:
    TSessionTabs& FTabs;
    TTabListStore FStore;
    bool FRestoring = false;
};

} // namespace tsr
