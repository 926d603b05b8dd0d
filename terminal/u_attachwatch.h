// Tells the attachments panel when its folder or list file changed on disk (another tab on
// the same folder, another program, a file copied in by hand), once per burst of changes.
// It watches only while switched on, through the system's file notifications: nothing runs
// while nothing changes. What changed is for the panel to read.
#pragma once

#include <QObject>
#include <filesystem>
#include <functional>

class QFileSystemWatcher;
class QTimer;

namespace tsr {

struct TUploadWatchTuning {
    // One atomic write is several notifications (the temporary, its rename): the panel reads
    // once they have settled.
    static constexpr int SettleMs = 40;
};

class TUploadWatcher : public QObject {
    Q_OBJECT
public:
    TUploadWatcher(QObject* AParent, std::filesystem::path AWorkingDir, std::filesystem::path AFolder,
                   std::filesystem::path AListFile);

    void SetActive(bool AActive);
    bool Active() const { return FActive; }
    std::function<void()> OnChanged;

private:
    // What to watch follows what exists: the working directory until the folder is made, the
    // list file whenever it is there (a rename over it ends the old watch).
    void Rewatch();
    void Changed();

    std::filesystem::path FWorkingDir, FFolder, FListFile;
    QFileSystemWatcher* FWatcher = nullptr;
    QTimer* FSettle = nullptr;
    bool FActive = false;
};

} // namespace tsr
