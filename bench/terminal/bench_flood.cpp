// A child floods its terminal: how fast the output is on the screen, measured to the moment
// the child gets the answer to a cursor-position request sent after the last byte (only then
// has the page's terminal parsed everything), against xterm.js parsing the same bytes in the
// same page on its own. Also how many pieces the flood reached the page in and how long the UI thread
// was ever kept from its other work.
// Run under a display (xvfb-run) after building: build/bench/terminal/bench_flood [MB]
#include "u_panelprobe.h"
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
#include <fstream>
#include <vector>

using namespace tsr;
namespace fs = std::filesystem;

namespace {

constexpr long long kWarmUpBytes = 5000000;
// Each side is timed this often and the medians are compared: one run of either varies by
// several per cent with what else the two cores are doing.
constexpr int kRounds = 3;

double Median(std::vector<double> AValues) {
    std::sort(AValues.begin(), AValues.end());
    return AValues.empty() ? 0 : AValues[AValues.size() / 2];
}

// xterm.js alone in the same page and engine: a second terminal of the same size and options
// on top of the first (the one of the run before taken away), given the same bytes in 1 MB
// writes; the time to its last write callback lands in window.__parseOnlyMs.
QString ParseOnlyScript(long long ABytes) {
    return QStringLiteral(R"((function () {
  if (window.__parseOnly) { window.__parseOnly.t.dispose(); window.__parseOnly.host.remove(); }
  var host = document.createElement('div');
  host.style.cssText = 'position:absolute;inset:0;padding:6px;z-index:5;background:#1e1e1e';
  document.body.appendChild(host);
  var t = new Terminal({ fontFamily: '"Cascadia Mono", monospace', fontSize: 14, scrollback: 8000,
                         allowProposedApi: true, allowTransparency: true, convertEol: false });
  var fit = new FitAddon.FitAddon();
  t.loadAddon(fit);
  t.open(host);
  window.__parseOnly = { t: t, host: host };
  try { fit.fit(); } catch (e) {}
  // Fed as it parses (a few writes ahead), as xterm.js throws away what queues up beyond
  // its limit.
  var left = %1, inFlight = 0, piece = new Uint8Array(1 << 20).fill(120);
  window.__parseOnlyMs = null;
  var start = performance.now();
  function feed() {
    while (inFlight < 4 && left > 0) {
      var part = left >= piece.length ? piece : piece.subarray(0, left);
      left -= part.length;
      inFlight++;
      t.write(part, function () {
        inFlight--;
        if (left === 0 && inFlight === 0) window.__parseOnlyMs = performance.now() - start;
        else feed();
      });
    }
  }
  feed();
})();)")
        .arg(ABytes);
}

} // namespace

