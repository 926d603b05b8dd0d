// THidArrivalWatch: tells its owner that HID devices may have come or gone, from the
// system's own notice (no polling): the window's USB hint is looked at again then, and never
// while nothing is plugged or unplugged. Several notices in a row make one call, a moment
// later, once the device has settled. It only says "look again"; what is there is the
// caller's to enumerate.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QFileSystemWatcher;
class QTimer;

namespace tsr {

struct THidArrivalTuning {
    // A device's node and its access rights come in steps; the hint reads them once they are done.
    static constexpr int SettleMs = 500;
};

class THidArrivalWatch : public QObject {
public:
    // AFolder: where the system lists its device nodes; the system's own when empty.
    THidArrivalWatch(QObject* AParent, std::function<void()> AChanged, const QString& AFolder = QString());

private:
    QStringList Nodes() const;

    std::function<void()> FChanged;
    QString FFolder;
    QStringList FNodes;
    QFileSystemWatcher* FWatcher;
    QTimer* FSettle;
};

} // namespace tsr
