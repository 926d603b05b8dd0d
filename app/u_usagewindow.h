// The usage page's window: the program's own page (usage.html) in a web view, fed by a usage
// monitor of its own that reads the last thirty days of logs and follows them while the window
// is open. It exists only while open: closing it deletes the view, the monitor, its watch and
// its timer, so a closed page costs nothing.
#pragma once

#include <QWidget>

#include <memory>
#include <string>

class QTimer;
class QWebEngineView;

namespace tsr {

class TUsageMonitor;

class TUsagePageWindow : public QWidget {
public:
    explicit TUsagePageWindow(QWidget* AParent);
    ~TUsagePageWindow() override;

private:
    void Push();

    QWebEngineView* FView = nullptr;
    QTimer* FTimer = nullptr;
    std::unique_ptr<TUsageMonitor> FMonitor;
    std::string FData; // the latest figures, handed to the page once it has loaded
    bool FLoaded = false;
};

} // namespace tsr