int main(int argc, char** argv) {
    const int megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const fs::path tmp = fs::temp_directory_path() / "tsr-bench-appdata";
    fs::create_directories(tmp);
    setenv("APPDATA", tmp.c_str(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // One letter, no line breaks, then the cursor query; the child stores the answer. As many
    // rounds as that, a pause before each.
    const fs::path script = tmp / "flood.sh";
    const auto reply = [&](int ARound) { return tmp / ("reply" + std::to_string(ARound) + ".txt"); };
    const long long bytes = megabytes * 1000000LL;
    const long long queryBytes = 4; // ESC [ 6 n
    {
        std::ofstream f(script);
        // A warm-up flood first, so both sides are timed with the page's code already
        // compiled; the clock starts with the first byte after the pause.
        f << "stty raw -echo\nsleep 1\nhead -c " << kWarmUpBytes << " /dev/zero | tr '\\0' y\n";
        for (int r = 0; r < kRounds; ++r) {
            fs::remove(reply(r));
            f << "sleep 1\nhead -c " << bytes << " /dev/zero | tr '\\0' x\nprintf '\\033[6n'\n"
              << "IFS= read -rs -d R answer\nprintf '%s' \"${answer#*[}\" > '" << reply(r).string() << ".part'\n"
              << "mv '" << reply(r).string() << ".part' '" << reply(r).string() << "'\n";
        }
        f << "sleep 600\n";
    }
    setenv("TSR_COMMAND", ("/bin/bash \"" + script.string() + "\"").c_str(), 1);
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
    int round = 0;          // the flood under way or next
    bool started = false;   // its first byte has come
    int parseRuns = 0;      // parse-only runs started
    std::vector<double> seconds, parseOnlySeconds;
    std::vector<std::string> answers;
    quint64 deliveriesAtStart = 0, chunksAtStart = 0, deliveries = 0, chunks = 0;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (round < kRounds) {
            const quint64 before = quint64(kWarmUpBytes + round * (bytes + queryBytes));
            if (!started && Probe(panel).Session() && Probe(panel).OutputBytes() > before) {
                started = true;
                deliveriesAtStart = Probe(panel).OutputDeliveries();
                chunksAtStart = Probe(panel).OutputChunks();
                clock.start();
                beat.start();
            }
            if (started && fs::exists(reply(round))) {
                seconds.push_back(clock.elapsed() / 1000.0);
                beat.stop();
                pulse.invalidate();
                deliveries += Probe(panel).OutputDeliveries() - deliveriesAtStart;
                chunks += Probe(panel).OutputChunks() - chunksAtStart;
                std::ifstream f(reply(round));
                answers.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
                started = false;
                ++round;
            }
            return;
        }
        if (parseRuns > 0) {
            const QString ms = Probe(panel).Browser()->ExecuteScriptWait("window.__parseOnlyMs", 5000);
            if (ms.isEmpty() || ms == "null")
                return;
            parseOnlySeconds.push_back(ms.toDouble() / 1000.0);
        }
        if (parseRuns == kRounds) {
            poll.stop();
            app.quit();
            return;
        }
        ++parseRuns;
        Probe(panel).Browser()->ExecuteScript(ParseOnlyScript(bytes));
        poll.setInterval(100);
    });
    poll.start();
    QTimer::singleShot(600000, &app, &QApplication::quit);
    app.exec();

    std::sort(gaps.begin(), gaps.end());
    const auto pct = [&](double p) { return gaps.empty() ? 0 : gaps[size_t(p * (gaps.size() - 1))]; };
    const auto list = [](const std::vector<double>& AValues) {
        std::string r;
        for (double v : AValues)
            r += (r.empty() ? "" : ", ") + QString::number(v, 'f', 2).toStdString();
        return r;
    };
    const double mb = bytes / 1e6;
    const double e2e = Median(seconds), parseOnly = Median(parseOnlySeconds);
    const bool allAnswered = int(answers.size()) == kRounds;
    std::string answerList;
    for (const std::string& a : answers)
        answerList += (answerList.empty() ? "\"" : ", \"") + a + "\"";
    std::printf("flood            %d x %.1f MB, cursor answers %s%s\n", kRounds, mb, answerList.c_str(),
                allAnswered ? "" : " (not all answered: output was lost)");
    std::printf("end to end       %.2f s = %.1f MB/s, median of %s s (to the cursor answer)\n", e2e,
                mb / std::max(e2e, 1e-9), list(seconds).c_str());
    std::printf("parse-only       %.2f s = %.1f MB/s, median of %s s (xterm.js alone, same bytes, same page)\n",
                parseOnly, mb / std::max(parseOnly, 1e-9), list(parseOnlySeconds).c_str());
    std::printf("ratio            %.2f x parse-only (goal 0.9)\n", e2e > 0 && parseOnly > 0 ? parseOnly / e2e : 0.0);
    std::printf("chunks           %llu per flood (mean %.0f bytes)\n", (unsigned long long)(chunks / kRounds),
                chunks ? kRounds * bytes / double(chunks) : 0.0);
    std::printf("deliveries       %llu per flood (pieces handed to the page; fewer than chunks means reads were gathered)\n",
                (unsigned long long)(deliveries / kRounds));
    std::printf("UI pulse (5 ms)  median %lld ms, p99 %lld ms, worst %lld ms over %zu beats\n",
                (long long)pct(0.5), (long long)pct(0.99), (long long)pct(1.0), gaps.size());
    delete panel;
    return 0;
}
