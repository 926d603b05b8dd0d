// The session on a POSIX pseudo terminal. The child leads its own session with the pty as
// its controlling terminal. The I/O thread waits on the pty, the child's pidfd and a wake
// descriptor: it reads output while the UI keeps up, writes queued input whenever the pty
// takes it, and notices both the end of the output and the end of the child itself.
#include "u_conpty.h"

#include "u_launch.h"
#include "u_openconsole.h"
#include "u_random.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tsr {

namespace {

// Every process started for a session carries this variable with the session's own value,
// so descendants that left the process tree and the session (double forks) are still found
// when the session ends.
constexpr const char* kSessionMarkVar = "TSR_SESSION_MARK";

int PidfdOpen(pid_t APid) { return static_cast<int>(::syscall(SYS_pidfd_open, APid, 0)); }

void CloseFd(int& AFd) {
    if (AFd >= 0)
        ::close(AFd);
    AFd = -1;
}

bool IsExecutable(const std::string& APath) {
    struct stat st {};
    return ::stat(APath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(APath.c_str(), X_OK) == 0;
}

// The program as execvp would find it, resolved before the fork so a missing program is a
// clear error here rather than an exit code later.
std::string ResolveProgram(const std::string& AName) {
    // Made absolute here: the child changes to the session's folder before it runs it.
    if (AName.find('/') != std::string::npos)
        return IsExecutable(AName) ? std::filesystem::absolute(AName).string() : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + AName;
        if (IsExecutable(candidate))
            return std::filesystem::absolute(candidate).string();
        if (end == std::string::npos)
            return std::string();
        start = end + 1;
    }
}

uint32_t ExitCodeOf(int AStatus) {
    if (WIFEXITED(AStatus))
        return static_cast<uint32_t>(WEXITSTATUS(AStatus));
    if (WIFSIGNALED(AStatus))
        return 128u + static_cast<uint32_t>(WTERMSIG(AStatus)); // as shells report it
    return TConPtyTuning::StillActiveExitCode;
}

struct TProcInfo {
    pid_t Pid = 0;
    pid_t PPid = 0;
    pid_t PGrp = 0;
    pid_t Sid = 0;
};

bool ReadProcStat(pid_t APid, TProcInfo& AInfo) {
    std::ifstream in("/proc/" + std::to_string(APid) + "/stat");
    std::string text;
    if (!std::getline(in, text))
        return false;
    // The command name may hold spaces and parentheses; the fields follow the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    char state = 0;
    int ppid = 0, pgrp = 0, sid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d %d %d", &state, &ppid, &pgrp, &sid) != 4)
        return false;
    AInfo = {APid, ppid, pgrp, sid};
    return true;
}

bool HasMark(pid_t APid, const std::string& AMarkEntry) {
    std::ifstream in("/proc/" + std::to_string(APid) + "/environ", std::ios::binary);
    std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return env.find(AMarkEntry) != std::string::npos;
}

std::vector<TProcInfo> ListProcesses() {
    std::vector<TProcInfo> r;
    DIR* d = ::opendir("/proc");
    if (!d)
        return r;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != 0)
            continue;
        TProcInfo info;
        if (ReadProcStat(static_cast<pid_t>(pid), info))
            r.push_back(info);
    }
    ::closedir(d);
    return r;
}

} // namespace

std::string OpenConsolePath() { return std::string(); }

