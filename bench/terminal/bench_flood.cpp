// A child floods its terminal: how fast the output reaches the page, how many page scripts
// it costs per chunk read, and how long the UI thread is ever kept from its other work.
// Run under a display (xvfb-run) after building: build/bench/terminal/bench_flood [MB]
#include "u_browsercontrol.h"
#include "u_termpanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace tsr;

int main(int argc, char** argv) {
    const int megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::string tmp = std::filesystem::temp_directory_path() / "tsr-bench-appdata";
    setenv("APPDATA", tmp.c_str(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // Lines of printable text, as a build log would produce, then a marker line.
    const std::string cmd = "/bin/sh -c \"sleep 1; head -c " + std::to_string(megabytes * 1000000) +
                            " /dev/zero | tr '\\0' 'x' | fold -w 120; echo; echo FLOOD-DONE\"";
    setenv("TSR_COMMAND", cmd.c_str(), 1);
    ConfigureBrowserEnvironment();
    QApplication app(argc, argv);

    QWidget window;
    window.resize(1200, 800);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new TTerminalPanel(&window, QString());
    layout->addWidget(panel);
    window.show();
    panel->InitTerminal();

    // The UI thread's pulse: a 5 ms timer; its gaps show how long anything held the thread.
    std::vector<qint64> gaps;
    QElapsedTimer pulse;
    QTimer beat;
    beat.setInterval(5);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        if (pulse.isValid())
            gaps.push_back(pulse.restart());
        else
            pulse.start();
    });

    QElapsedTimer clock;
    bool started = false;
    quint64 scriptsAtStart = 0, chunksAtStart = 0;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!started && panel->Session() && panel->OutputChunks() > 0) {
            started = true;
            scriptsAtStart = panel->Browser()->ScriptsRun();
            chunksAtStart = panel->OutputChunks();
            clock.start();
            beat.start();
        }
        if (started && panel->Session() && !panel->Session()->Running()) {
            poll.stop();
            beat.stop();
            app.quit();
        }
    });
    poll.start();
    QTimer::singleShot(300000, &app, &QApplication::quit);
    app.exec();

    const double seconds = clock.elapsed() / 1000.0;
    const quint64 chunks = panel->OutputChunks() - chunksAtStart;
    const quint64 scripts = panel->Browser()->ScriptsRun() - scriptsAtStart;
    std::sort(gaps.begin(), gaps.end());
    const auto pct = [&](double p) { return gaps.empty() ? 0 : gaps[size_t(p * (gaps.size() - 1))]; };
    std::printf("output           %.1f MB in %.2f s = %.1f MB/s\n", panel->OutputBytes() / 1e6, seconds,
                panel->OutputBytes() / 1e6 / std::max(seconds, 1e-9));
    std::printf("chunks           %llu (mean %.0f bytes)\n", (unsigned long long)chunks,
                chunks ? double(panel->OutputBytes()) / chunks : 0.0);
    std::printf("scripts / chunk  %.3f (page scripts started per output chunk; 1.0 is the floor)\n",
                chunks ? double(scripts) / chunks : 0.0);
    std::printf("UI pulse (5 ms)  median %lld ms, p99 %lld ms, worst %lld ms over %zu beats\n",
                (long long)pct(0.5), (long long)pct(0.99), (long long)pct(1.0), gaps.size());
    delete panel;
    return 0;
}
