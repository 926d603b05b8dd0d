// What the desktop benchmarks share: a work folder as home, starting and stopping a program,
// finding its window on the display, timing, and percentiles. Header only; each benchmark is
// one program.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tsr::bench {

using Clock = std::chrono::steady_clock;

// A fresh work folder for one run ("tsr-bench-NAME-PID" in the temporary folder) with "home"
// and "project" in it; home becomes HOME and holds the configuration, so the user's own
// settings are never touched.
inline std::filesystem::path PrepareBenchHome(const std::string& AName) {
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("tsr-bench-" + AName + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(work / "home");
    std::filesystem::create_directories(work / "project");
    setenv("HOME", (work / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work / "home" / ".config").c_str(), 1);
    // The program reads a parameter that names a folder as one more session: started from
    // the source tree, the title "bench" would open the benchmark folder as a second tab.
    std::filesystem::current_path(work);
    return work;
}

inline double Ms(Clock::time_point AFrom) {
    return std::chrono::duration<double, std::milli>(Clock::now() - AFrom).count();
}

// The mapped top-level window (wider than 200 pixels) whose _NET_WM_PID is APid, searched
// ADepth levels below AParent.
inline Window FindWindowOf(Display* ADisplay, Window AParent, pid_t APid, Atom APidAtom, int ADepth) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(ADisplay, AParent, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(ADisplay, children[i], APidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &data) == Success && data) {
            if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == APid) {
                XWindowAttributes a;
                if (XGetWindowAttributes(ADisplay, children[i], &a) && a.map_state == IsViewable && a.width > 200)
                    found = children[i];
            }
            XFree(data);
        }
        if (!found && ADepth > 0)
            found = FindWindowOf(ADisplay, children[i], APid, APidAtom, ADepth - 1);
    }
    if (children)
        XFree(children);
    return found;
}

// Starts AArgs[0] with the arguments AArgs (no shell).
inline pid_t Launch(const std::vector<std::string>& AArgs) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : AArgs)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Asks the program to end, gives it five seconds, then kills it.
inline void Stop(pid_t APid) {
    kill(APid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(APid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(APid, &status, WNOHANG) == 0) {
        kill(APid, SIGKILL);
        waitpid(APid, &status, 0);
    }
}

// Windows come and go while the tree is walked; a vanished one is simply not the window.
inline int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// The value at the given fraction of the sorted values (0.5: the median); -1 when empty.
inline double Percentile(std::vector<double> AValues, double AFraction) {
    if (AValues.empty())
        return -1;
    std::sort(AValues.begin(), AValues.end());
    const size_t i = std::min(AValues.size() - 1, static_cast<size_t>(AFraction * double(AValues.size())));
    return AValues[i];
}

} // namespace tsr::bench