TConPtySession::TConPtySession(TUiQueue& AQueue, const std::string& ACommandLine,
                               const std::string& AWorkingDir, uint16_t ACols, uint16_t ARows)
    : FQueue(AQueue) {
    const TConsoleSize size = ClampConsoleSize(ACols, ARows);
    const std::vector<std::string> args = SplitCommandLine(ACommandLine);
    if (args.empty() || args[0].empty())
        throw std::runtime_error("The command line is empty.");
    const std::string program = ResolveProgram(args[0]);
    if (program.empty())
        throw std::system_error(ENOENT, std::generic_category(), "Cannot start \"" + args[0] + "\"");

    // Everything the child needs is prepared here: between fork and exec only
    // async-signal-safe calls are allowed.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    FMark = GuidTokenHex();
    const std::string markEntry = std::string(kSessionMarkVar) + "=" + FMark;
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, kSessionMarkVar, std::strlen(kSessionMarkVar)) != 0 ||
            (*e)[std::strlen(kSessionMarkVar)] != '=')
            envp.push_back(*e);
    envp.push_back(const_cast<char*>(markEntry.c_str()));
    envp.push_back(nullptr);

    try {
        FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0)
            throw std::system_error(errno, std::generic_category(), "Cannot open a pseudo terminal");
        char slaveName[128];
        if (::ptsname_r(FMaster, slaveName, sizeof slaveName) != 0)
            throw std::system_error(errno, std::generic_category(), "Cannot name the pseudo terminal");
        winsize ws{};
        ws.ws_col = size.Cols;
        ws.ws_row = size.Rows;
        ::ioctl(FMaster, TIOCSWINSZ, &ws);

        int errPipe[2];
        if (::pipe2(errPipe, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "Cannot create a pipe");
        const pid_t parent = ::getpid();
        const char* workDir = AWorkingDir.empty() ? nullptr : AWorkingDir.c_str();

        const pid_t pid = ::fork();
        if (pid < 0) {
            const int err = errno;
            ::close(errPipe[0]);
            ::close(errPipe[1]);
            throw std::system_error(err, std::generic_category(), "Cannot start the process");
        }
        if (pid == 0) {
            // Child. Report errno through the pipe and leave on any failure.
            const auto fail = [&](int AErr) {
                [[maybe_unused]] ssize_t w = ::write(errPipe[1], &AErr, sizeof AErr);
                ::_exit(127);
            };
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int s = 1; s < NSIG; ++s)
                ::signal(s, SIG_DFL);
            if (::setsid() < 0)
                fail(errno);
            // Should Tessarine die, the session's child goes with it. The signal follows the
            // forking thread; sessions are created on the UI thread, which lives as long as
            // the process.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(1);
            const int slave = ::open(slaveName, O_RDWR);
            if (slave < 0)
                fail(errno);
            ::ioctl(slave, TIOCSCTTY, 0);
            ::dup2(slave, 0);
            ::dup2(slave, 1);
            ::dup2(slave, 2);
            if (slave > 2)
                ::close(slave);
            if (workDir && ::chdir(workDir) != 0)
                fail(errno);
            ::execve(program.c_str(), argv.data(), envp.data());
            fail(errno);
        }
        FPid = pid;
        ::close(errPipe[1]);
        int childErr = 0;
        ssize_t got;
        do
            got = ::read(errPipe[0], &childErr, sizeof childErr);
        while (got < 0 && errno == EINTR);
        ::close(errPipe[0]);
        if (got == sizeof childErr) {
            int status;
            ::waitpid(FPid, &status, 0);
            FPid = -1;
            throw std::system_error(childErr, std::generic_category(),
                                    "Cannot start \"" + args[0] + "\"" +
                                        (workDir ? " in \"" + AWorkingDir + "\"" : std::string()));
        }
        FPidFd = PidfdOpen(FPid);
        FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (FPidFd < 0 || FWake < 0 || ::fcntl(FMaster, F_SETFL, ::fcntl(FMaster, F_GETFL) | O_NONBLOCK) != 0)
            throw std::system_error(errno, std::generic_category(), "Cannot watch the process");
        FRunning = true;
        FReader = std::thread([this] { ReaderLoop(); });
    } catch (...) {
        Release(); // only what exists is released
        throw;
    }
}

TConPtySession::~TConPtySession() { Release(); }

void TConPtySession::Release() {
    FClosing = true;
    FRunning = false;
    FLife.Kill();
    // The reader first: it wakes at once, and once it is gone nobody reaps the child behind
    // the tree walk's back.
    if (FReader.joinable()) {
        Wake();
        FReader.join();
    }
    if (FPid > 0)
        KillTree();
    CloseFd(FMaster);
    CloseFd(FPidFd);
    CloseFd(FWake);
    FPid = -1;
}

