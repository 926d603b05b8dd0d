// The anchor of the start-up benchmark: the least a program can do to show a web page in a
// window with the same engine, flags and look, and nothing else.
#include "u_browsercontrol.h"

#include <QApplication>
#include <QWebEngineView>

int main(int argc, char** argv) {
    tsr::ConfigureBrowserEnvironment();
    QApplication app(argc, argv);
    QWebEngineView view;
    view.resize(1200, 800);
    view.setHtml("<html><body style='background:#1e1e1e;color:#d4d4d4'>ready</body></html>");
    view.show();
    return app.exec();
}
