/*
 * Turns the folders named on a command line into sessions for the window, each resolved against
 * the folder that command ran in. PlanFromCommandLine and SessionsToOpen both judge a name by
 * whether it is a directory after that resolution; SessionsToOpen then warns about missing ones,
 * may ask before many, and returns absolute paths for the caller to open.
 */
#include "u_startsessions.h"

#include "u_instancerequest.h"
#include "u_sessiontabs.h"
#include "u_uidialogs.h"

#include <QDir>
#include <QFileInfo>

namespace tsr {

// absoluteFilePath keeps an absolute AParam and joins a relative one to ABase; absolutePath then
// folds "." and "..", so "../x" from "/home/a/b" gives "/home/a/x".
QString FolderOnCommandLine(const std::string& AParam, const QString& ABase) {
    return QDir(QDir(ABase).absoluteFilePath(QString::fromStdString(AParam))).absolutePath();
}

TStartupPlan PlanFromCommandLine(const std::vector<std::string>& AParams, const QString& ABase) {
    return PlanStartupSessions(AParams, [&ABase](const std::string& AParam) {
        // An empty parameter never counts as a folder, although it would resolve to ABase itself.
        return !AParam.empty() && QFileInfo(FolderOnCommandLine(AParam, ABase)).isDir();
    });
}

std::vector<std::pair<QString, QString>> SessionsToOpen(const TStartupPlan& APlan, const QString& ABase, bool AAskMany) {
    const TSessionFolders folders = SplitSessionFolders(APlan.Sessions, [&ABase](const std::string& ADir) {
        return QFileInfo(FolderOnCommandLine(ADir, ABase)).isDir();
    });
    if (!folders.Missing.empty()) {
        // Named as the folders they mean: a relative one was relative to where that start ran.
        std::vector<std::string> missing;
        for (const std::string& dir : folders.Missing)
            missing.push_back(dir.empty() ? dir : FolderOnCommandLine(dir, ABase).toStdString());
        TUiDialogs::ShowWarning(QString::fromStdString(MissingFoldersText(missing)));
    }
    bool open = true;
    if (AAskMany && folders.Open.size() > TInstanceTuning::AskAboveSessions)
        TUiDialogs::Confirm(QString::fromStdString(ManySessionsQuestion(folders.Open)), [&open](bool AYes) { open = AYes; });
    std::vector<std::pair<QString, QString>> sessions;
    if (open)
        for (const auto& [dir, title] : folders.Open)
            sessions.emplace_back(FolderOnCommandLine(dir, ABase), QString::fromStdString(title));
    return sessions;
}

void OpenWorktreeFromCommandLine(TSessionTabs& ATabs, const TProgramParams& AParams, const QString& ABase) {
    if (!AParams.Worktree)
        return;
    const TWorktreeParam& w = *AParams.Worktree;
    // An empty DIR is passed as an empty QString, leaving NewWorktreeSession to choose the folder
    // itself.
    ATabs.NewWorktreeSession(w.Dir.empty() ? QString() : FolderOnCommandLine(w.Dir, ABase),
                             QString::fromStdString(w.Branch));
}

} // namespace tsr
