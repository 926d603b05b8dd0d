// A desktop of its own for a test: Xvfb of a chosen size with a real window manager (openbox),
// programs started and ended in process groups of their own, xdotool and xprop to act and
// look as a person does, and the screen read back as pixels.
#pragma once

#include "u_testenv.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tsr::test::desk {

using namespace std::chrono_literals;

inline bool OnPath(const char* AName) {
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = path.find(':', start);
        const std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (::access((dir + "/" + AName).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

inline pid_t Fork(const std::vector<std::string>& AArgs, const std::function<void()>& APrepare) {
    std::vector<char*> argv;
    for (const auto& a : AArgs)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        APrepare();
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// A program in a process group of its own, quiet; AFd3, when given, becomes its fd 3.
inline pid_t Start(const std::vector<std::string>& AArgs, int AFd3 = -1) {
    return Fork(AArgs, [AFd3] {
        ::setpgid(0, 0);
        if (AFd3 >= 0) {
            ::dup2(AFd3, 3);
            ::fcntl(3, F_SETFD, 0);
        }
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
    });
}

inline void Kill(pid_t APid) {
    if (APid <= 0)
        return;
    ::kill(-APid, SIGKILL);
    ::kill(APid, SIGKILL);
    int status;
    ::waitpid(APid, &status, 0);
}

inline bool Eventually(const std::function<bool()>& APredicate, std::chrono::milliseconds ATime = 20s) {
    const auto stop = std::chrono::steady_clock::now() + ATime;
    while (std::chrono::steady_clock::now() < stop) {
        if (APredicate())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return APredicate();
}

// Asks a program to end as the desktop does at log-out (SIGTERM) and waits for it: true when
// it ended by itself.
inline bool Terminate(pid_t APid) {
    ::kill(APid, SIGTERM);
    int status = 0;
    const bool ended = Eventually([&] { return ::waitpid(APid, &status, WNOHANG) == APid; }, 30s);
    if (!ended)
        Kill(APid);
    return ended;
}

// Runs a program to its end and returns what it printed (nullopt when it failed).
inline std::optional<std::string> Run(const std::vector<std::string>& AArgs) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t pid = Fork(AArgs, [&] {
        ::dup2(out[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
    });
    ::close(out[1]);
    std::string text;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

inline std::string Trim(std::string A) {
    while (!A.empty() && (A.back() == '\n' || A.back() == ' '))
        A.pop_back();
    return A;
}

inline std::string Xdo(const std::vector<std::string>& AArgs) {
    std::vector<std::string> args = {"xdotool"};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    return Trim(Run(args).value_or(""));
}

struct TRgb {
    int R = 0, G = 0, B = 0;
    bool operator==(const TRgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& AOut, const TRgb& A) {
    return AOut << "rgb(" << A.R << "," << A.G << "," << A.B << ")";
}

// The whole screen, read back the way a person sees it.
class TScreenShot {
public:
    bool Take() {
        const auto ppm = Run({"import", "-silent", "-window", "root", "-depth", "8", "ppm:-"});
        if (!ppm)
            return false;
        int w = 0, h = 0, max = 0, used = 0;
        if (std::sscanf(ppm->c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || max != 255)
            return false;
        FWidth = w;
        FHeight = h;
        FPixels = ppm->substr(static_cast<size_t>(used) + 1);
        return FPixels.size() >= static_cast<size_t>(w) * h * 3;
    }
    TRgb At(int AX, int AY) const {
        if (AX < 0 || AY < 0 || AX >= FWidth || AY >= FHeight)
            return {-1, -1, -1};
        const size_t i = (static_cast<size_t>(AY) * FWidth + AX) * 3;
        return {uint8_t(FPixels[i]), uint8_t(FPixels[i + 1]), uint8_t(FPixels[i + 2])};
    }
    int Count(int AX, int AY, int AW, int AH, TRgb AColour) const {
        int n = 0;
        for (int y = AY; y < AY + AH; ++y)
            for (int x = AX; x < AX + AW; ++x)
                n += At(x, y) == AColour;
        return n;
    }

private:
    int FWidth = 0, FHeight = 0;
    std::string FPixels;
};

struct TGeometry {
    int X = 0, Y = 0, Width = 0, Height = 0;
    int Right() const { return X + Width; }
    int Bottom() const { return Y + Height; }
};

inline std::ostream& operator<<(std::ostream& AOut, const TGeometry& A) {
    return AOut << A.Width << "x" << A.Height << "+" << A.X << "+" << A.Y;
}

// The window's inside on the screen.
inline TGeometry WindowGeometry(const std::string& AWindow) {
    TGeometry g;
    const std::string text = Run({"xwininfo", "-id", AWindow}).value_or("");
    const auto field = [&](const char* AName, int& AValue) {
        const size_t at = text.find(AName);
        if (at != std::string::npos)
            AValue = std::atoi(text.c_str() + at + std::strlen(AName));
    };
    field("Absolute upper-left X:", g.X);
    field("Absolute upper-left Y:", g.Y);
    field("Width:", g.Width);
    field("Height:", g.Height);
    return g;
}

// The window with the frame the window manager draws around it.
inline TGeometry FrameGeometry(const std::string& AWindow) {
    TGeometry g = WindowGeometry(AWindow);
    const std::string text = Run({"xprop", "-id", AWindow, "_NET_FRAME_EXTENTS"}).value_or("");
    int l = 0, r = 0, t = 0, b = 0;
    const size_t at = text.find('=');
    if (at != std::string::npos)
        std::sscanf(text.c_str() + at + 1, " %d , %d , %d , %d", &l, &r, &t, &b);
    return {g.X - l, g.Y - t, g.Width + l + r, g.Height + t + b};
}

// A display of our own, AWidth x AHeight, with a window manager on it; DISPLAY points at it
// while it lives.
class TDesktop {
public:
    TDesktop(int AWidth, int AHeight) {
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "import", "xprop", "xwininfo"})
            if (!OnPath(tool)) {
                FMissing = tool;
                return;
            }
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        const std::string size = std::to_string(AWidth) + "x" + std::to_string(AHeight) + "x24";
        FXvfb = Start({"Xvfb", "-displayfd", "3", "-screen", "0", size, "-nolisten", "tcp"}, fds[1]);
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (::poll(&p, 1, 15000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
            return;
        FDisplay = std::make_unique<TScopedEnv>("DISPLAY", (":" + number).c_str());
        FWm = Start({"openbox", "--sm-disable"});
        // A loaded machine may take a while to bring the window manager up.
        FReady = Eventually([] {
            const auto r = Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
            return r && r->find("window id") != std::string::npos;
        }, 60s);
    }
    ~TDesktop() {
        Kill(FWm);
        Kill(FXvfb);
    }
    bool Ready() const { return FReady; }
    std::string Missing() const { return FMissing; }

private:
    std::string FMissing;
    pid_t FXvfb = -1;
    pid_t FWm = -1;
    bool FReady = false;
    std::unique_ptr<TScopedEnv> FDisplay;
};

} // namespace tsr::test::desk
