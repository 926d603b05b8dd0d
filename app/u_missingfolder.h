// What a restored tab shows instead of a session when its folder is gone (a renamed project,
// an unplugged drive): it says so, and offers another folder or closing the tab. Claude is
// not started anywhere until the user has chosen; the tab keeps its place in the saved list
// meanwhile, so a drive plugged in before the next start brings the session back.
#pragma once

#include "u_tablist.h"

#include <QWidget>
#include <functional>

namespace tsr {

class TMissingFolderPage : public QWidget {
    Q_OBJECT
public:
    TMissingFolderPage(QWidget* AParent, TSavedTab ATab);
    const TSavedTab& Tab() const { return FTab; }

    std::function<void()> OnPickFolder;
    std::function<void()> OnCloseTab;

private:
    TSavedTab FTab;
};

// The page's message for a tab whose folder ADir is gone.
QString MissingFolderText(const QString& ADir);

} // namespace tsr
