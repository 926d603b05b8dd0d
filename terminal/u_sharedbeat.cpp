#include "u_sharedbeat.h"

#include <QCoreApplication>
#include <QTimer>
#include <vector>

namespace tsr {

TSharedBeat::TSharedBeat(int AIntervalMs, const char* AName) : FIntervalMs(AIntervalMs), FName(AName) {}

QTimer* TSharedBeat::Timer() {
    if (!FTimer) {
        // Owned by the application, so it goes with it whatever the order of static teardown.
        FTimer = new QTimer(QCoreApplication::instance());
        FTimer->setObjectName(QString::fromUtf8(FName));
        FTimer->setInterval(FIntervalMs);
        QObject::connect(FTimer, &QTimer::timeout, [this] {
            // A copy: a tick may end its owner, which then unwatches.
            std::vector<std::function<void()>> all;
            for (const auto& [owner, tick] : FWatchers)
                all.push_back(tick);
            for (const auto& tick : all)
                tick();
        });
    }
    return FTimer;
}

void TSharedBeat::Watch(const void* AOwner, std::function<void()> ATick) {
    const bool added = FWatchers.insert_or_assign(AOwner, std::move(ATick)).second;
    if (added || !Timer()->isActive())
        Timer()->start();
}

void TSharedBeat::Unwatch(const void* AOwner) {
    FWatchers.erase(AOwner);
    if (FWatchers.empty() && FTimer)
        FTimer->stop();
}

bool TSharedBeat::Running() const { return FTimer && FTimer->isActive(); }

} // namespace tsr
