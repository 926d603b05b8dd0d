// Program entry. Logs whatever kills the process, answers the command-line-only requests
// without a window, and otherwise runs the main window.
#include "u_browsercontrol.h"
#include "u_crashguard.h"
#include "u_errorlog.h"
#include "u_hookrelay.h"
#include "u_leftovers.h"
#include "u_main.h"
#include "u_program.h"
#include "u_sessionhooks.h"
#include "u_settings.h"
#include "u_singleinstance.h"
#include "u_stopsignal.h"
#include "u_tempfolder.h"
#include "u_termscripts.h"
#include "u_usagereport.h"
#include "u_workfolder.h"

#include <QApplication>
#include <QDir>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* kAppExceptionContext = "Application.OnException";

// Exceptions escaping an event handler are logged and the program carries on.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* AReceiver, QEvent* AEvent) override {
        try {
            return QApplication::notify(AReceiver, AEvent);
        } catch (...) {
            tsr::LogException(std::current_exception(), kAppExceptionContext);
            return false;
        }
    }
};

constexpr const char* kHelp =
    "Usage: tessarine [--new-window] [DIR ... | TITLE | DIR TITLE [DIR TITLE ...] [DIR]] [/genki:RING]\n"
    "  or:  tessarine [--new-window] --new-session\n"
    "  or:  tessarine [--new-window] --worktree [DIR [BRANCH]]\n"
    "  or:  tessarine --usage-report [DIR] [--since TIME]\n"
    "  or:  tessarine --hook CONFIG | --statusline CONFIG [COMMAND]\n"
    "  or:  tessarine --help | --version\n"
    "\n"
    "Runs Claude Code sessions side by side, one per tab.\n"
    "  DIR ...         when every parameter is a folder, one session in each\n"
    "  TITLE           one parameter alone (not a folder) sets the window title\n"
    "  DIR TITLE       each pair opens a session in DIR with that tab title\n"
    "  /genki:RING     connects that Genki Wave ring first\n"
    "  --new-session   asks for a folder and opens a session there\n"
    "  --worktree      opens a session in a new git worktree of DIR's repository (default: the\n"
    "                  tab in front's folder) on a new branch BRANCH (asked for when not named)\n"
    "  --new-window    a window of its own; otherwise a Tessarine already running on this\n"
    "                  display opens the sessions in its window\n"
    "  --usage-report  prints the current usage block as JSON, without a window\n"
    "  --hook, --statusline\n"
    "                  relay Claude Code's hook or status line input to its tab\n"
    "                  (what tessarine-hook does, faster)\n"
    "\n"
    "TSR_COMMAND replaces the Claude command in new tabs.\n";

} // namespace

int main(int argc, char** argv) {
    // Claude Code runs the relay for every hook and status line: first, before anything else
    // is set up, so it costs as little as a process can.
    if (argc > 1 && (std::string(argv[1]) == tsr::kHookRelayOption ||
                     std::string(argv[1]) == tsr::kStatusRelayOption))
        return tsr::RunHookRelay(std::vector<std::string>(argv + 1, argv + argc));
    tsr::InstallCrashGuard();
    if (argc > 1 && std::string(argv[1]) == "--usage-report") {
        const std::vector<std::string> args(argv + 1, argv + argc);
        return tsr::RunUsageReport(args, std::cout, std::cerr);
    }
    using tsr::TProgram;
    if (argc > 1 && (std::string(argv[1]) == TProgram::HelpOption || std::string(argv[1]) == TProgram::HelpShortOption)) {
        std::cout << kHelp;
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == TProgram::VersionOption) {
        std::cout << TProgram::Name << " " << TProgram::Version << "\n";
        return 0;
    }
    // What killed runs left behind: half-saved settings, session files with their tokens.
    tsr::RemoveStaleWriteTemps(tsr::SettingsFileName());
    tsr::RemoveStalePortFiles(tsr::SessionTempFolder, tsr::McpConfigFileName);
    tsr::RemoveStalePortFiles(tsr::SessionTempFolder, tsr::SessionSettingsFileName);
    tsr::RemoveStaleSkillWorkFolders(); // skill installs cut off half-way, partial archive and all
    tsr::ConfigureBrowserEnvironment();
    TApplication app(argc, argv);
    tsr::BeginSceneGraphChoice();
    QApplication::setApplicationName(QString::fromUtf8(TProgram::AppName));
    // No display name: Qt would append it to every window title, and the caption is exactly
    // what the user chose.
    // The desktop matches the window to the menu entry and its icon by these.
    QGuiApplication::setDesktopFileName(QString::fromUtf8(TProgram::DesktopId));
    tsr::ApplyDarkLook();
    QStringList params = QApplication::arguments();
    params.removeFirst();
    const bool newWindow = params.removeAll(QString::fromUtf8(TProgram::NewWindowOption)) > 0;
    // A Tessarine already running here opens the folders in its window.
    const QString socket = tsr::InstanceSocketPath();
    if (!newWindow) {
        tsr::TInstanceRequest request;
        for (const QString& p : params)
            request.Args.push_back(p.toStdString());
        request.WorkDir = QDir::currentPath().toStdString();
        if (tsr::ForwardToRunningInstance(socket, request))
            return 0;
    }
    tsr::TFormMain form(params);
    tsr::OnStopRequest(&form, [&form] { form.close(); });
    tsr::TInstanceServer instances(nullptr);
    instances.OnRequest = [&form](const tsr::TInstanceRequest& r) { form.OpenRequested(r.Args, r.WorkDir); };
    instances.Listen(socket);
    form.show();
    return app.exec();
}