void TConPtySession::Wake() {
    const uint64_t one = 1;
    if (FWake >= 0)
        [[maybe_unused]] ssize_t w = ::write(FWake, &one, sizeof one);
}

void TConPtySession::Post(std::function<void(TConPtySession&)> ACall) {
    auto alive = FLife.Token();
    FQueue.Post([this, alive, call = std::move(ACall)] {
        if (!alive->load() || FClosing)
            return;
        call(*this);
    });
}

void TConPtySession::ReaderLoop() {
    using namespace std::chrono;
    std::vector<char> buf(TConPtyTuning::ReadBufferSize);
    const auto deliver = [this](const char* AData, size_t ALen) {
        ++FPendingChunks;
        Post([chunk = std::string(AData, ALen)](TConPtySession& s) {
            // A reader that stopped at the limit reads again once there is room.
            if (s.FPendingChunks.fetch_sub(1) == TConPtyTuning::MaxPendingChunks)
                s.Wake();
            if (s.OnData)
                s.OnData(s, chunk);
        });
    };
    std::string writing; // input taken from the queue; written from writeAt on
    size_t writeAt = 0;
    bool childEnded = false;
    uint32_t code = TConPtyTuning::StillActiveExitCode;
    steady_clock::time_point drainStop;
    while (!FClosing) {
        if (writeAt == writing.size()) {
            writing.clear();
            writeAt = 0;
            std::lock_guard<std::mutex> g(FInputLock);
            writing.swap(FInput);
        }
        const bool canRead = FPendingChunks.load() < TConPtyTuning::MaxPendingChunks;
        const bool canWrite = writeAt < writing.size();
        const short events = static_cast<short>((canRead ? POLLIN : 0) | (canWrite ? POLLOUT : 0));
        int timeout = -1;
        if (childEnded) {
            // The child is gone but something it left may still hold the terminal: take
            // what is in flight until the terminal goes quiet, then report the end.
            const auto left = duration_cast<milliseconds>(drainStop - steady_clock::now()).count();
            if (left <= 0)
                break;
            timeout = static_cast<int>(canRead ? std::min<long long>(left, TConPtyTuning::DrainQuietMs) : left);
        }
        // With nothing to do on the terminal it is left out, or a hang-up would wake us for ever.
        pollfd fds[3] = {{events ? FMaster : -1, events, 0},
                         {FWake, POLLIN, 0},
                         {childEnded ? -1 : FPidFd, POLLIN, 0}};
        const int n = ::poll(fds, 3, timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (n == 0) {
            if (childEnded && canRead)
                break; // quiet
            continue;
        }
        if (fds[1].revents) {
            uint64_t count;
            [[maybe_unused]] ssize_t r = ::read(FWake, &count, sizeof count);
        }
        if (FClosing)
            break;
        if (fds[2].revents) {
            childEnded = true;
            drainStop = steady_clock::now() + milliseconds(TConPtyTuning::DrainMaxMs);
        }
        const short got = fds[0].revents;
        if (canWrite && (got & (POLLOUT | POLLHUP | POLLERR))) {
            const ssize_t w = ::write(FMaster, writing.data() + writeAt, writing.size() - writeAt);
            if (w > 0)
                writeAt += static_cast<size_t>(w);
            else if ((w < 0 && errno != EAGAIN && errno != EINTR) || (!(got & POLLOUT) && (got & (POLLHUP | POLLERR))))
                writeAt = writing.size(); // nobody reads the terminal any more: input is moot
        }
        if (canRead && (got & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t r = ::read(FMaster, buf.data(), buf.size());
            if (r > 0)
                deliver(buf.data(), static_cast<size_t>(r));
            else if (r == 0 || (errno != EINTR && errno != EAGAIN))
                break; // EIO: nobody holds the terminal any more
        }
    }
    if (FClosing)
        return;

    if (!childEnded) {
        // The output has ended; give the child a moment to end too.
        const auto stop = steady_clock::now() + milliseconds(TConPtyTuning::ExitWaitMs);
        for (;;) {
            const auto left = duration_cast<milliseconds>(stop - steady_clock::now()).count();
            if (left <= 0)
                break;
            pollfd p[2] = {{FPidFd, POLLIN, 0}, {FWake, POLLIN, 0}};
            const int n = ::poll(p, 2, static_cast<int>(left));
            if (FClosing)
                return;
            if (n < 0 && errno != EINTR)
                break;
            if (n > 0 && p[0].revents) {
                childEnded = true;
                break;
            }
            if (n > 0 && p[1].revents) {
                uint64_t count;
                [[maybe_unused]] ssize_t r = ::read(FWake, &count, sizeof count);
            }
        }
    }
    if (childEnded) {
        int status = 0;
        if (::waitpid(FPid, &status, 0) == FPid) {
            code = ExitCodeOf(status);
            FReaped = true;
        }
    }
    FRunning = false;
    Post([code](TConPtySession& s) {
        if (s.OnExit)
            s.OnExit(s, code);
    });
}

void TConPtySession::WriteBytes(std::string_view ABytes) {
    if (!FRunning || ABytes.empty() || FMaster < 0)
        return;
    {
        std::lock_guard<std::mutex> g(FInputLock);
        FInput.append(ABytes);
    }
    Wake();
}

void TConPtySession::WriteInput(const std::string& AText) { WriteBytes(AText); }

void TConPtySession::Resize(uint16_t ACols, uint16_t ARows) {
    if (FMaster < 0)
        return;
    const TConsoleSize size = ClampConsoleSize(ACols, ARows);
    winsize ws{};
    ws.ws_col = size.Cols;
    ws.ws_row = size.Rows;
    ::ioctl(FMaster, TIOCSWINSZ, &ws); // the kernel sends SIGWINCH to the foreground group
}

void TConPtySession::SignalChild(int ASignal) {
    // Through the pidfd the signal can only reach our own child, never a reused number.
    if (FPidFd >= 0)
        ::syscall(SYS_pidfd_send_signal, FPidFd, ASignal, nullptr, 0);
    else
        ::kill(FPid, ASignal);
}

void TConPtySession::KillTree() {
    // Collect the tree round by round, stopping each member as it is found so none can fork
    // more while we look: descendants by parent, members of the child's session or process
    // group, and anything carrying this session's mark (double forks that left both).
    // Once the child has been reaped its number may belong to somebody else: from then on
    // only the mark and the descendants of marked processes count.
    const std::string markEntry = std::string(kSessionMarkVar) + "=" + FMark + '\0';
    const pid_t self = ::getpid();
    const bool childAlive = !FReaped;
    std::set<pid_t> tree;
    // Processes already read and found without the mark: their environment cannot change
    // after exec, so each is read once and not again every round.
    std::set<pid_t> unmarked;
    if (childAlive) {
        tree.insert(FPid);
        SignalChild(SIGSTOP);
    }
    for (int round = 0; round < 32; ++round) {
        bool grew = false;
        for (const TProcInfo& p : ListProcesses()) {
            if (p.Pid == self || tree.count(p.Pid))
                continue;
            bool member = tree.count(p.PPid) || (childAlive && (p.Sid == FPid || p.PGrp == FPid));
            if (!member && !unmarked.count(p.Pid)) {
                member = HasMark(p.Pid, markEntry);
                if (!member)
                    unmarked.insert(p.Pid);
            }
            if (member) {
                ::kill(p.Pid, SIGSTOP);
                tree.insert(p.Pid);
                grew = true;
            }
        }
        if (!grew)
            break;
    }
    for (pid_t p : tree)
        if (p != FPid)
            ::kill(p, SIGKILL);
    if (!childAlive)
        return;
    SignalChild(SIGKILL);
    // Reap our own child so no zombie is left; SIGKILL makes that quick. The others are
    // reaped by whoever they belong to now.
    for (int i = 0; i < 200; ++i) {
        int status;
        const pid_t r = ::waitpid(FPid, &status, WNOHANG);
        if (r == FPid || r < 0)
            break;
        ::usleep(5000);
    }
}

} // namespace tsr
