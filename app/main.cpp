// Program entry. Logs whatever kills the process, answers the command-line-only requests
// without a window, and otherwise runs the main window.
#include "u_browsercontrol.h"
#include "u_crashguard.h"
#include "u_errorlog.h"
#include "u_main.h"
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

} // namespace

int main(int argc, char** argv) {
    tsr::InstallCrashGuard();
    if (argc > 1 && std::string(argv[1]) == "--usage-report") {
        const std::vector<std::string> args(argv + 1, argv + argc);
        return tsr::RunUsageReport(args, std::cout, std::cerr);
    }
    tsr::ConfigureBrowserEnvironment();
    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tessarine"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tessarine"));
    tsr::ApplyDarkLook();
    QStringList params = QApplication::arguments();
    params.removeFirst();
    tsr::TFormMain form(params);
    form.show();
    return app.exec();
}
