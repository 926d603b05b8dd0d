#include "u_tabkeeper.h"

#include "u_sessiontabs.h"

namespace tsr {

TTabKeeper::TTabKeeper(TSessionTabs& ATabs, std::filesystem::path ASettingsFile)
    : FTabs(ATabs), FStore(std::move(ASettingsFile)) {}

void TTabKeeper::Restore() {
    const std::vector<TSavedTab> tabs = FStore.TakeOver();
    // One write once all are open: a list written halfway would stand for the lists taken
    // over, which are only let go after that write.
    FRestoring = true;
    for (const TSavedTab& tab : tabs)
        FTabs.OpenRestoredTab(tab);
    FRestoring = false;
    Save();
}

void TTabKeeper::Save() {
    if (!FRestoring)
        FStore.Save(FTabs.SavedTabs());
}

} // namespace tsr
