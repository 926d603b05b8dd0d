// Start-up as the user sees it, against a bare web view program with the same engine: when
// the window is first painted (any pixel that is not black), and when the first tab is ready
// (the session's program has started, which may happen while the tab's page still loads; for
// the bare program, its page's colour is on the screen). Also printed: when the tab's terminal
// shows the session's first line, which the bare program has no counterpart of. Every run
// starts the program afresh on the display in DISPLAY (a window manager should run there); the
// medians and their ratios are printed. Usage: bench_startup TESSARINE BAREVIEW FAKECLAUDE [RUNS]
#include "u_xwindow.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace tsr::bench;

namespace {

struct TTimes {
    double Painted = -1;
    double Ready = -1;
    double Shown = -1; // the terminal shows the session's first line (Tessarine only)
};

// Looks at a few full-width rows of the window; XGetImage of the whole window would cost more
// than the poll interval.
bool AnyPixel(Display* ADisplay, Window AWindow, bool (*APredicate)(unsigned long)) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(ADisplay, AWindow, &a))
        return false;
    for (int k = 1; k < 8; ++k) {
        const int y = a.height * k / 8;
        XImage* img = XGetImage(ADisplay, AWindow, 0, y, a.width, 1, AllPlanes, ZPixmap);
        if (!img)
            return false;
        bool hit = false;
        for (int x = 0; x < a.width && !hit; x += 4)
            hit = APredicate(XGetPixel(img, x, 0) & 0xFFFFFF);
        XDestroyImage(img);
        if (hit)
            return true;
    }
    return false;
}

bool NotBlack(unsigned long APixel) { return APixel != 0; }

// Light text in the band where the terminal's first line sits, below the tab row: the
// session's first line, drawn by the page. Before the page shows, the band is the panel's
// dark face.
bool FirstLineShown(Display* ADisplay, Window AWindow) {
    for (int y = 48; y < 60; y += 2) {
        XImage* img = XGetImage(ADisplay, AWindow, 4, y, 300, 1, AllPlanes, ZPixmap);
        if (!img)
            return false;
        bool hit = false;
        for (int x = 0; x < 300 && !hit; ++x) {
            const unsigned long p = XGetPixel(img, x, 0);
            hit = ((p >> 16) & 0xFF) > 0xB0 && ((p >> 8) & 0xFF) > 0xB0 && (p & 0xFF) > 0xB0;
        }
        XDestroyImage(img);
        if (hit)
            return true;
    }
    return false;
}
bool PageColour(unsigned long APixel) { return APixel == 0x1E1E1E; }

TTimes RunOnce(Display* ADisplay, const std::vector<std::string>& AArgs, const fs::path& AMarker) {
    fs::remove(AMarker);
    const Atom pidAtom = XInternAtom(ADisplay, "_NET_WM_PID", False);
    const auto t0 = Clock::now();
    const pid_t pid = Launch(AArgs);
    TTimes t;
    Window w = 0;
    const bool terminal = !AMarker.empty();
    while (Ms(t0) < 20000 && (t.Painted < 0 || t.Ready < 0 || (terminal && t.Shown < 0))) {
        if (!w)
            w = FindWindowOf(ADisplay, DefaultRootWindow(ADisplay), pid, pidAtom, 2);
        if (w && t.Painted < 0 && AnyPixel(ADisplay, w, NotBlack))
            t.Painted = Ms(t0);
        if (terminal && w && t.Shown < 0 && FirstLineShown(ADisplay, w))
            t.Shown = Ms(t0);
        if (t.Ready < 0) {
            if (!AMarker.empty() ? fs::exists(AMarker) : (w && AnyPixel(ADisplay, w, PageColour)))
                t.Ready = Ms(t0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Stop(pid);
    return t;
}

double Median(const std::vector<double>& AValues) { return Percentile(AValues, 0.5); }

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_startup TESSARINE BAREVIEW FAKECLAUDE [RUNS]\n");
        return 2;
    }
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 7;
    XSetErrorHandler(IgnoreXErrors);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display: run this under Xvfb with a window manager\n");
        return 2;
    }
    const fs::path work = PrepareBenchHome("startup");
    const fs::path marker = work / "child-started";
    const fs::path launcher = work / "claude.sh";
    {
        std::ofstream f(launcher);
        f << "#!/bin/sh\n: > '" << marker.string() << "'\nexec '" << argv[3] << "' \"$@\"\n";
    }
    fs::permissions(launcher, fs::perms::owner_all);
    setenv("TSR_COMMAND", launcher.c_str(), 1);

    std::vector<double> tp, tr, ts, bp, br;
    for (int i = 0; i < runs; ++i) {
        // Alternating, so a slow spell of the machine hits both sides alike.
        const TTimes t = RunOnce(display, {argv[1], (work / "project").string(), "bench"}, marker);
        const TTimes b = RunOnce(display, {argv[2]}, {});
        std::printf("run %d: tessarine painted %.0f ms, tab ready %.0f ms, first line shown %.0f ms; bare view "
                    "painted %.0f ms, page %.0f ms\n",
                    i + 1, t.Painted, t.Ready, t.Shown, b.Painted, b.Ready);
        std::fflush(stdout);
        tp.push_back(t.Painted);
        tr.push_back(t.Ready);
        ts.push_back(t.Shown);
        bp.push_back(b.Painted);
        br.push_back(b.Ready);
    }
    const double p = Median(tp), r = Median(tr), ap = Median(bp), ar = Median(br);
    std::printf("median: tessarine painted %.0f ms, first tab ready %.0f ms; bare view painted %.0f ms, page %.0f ms\n",
                p, r, ap, ar);
    std::printf("ratio painted / bare view painted: %.2f (goal <= 0.6)\n", p / ap);
    std::printf("ratio first tab ready / bare view page: %.2f (goal <= 1.0)\n", r / ar);
    std::printf("first line shown in the terminal: %.0f ms, %.2f x the bare view's page\n", Median(ts), Median(ts) / ar);
    XCloseDisplay(display);
    fs::remove_all(work);
    return 0;
}
