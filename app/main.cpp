// The window program's entry (`tessarine-gui`, started by `tessarine`). Logs whatever kills the
// process and runs the main window; the requests that need no window are answered before.
#include "u_accessnames.h"
#include "u_browsercontrol.h"
#include "u_commandline.h"
#include "u_crashguard.h"
#include "u_errorlog.h"
#include "u_leftovers.h"
#include "u_main.h"
#include "u_program.h"
#include "u_sessionhooks.h"
#include "u_settings.h"
#include "u_singleinstance.h"
#include "u_stopsignal.h"
#include "u_tempfolder.h"
#include "u_termscripts.h"
#include "u_workfolder.h"

#include <QApplication>
#include <QDir>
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

} // namespace

int main(int argc, char** argv) {
    // `tessarine` answers these itself; the window program answers them too when started alone.
    if (const auto code = tsr::RunWithoutWindow(argc, argv))
        return *code;
    tsr::InstallCrashGuard();
    using tsr::TProgram;
    // What killed runs left behind: half-saved settings, session files with their tokens.
    tsr::RemoveStaleWriteTemps(tsr::SettingsFileName());
    tsr::RemoveStalePortFiles(tsr::SessionTempFolder, tsr::McpConfigFileName);
    tsr::RemoveStalePortFiles(tsr::SessionTempFolder, tsr::SessionSettingsFileName);
    tsr::RemoveStaleSkillWorkFolders(); // skill installs cut off half-way, partial archive and all
    tsr::PrepareAccessibility(tsr::SettingsFileName());
    tsr::ConfigureBrowserEnvironment();
    TApplication app(argc, argv);
    tsr::TAccessNames accessNames(nullptr);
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
