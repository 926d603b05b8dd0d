// Keystroke to echo as the user sees it: a key goes in through XTest, and the time runs until
// the echo's pixels change on the screen. Tessarine runs a session program (echochild) that
// answers every byte through the pty; the anchor (bareecho) is a bare web view whose xterm.js
// page answers the key inside the page. For Tessarine it also prints key to byte at the
// child, from the moments the child notes. Prints p50/p99 of each and the ratios.
// Usage: bench_keyecho TESSARINE BAREECHO ECHOCHILD [KEYS]   (on a display with a window manager)
#include "u_xwindow.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace tsr::bench;

namespace {

struct TRegion {
    int X = 0, Y = 0, W = 0, H = 0;
};

struct TSide {
    std::vector<double> EchoMs;
    std::vector<double> ChildMs; // Tessarine only
    std::string Error;
};

std::vector<unsigned char> Grab(Display* ADisplay, Window AWindow, const TRegion& AR) {
    std::vector<unsigned char> out;
    XImage* img = XGetImage(ADisplay, AWindow, AR.X, AR.Y, static_cast<unsigned>(AR.W), static_cast<unsigned>(AR.H),
                            AllPlanes, ZPixmap);
    if (!img)
        return out;
    out.reserve(static_cast<size_t>(AR.W * AR.H));
    for (int y = 0; y < AR.H; ++y)
        for (int x = 0; x < AR.W; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            out.push_back(static_cast<unsigned char>(p));
            out.push_back(static_cast<unsigned char>(p >> 8));
            out.push_back(static_cast<unsigned char>(p >> 16));
        }
    XDestroyImage(img);
    return out;
}

// The smallest rectangle holding every pixel that differs between two grabs of AR.
TRegion Changed(const std::vector<unsigned char>& A, const std::vector<unsigned char>& B, const TRegion& AR) {
    int x0 = AR.W, y0 = AR.H, x1 = -1, y1 = -1;
    for (int y = 0; y < AR.H; ++y)
        for (int x = 0; x < AR.W; ++x) {
            const size_t i = static_cast<size_t>(y * AR.W + x) * 3;
            if (i + 2 < A.size() && i + 2 < B.size() && std::memcmp(&A[i], &B[i], 3) != 0) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
    if (x1 < 0)
        return {};
    return {AR.X + x0, AR.Y + y0, x1 - x0 + 1, y1 - y0 + 1};
}

void Key(Display* ADisplay, KeyCode ACode) {
    XTestFakeKeyEvent(ADisplay, ACode, True, CurrentTime);
    XTestFakeKeyEvent(ADisplay, ACode, False, CurrentTime);
    XFlush(ADisplay);
}

long long MonotonicNs(Clock::time_point AAt) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(AAt.time_since_epoch()).count();
}

std::vector<long long> ReadLog(const fs::path& ALog) {
    std::vector<long long> out;
    std::ifstream f(ALog);
    long long v = 0;
    while (f >> v)
        out.push_back(v);
    return out;
}

// One program: waits for its window (and, with a log, for the session program), finds where
// the echo draws, then types AKeys keys at human pace and times each echo.
TSide RunSide(Display* ADisplay, const std::vector<std::string>& AArgs, const fs::path& ALog, int AKeys) {
    TSide side;
    fs::remove(ALog);
    const pid_t pid = Launch(AArgs);
    const Atom pidAtom = XInternAtom(ADisplay, "_NET_WM_PID", False);
    const auto t0 = Clock::now();
    Window w = 0;
    while (Ms(t0) < 30000 && (!w || (!ALog.empty() && !fs::exists(ALog)))) {
        if (!w)
            w = FindWindowOf(ADisplay, DefaultRootWindow(ADisplay), pid, pidAtom, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!w) {
        side.Error = "no window";
        Stop(pid);
        return side;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // the page settles
    XWindowAttributes a;
    XGetWindowAttributes(ADisplay, w, &a);
    const KeyCode code = XKeysymToKeycode(ADisplay, XK_x);
    // Where the echo draws: the pixels one key changes in the whole window.
    const TRegion whole{0, 0, a.width, a.height};
    const auto before = Grab(ADisplay, w, whole);
    Key(ADisplay, code);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const TRegion echo = Changed(before, Grab(ADisplay, w, whole), whole);
    if (echo.W == 0) {
        side.Error = "the key was not echoed on the screen";
        Stop(pid);
        return side;
    }
    const size_t logged = ALog.empty() ? 0 : ReadLog(ALog).size();
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pause(30, 60);
    std::vector<long long> sentNs;
    for (int k = 0; k < AKeys; ++k) {
        const auto shown = Grab(ADisplay, w, echo);
        const auto sent = Clock::now();
        Key(ADisplay, code);
        sentNs.push_back(MonotonicNs(sent));
        double ms = -1;
        while (Ms(sent) < 1000) {
            if (Grab(ADisplay, w, echo) != shown) {
                ms = Ms(sent);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (ms < 0) {
            side.Error = "an echo did not arrive within a second";
            break;
        }
        side.EchoMs.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(rng)));
    }
    if (!ALog.empty()) {
        const auto arrived = ReadLog(ALog);
        for (size_t k = 0; k < sentNs.size() && logged + k < arrived.size(); ++k)
            side.ChildMs.push_back(double(arrived[logged + k] - sentNs[k]) / 1e6);
    }
    Stop(pid);
    return side;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_keyecho TESSARINE BAREECHO ECHOCHILD [KEYS]\n");
        return 2;
    }
    const int keys = argc > 4 ? std::max(10, std::atoi(argv[4])) : 200;
    XSetErrorHandler(IgnoreXErrors);
    Display* display = XOpenDisplay(nullptr);
    int ev = 0, er = 0, major = 0, minor = 0;
    if (!display || !XTestQueryExtension(display, &ev, &er, &major, &minor)) {
        std::fprintf(stderr, "no display with XTest: run this under Xvfb with a window manager\n");
        return 2;
    }
    const fs::path work = PrepareBenchHome("keyecho");
    const fs::path log = work / "arrivals.txt";
    setenv("TSR_COMMAND", argv[3], 1);
    setenv("KEYECHO_LOG", log.c_str(), 1);

    const TSide t = RunSide(display, {argv[1], (work / "project").string(), "bench"}, log, keys);
    // Again with another tab behind it whose session prints without a pause: the front tab
    // has to stay as quick to answer. The tab opened last is in front.
    fs::create_directories(work / "noisy");
    const TSide n =
        RunSide(display, {argv[1], (work / "noisy").string(), "behind", (work / "project").string(), "bench"}, log, keys);
    const TSide b = RunSide(display, {argv[2]}, {}, keys);
    XCloseDisplay(display);
    fs::remove_all(work);
    if (!t.Error.empty() || !n.Error.empty() || !b.Error.empty()) {
        std::fprintf(stderr, "failed: tessarine: %s; with a tab printing behind: %s; bare view: %s\n", t.Error.c_str(),
                     n.Error.c_str(), b.Error.c_str());
        return 1;
    }
    const double t50 = Percentile(t.EchoMs, 0.5), t99 = Percentile(t.EchoMs, 0.99);
    const double b50 = Percentile(b.EchoMs, 0.5), b99 = Percentile(b.EchoMs, 0.99);
    const double c50 = Percentile(t.ChildMs, 0.5), c99 = Percentile(t.ChildMs, 0.99);
    std::printf("%d keys each\n", keys);
    std::printf("key to echo on screen: tessarine p50 %.1f ms, p99 %.1f ms; bare view p50 %.1f ms, p99 %.1f ms\n", t50,
                t99, b50, b99);
    std::printf("key to byte at the child: p50 %.2f ms, p99 %.2f ms (goal: p50 <= 1 ms)\n", c50, c99);
    std::printf("ratio echo p50 / bare view: %.2f; p99 / bare view: %.2f (goal <= 1.1)\n", t50 / b50, t99 / b99);
    const double n50 = Percentile(n.EchoMs, 0.5), n99 = Percentile(n.EchoMs, 0.99);
    std::printf("with a tab printing without a pause behind it: echo p50 %.1f ms, p99 %.1f ms (%.2f and %.2f x the "
                "bare view); key to byte at the child p50 %.2f ms\n",
                n50, n99, n50 / b50, n99 / b99, Percentile(n.ChildMs, 0.5));
    return 0;
}
