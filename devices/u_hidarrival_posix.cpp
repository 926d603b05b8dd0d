// The HID arrival watch on Linux: the device folder's inotify watch. Plugging or unplugging a
// HID device adds or removes a hidraw node there; terminals' pseudo terminals live in a folder
// of their own below it, so sessions coming and going stir nothing.
#include "u_hidarrival.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QTimer>

namespace tsr {

THidArrivalWatch::THidArrivalWatch(QObject* AParent, std::function<void()> AChanged, const QString& AFolder)
    : QObject(AParent), FChanged(std::move(AChanged)), FFolder(AFolder.isEmpty() ? QStringLiteral("/dev") : AFolder),
      FWatcher(new QFileSystemWatcher(this)), FSettle(new QTimer(this)) {
    FSettle->setSingleShot(true);
    FSettle->setInterval(THidArrivalTuning::SettleMs);
    connect(FSettle, &QTimer::timeout, this, [this] {
        if (FChanged)
            FChanged();
    });
    FNodes = Nodes();
    // Other devices come and go in the same folder: only a change among the HID nodes counts.
    connect(FWatcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        QStringList now = Nodes();
        if (now == FNodes)
            return;
        FNodes = std::move(now);
        FSettle->start();
    });
    FWatcher->addPath(FFolder);
}

QStringList THidArrivalWatch::Nodes() const {
    return QDir(FFolder).entryList({QStringLiteral("hidraw*")}, QDir::System | QDir::Files | QDir::Hidden,
                                   QDir::Name);
}

} // namespace tsr
