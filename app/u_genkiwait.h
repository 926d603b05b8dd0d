// The full-window "connecting" page shown while a ring named on the command line is being
// connected: an always-on-top borderless window over the main window with the animated wait
// page in a browser view.
#pragma once

#include <QWidget>

class QWebEngineView;

namespace tsr {

class TGenkiWait {
public:
    explicit TGenkiWait(QWidget* AOwner);
    ~TGenkiWait();
    // Shows the page over the owner's current bounds (made on first use).
    void Show();
    QWidget* Form() const { return FForm; }

private:
    QWidget* FOwner;
    QWidget* FForm = nullptr;
    QWebEngineView* FBrowser = nullptr;
};

} // namespace tsr
