#include "u_usagewindow.h"

#include "u_browsercontrol.h"
#include "u_errorlog.h"
#include "u_settingskeys.h"
#include "u_uiqueue_qt.h"
#include "u_usagelabels.h"
#include "u_usagemonitor.h"
#include "u_usagepage.h"
#include "u_webassets.h"

#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace tsr {

namespace {

constexpr int kPageWidth = 1000;
constexpr int kPageHeight = 760;

} // namespace

TUsagePageWindow::TUsagePageWindow(QWidget* AParent) : QWidget(AParent, Qt::Window) {
    setObjectName(QStringLiteral("FUsagePage"));
    setWindowTitle(QStringLiteral("Usage"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(kPageWidth, kPageHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ApplySceneGraphChoice();
    FView = new QWebEngineView(this);
    FView->setObjectName(QStringLiteral("FUsagePageBrowser"));
    FView->setAccessibleName(QStringLiteral("Usage history"));
    FView->setContextMenuPolicy(Qt::NoContextMenu);
    FView->page()->setBackgroundColor(QColor(30, 30, 30));
    layout->addWidget(FView);
    QObject::connect(FView, &QWebEngineView::loadFinished, this, [this](bool AOk) {
        FLoaded = AOk;
        Push();
    });
    FView->setUrl(QUrl::fromLocalFile(QString::fromStdString(UsagePagePath().string())));

    TUsageTrackerOptions options;
    options.RecentWindow = TUsagePageTuning::RecentWindow;
    FMonitor = std::make_unique<TUsageMonitor>(AppUiQueue(), options);
    FMonitor->Digest = [](TUsageTracker& ATracker) {
        const TUsageSettings settings = ReadUsageSettings(AppDataFolder() / TSettingsKeys::FileName);
        std::vector<std::string> errors; // shown on the page; the prices it could read apply
        const TPriceTable prices = UsagePrices(settings, errors);
        return UsagePageJson(ATracker,
                             std::chrono::time_point_cast<std::chrono::milliseconds>(TUsageClock::now()),
                             settings, prices, errors);
    };
    FMonitor->OnDigest = [this](const std::string& AData) {
        FData = AData;
        Push();
    };
    FTimer = new QTimer(this);
    FTimer->setSingleShot(true);
    QObject::connect(FTimer, &QTimer::timeout, this, [this] { FMonitor->Tick(); });
    // The monitor asks for a refresh when the logs change (and when the block ends).
    FMonitor->OnWantTick = [this](int AMs) {
        if (!FTimer->isActive() || FTimer->remainingTime() > AMs)
            FTimer->start(AMs);
    };
    FMonitor->Tick();
}

TUsagePageWindow::~TUsagePageWindow() {
    FTimer->stop();
    FMonitor.reset(); // a running refresh is cancelled and joined before the view goes
}

void TUsagePageWindow::Push() {
    if (!FLoaded || FData.empty())
        return;
    // The figures are JSON this program wrote (every character above U+007F escaped), so they
    // are a valid script expression as they stand.
    FView->page()->runJavaScript(QStringLiteral("window.tsrUsage && window.tsrUsage.show(%1);")
                                     .arg(QString::fromStdString(FData)));
}

} // namespace tsr
