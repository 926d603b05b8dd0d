// The sessions a start's parameters name, as the window opens them: folders relative to where
// that start ran, a folder that does not exist refused with a warning (never replaced by
// another), and more than a few sessions from another start asked about first. It opens
// nothing itself; the window does.
#pragma once

#include "u_tablook.h"

#include <QString>
#include <string>
#include <utility>
#include <vector>

namespace tsr {

class TSessionTabs;

// A folder named on a command line, relative to the folder ABase that command ran in.
QString FolderOnCommandLine(const std::string& AParam, const QString& ABase);
// What the parameters open, the folders checked in ABase.
TStartupPlan PlanFromCommandLine(const std::vector<std::string>& AParams, const QString& ABase);
// The folder and title of each session of APlan to open now, folders absolute; warns about
// those whose folder does not exist, and with AAskMany asks before more than a few (none on No).
std::vector<std::pair<QString, QString>> SessionsToOpen(const TStartupPlan& APlan, const QString& ABase, bool AAskMany);

// What "--worktree [DIR [BRANCH]]" asks for, DIR relative to ABase: a session in a new
// worktree (nothing without the option).
void OpenWorktreeFromCommandLine(TSessionTabs& ATabs, const TProgramParams& AParams, const QString& ABase);

} // namespace tsr
