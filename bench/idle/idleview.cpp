// The anchor of the idle benchmark: the least a program can do to show the program's own
// terminal page (the same xterm.js page, fonts and drawing path) in N web views, one shown
// at a time, and then nothing. The page never gets the keyboard, so its cursor holds still:
// what is left is what an xterm.js page costs while nothing happens.
#include "u_browsercontrol.h"
#include "u_webassets.h"

#include <QApplication>
#include <QTabWidget>
#include <QUrl>
#include <QWebEngineView>
#include <cstdlib>

namespace {

// The same prompt the benchmark's sessions print, so the page holds the same screen.
const char* const kShowPrompt =
    "(function(){if(!window.__output)return false;"
    "window.__output('idle session\\r\\n> ',16,'');"
    "var t=document.querySelector('.xterm-helper-textarea');if(t)t.blur();return true;})()";

void ShowPrompt(QWebEngineView* AView) {
    AView->page()->runJavaScript(kShowPrompt, [AView](const QVariant& ADone) {
        if (!ADone.toBool()) // the page starts its terminal once its font is there
            QMetaObject::invokeMethod(AView, [AView] { ShowPrompt(AView); }, Qt::QueuedConnection);
    });
}

QWebEngineView* MakeView(QWidget* AParent) {
    auto* view = new QWebEngineView(AParent);
    view->setFocusPolicy(Qt::NoFocus);
    QObject::connect(view, &QWebEngineView::loadFinished, view, [view] {
        for (QWidget* w : view->findChildren<QWidget*>())
            w->setFocusPolicy(Qt::NoFocus);
        ShowPrompt(view);
    });
    view->load(QUrl::fromLocalFile(QString::fromStdString(tsr::TermPagePath().string())));
    return view;
}

} // namespace

int main(int argc, char** argv) {
    tsr::ConfigureBrowserEnvironment();
    QApplication app(argc, argv);
    // The same drawing path the program picks for this machine.
    tsr::BeginSceneGraphChoice();
    tsr::ApplySceneGraphChoice();
    tsr::DeployWebAssets();
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    QTabWidget tabs;
    tabs.setFocusPolicy(Qt::NoFocus);
    tabs.resize(1200, 800);
    for (int i = 0; i < count; ++i)
        tabs.addTab(MakeView(&tabs), QString::number(i + 1));
    tabs.show();
    return app.exec();
}
