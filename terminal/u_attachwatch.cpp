/*
 * Reports changes to an attachments folder and its list file, or to the working directory while
 * the folder is missing, through OnChanged once a burst of notifications settles. SetActive(true)
 * builds the watcher and picks the paths to watch. Each notification picks them again through
 * Rewatch and restarts the single-shot settle timer. SetActive(false) deletes the watcher and
 * stops the timer.
 */
#include "u_attachwatch.h"

#include <QFileSystemWatcher>
#include <QStringList>
#include <QTimer>

namespace tsr {

namespace {

QString Q(const std::filesystem::path& APath) { return QString::fromStdString(APath.string()); }

} // namespace

TUploadWatcher::TUploadWatcher(QObject* AParent, std::filesystem::path AWorkingDir, std::filesystem::path AFolder,
                               std::filesystem::path AListFile)
    : QObject(AParent), FWorkingDir(std::move(AWorkingDir)), FFolder(std::move(AFolder)),
      FListFile(std::move(AListFile)) {
    FSettle = new QTimer(this);
    FSettle->setSingleShot(true);
    FSettle->setInterval(TUploadWatchTuning::SettleMs);
    connect(FSettle, &QTimer::timeout, this, [this] {
        if (FActive && OnChanged)
            OnChanged();
    });
}

void TUploadWatcher::SetActive(bool AActive) {
    if (AActive == FActive)
        return;
    FActive = AActive;
    if (!FActive) {
        // Dropped, not paused: a hidden panel reads everything again when it is shown.
        delete FWatcher;
        FWatcher = nullptr;
        FSettle->stop();
        return;
    }
    FWatcher = new QFileSystemWatcher(this);
    connect(FWatcher, &QFileSystemWatcher::directoryChanged, this, [this] { Changed(); });
    connect(FWatcher, &QFileSystemWatcher::fileChanged, this, [this] { Changed(); });
    Rewatch();
}

void TUploadWatcher::Changed() {
    Rewatch();
    // Restarting pushes the call back: notifications at 0, 10 and 20 ms give one OnChanged at 60
    // ms.
    FSettle->start();
}

void TUploadWatcher::Rewatch() {
    if (!FWatcher)
        return;
    // With ec, a path that cannot be checked counts as absent instead of throwing.
    std::error_code ec;
    QStringList wanted;
    if (std::filesystem::is_directory(FFolder, ec)) {
        wanted << Q(FFolder);
        if (std::filesystem::exists(FListFile, ec))
            wanted << Q(FListFile);
    } else {
        // Until the folder exists, its creation shows up as a change of the working directory.
        wanted << Q(FWorkingDir);
    }
    // The list file is watched anew each time: a write renamed over it leaves the old watch on
    // a file that is gone.
    QStringList watched = FWatcher->directories() + FWatcher->files();
    // The list file always lands here, so it is removed and then added again below.
    QStringList gone;
    for (const QString& p : watched)
        if (!wanted.contains(p) || p == Q(FListFile))
            gone << p;
    for (const QString& p : gone)
        watched.removeAll(p);
    if (!gone.isEmpty())
        FWatcher->removePaths(gone);
    QStringList add;
    for (const QString& p : wanted)
        if (!watched.contains(p))
            add << p;
    if (!add.isEmpty())
        FWatcher->addPaths(add);
}

} // namespace tsr
