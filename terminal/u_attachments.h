// The attachments side panel's place in a tab: the column beside the terminal that will list
// the files, screenshots and links handed to Claude. For now it only holds its place and
// follows the terminal view; the list, the import and the clipboard watch come later.
#pragma once

#include <QWidget>

namespace tsr {

class TAttachmentsSide : public QWidget {
    Q_OBJECT
public:
    explicit TAttachmentsSide(QWidget* AParent);
    // The panel's width while it is shown (0: the terminal keeps the whole tab).
    int PreferredWidth() const { return 0; }
    // Shown with the terminal view, hidden while a web page is shown.
    void FollowTerminalView(bool ATerminalShown) { setVisible(ATerminalShown && PreferredWidth() > 0); }
};

// The summary note's place in a tab: the yellow overlay Claude's summary of the project will
// be shown in. It holds its place and stays hidden until the note is built.
class TSummaryView : public QWidget {
    Q_OBJECT
public:
    explicit TSummaryView(QWidget* AParent);
    bool Shown() const { return isVisible(); }
};

} // namespace tsr
