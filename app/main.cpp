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
#include "u_stopsignal.h"
#include "u_tempfolder.h"
#include "u_termscripts.h"
#include "u_usagereport.h"

#include <QApplication>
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
    "Usage: tessarine [TITLE | DIR TITLE [DIR TITLE ...] [DIR]] [/genki:RING]\n"
    "       tessarine --usage-report [DIR] [--since TIME]\n"
    "       tessarine --hook CONFIG | --statusline CONFIG [COMMAND]\n"
    "       tessarine --help | --version\n"
    "\n"
    "Runs Claude Code sessions side by side, one per tab.\n"
    "  TITLE           one parameter alone sets the window title\n"
    "  DIR TITLE       each pair opens a session in DIR with that tab title\n"
    "  /genki:RING     connects that Genki Wave ring first\n"
    "  --usage-report  prints the current usage block as JSON, without a window\n"
    "  --hook, --statusline  relay Claude Code's hook or status line input to its tab\n"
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
    tsr::ConfigureBrowserEnvironment();
    TApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(TProgram::AppName));
    // No display name: Qt would append it to every window title, and the caption is exactly
    // what the user chose.
    tsr::ApplyDarkLook();
    QStringList params = QApplication::arguments();
    params.removeFirst();
    tsr::TFormMain form(params);
    tsr::OnStopRequest(&form, [&form] { form.close(); });
    form.show();
    return app.exec();
}
