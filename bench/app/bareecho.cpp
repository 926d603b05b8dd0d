// The anchor of the keystroke benchmark: the least a program can do to echo keys in xterm.js
// with the same engine, flags, drawing path and terminal library: one web view whose page
// answers each key itself, inside the page, as the benchmark's session program answers
// through the pty.
#include "u_browsercontrol.h"
#include "u_webassets.h"

#include <QApplication>
#include <QUrl>
#include <QWebEngineView>
#include <fstream>

namespace {

const char* kPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8">
<link rel="stylesheet" href="xterm.min.css">
<style>html, body { margin: 0; height: 100%; background: #1e1e1e; overflow: hidden; }
#t { position: absolute; inset: 0; }</style>
</head><body><div id="t"></div>
<script src="xterm.min.js"></script>
<script src="addon-fit.min.js"></script>
<script>
var term = new Terminal({ fontFamily: '"Cascadia Mono", monospace', fontSize: 14, cursorBlink: false,
                          theme: { background: '#1e1e1e' } });
var fit = new FitAddon.FitAddon();
term.loadAddon(fit);
term.open(document.getElementById('t'));
fit.fit();
term.write('\x1b[?25l\x1b[2J\x1b[Hkeystroke benchmark');
var on = false;
term.onData(function () {
  on = !on;
  term.write(on ? '\x1b[3;3H\u2588\u2588\u2588\u2588' : '\x1b[3;3H    ');
});
term.focus();
</script></body></html>
)HTML";

} // namespace

int main(int argc, char** argv) {
    tsr::ConfigureBrowserEnvironment();
    QApplication app(argc, argv);
    // The same drawing path the program picks for this machine.
    tsr::BeginSceneGraphChoice();
    tsr::ApplySceneGraphChoice();
    tsr::DeployWebAssets();
    const auto page = tsr::TermPagePath().parent_path() / "bareecho.html";
    std::ofstream(page) << kPage;
    QWebEngineView view;
    view.resize(1200, 800);
    view.load(QUrl::fromLocalFile(QString::fromStdString(page.string())));
    view.show();
    view.setFocus();
    return app.exec();
}
