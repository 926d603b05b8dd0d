// The anchor of the start-up and memory benchmarks: the least a program can do to show web
// pages in a window with the same engine, flags, drawing path and look, and nothing else. With a count N it
// holds N views as tabs (one shown at a time, each shown once at the start).
#include "u_browsercontrol.h"

#include <QApplication>
#include <QTabWidget>
#include <QTimer>
#include <QWebEngineView>
#include <cstdlib>

int main(int argc, char** argv) {
    tsr::ConfigureBrowserEnvironment();
    QApplication app(argc, argv);
    // The same drawing path the program picks for this machine.
    tsr::BeginSceneGraphChoice();
    tsr::ApplySceneGraphChoice();
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const QString html = "<html><body style='background:#1e1e1e;color:#d4d4d4'>ready</body></html>";
    if (count == 1) {
        QWebEngineView view;
        view.resize(1200, 800);
        view.setHtml(html);
        view.show();
        return app.exec();
    }
    QTabWidget tabs;
    tabs.resize(1200, 800);
    for (int i = 0; i < count; ++i) {
        auto* view = new QWebEngineView(&tabs);
        view->setHtml(html);
        tabs.addTab(view, QString::number(i + 1));
    }
    tabs.show();
    // Every tab is shown once, as a user who opened them has seen each, then the first.
    for (int i = 1; i <= count; ++i)
        QTimer::singleShot(300 * i, &tabs, [&tabs, i, count] { tabs.setCurrentIndex(i % count); });
    return app.exec();
}
