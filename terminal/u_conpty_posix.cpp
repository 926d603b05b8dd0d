// The session on a POSIX pseudo terminal. The child leads its own session with the pty as
// its controlling terminal and is started by the session's keeper process, which reports its
// pid and wait status over a socket. The I/O thread waits on the pty, that socket and a wake
// descriptor: it reads output while the UI keeps up, writes queued input whenever the pty
// takes it, and notices both the end of the output and the end of the child itself.
#include "u_conpty.h"

#include "u_crashguard.h"
#include "u_error.h"
#include "u_launch.h"
#include "u_openconsole.h"
#include "u_orphanwarden.h"
#include "u_sessionkeeper.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <mutex>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tsr {

namespace {

int PidfdOpen(pid_t APid) { return static_cast<int>(::syscall(SYS_pidfd_open, APid, 0)); }

void CloseFd(int& AFd) {
    if (AFd >= 0)
        ::close(AFd);
    AFd = -1;
}

// Reads exactly ALen bytes unless the other end closes first.
bool ReadFull(int AFd, void* AData, size_t ALen) {
    size_t done = 0;
    while (done < ALen) {
        const ssize_t n = ::read(AFd, static_cast<char*>(AData) + done, ALen - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool IsExecutable(const std::string& APath) {
    struct stat st {};
    return ::stat(APath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(APath.c_str(), X_OK) == 0;
}

// The program as execvp would find it on the command's PATH, resolved before the start so a
// missing program is a clear error here rather than an exit code later.
std::string ResolveProgram(const std::string& AName, const std::vector<std::string>& AEnv) {
    // Made absolute here: the child changes to the session's folder before it runs it.
    if (AName.find('/') != std::string::npos)
        return IsExecutable(AName) ? std::filesystem::absolute(AName).string() : std::string();
    const std::string dirs = EnvValueIn(AEnv, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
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

} // namespace

struct TConPtySession::TImpl {
    TImpl(TConPtySession& AOwner, TUiQueue& AQueue) : FOwner(AOwner), FQueue(AQueue) {}
    void Start(const TCommand& ACommand, uint16_t ACols, uint16_t ARows);
    void ReaderLoop();
    void Post(std::function<void()> ACall);
    void Wake();
    uint32_t ReadChildExit();
    void EndKeeper();
    void Release();

    TConPtySession& FOwner;
    TUiQueue& FQueue;
    TLiveness FLife;
    std::atomic<bool> FClosing{false};
    std::atomic<bool> FRunning{false};
    int FPid = -1;
    int FKeeper = -1;
    int FKeeperFd = -1; // pidfd of the keeper
    int FControl = -1;  // the keeper's control socket; closing it ends the session's processes
    int FMaster = -1;
    int FWake = -1;
    std::thread FReader;
    // Output flow control: chunks posted and not yet delivered on the UI thread.
    std::atomic<int> FPendingChunks{0};
    // Output flow control: the page is behind, read nothing.
    std::atomic<bool> FReadPaused{false};
    // Input waiting for the I/O thread.
    std::mutex FInputLock;
    std::string FInput;
};

std::vector<std::string> ProcessEnvironment() {
    std::vector<std::string> rows;
    for (char** e = environ; e && *e; ++e)
        rows.emplace_back(*e);
    return rows;
}

std::string OpenConsolePath() { return std::string(); }

TConPtySession::TConPtySession(TUiQueue& AQueue, const TCommand& ACommand, uint16_t ACols, uint16_t ARows)
    : F(std::make_unique<TImpl>(*this, AQueue)) {
    F->Start(ACommand, ACols, ARows);
}

TConPtySession::TConPtySession(TUiQueue& AQueue, const std::string& ACommandLine,
                               const std::string& AWorkingDir, uint16_t ACols, uint16_t ARows)
    : TConPtySession(AQueue, MakeCommand(ACommandLine, AWorkingDir, ProcessEnvironment()), ACols, ARows) {}

void TConPtySession::TImpl::Start(const TCommand& ACommand, uint16_t ACols, uint16_t ARows) {
    const TConsoleSize size = ClampConsoleSize(ACols, ARows);
    const std::vector<std::string>& args = ACommand.Argv;
    if (args.empty() || args[0].empty())
        throw TError("The command line is empty.");
    const std::string program = ResolveProgram(args[0], ACommand.Env);
    if (program.empty())
        throw TProgramNotFound(args[0]);
    const std::string keeper = SessionKeeperPath();
    if (keeper.empty())
        throw TSystemError(ENOENT, std::generic_category(),
                                std::string("Cannot find the session keeper \"") + kSessionKeeperFileName + "\"");

    try {
        FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0)
            throw TSystemError(errno, std::generic_category(), "Cannot open a pseudo terminal");
        char slaveName[128];
        if (::ptsname_r(FMaster, slaveName, sizeof slaveName) != 0)
            throw TSystemError(errno, std::generic_category(), "Cannot name the pseudo terminal");
        winsize ws{};
        ws.ws_col = size.Cols;
        ws.ws_row = size.Rows;
        ::ioctl(FMaster, TIOCSWINSZ, &ws);

        const std::string workDir = ACommand.Cwd;
        const std::string cannotStart =
            "Cannot start \"" + args[0] + "\"" + (workDir.empty() ? std::string() : " in \"" + workDir + "\"");
        std::vector<char*> argv{const_cast<char*>(keeper.c_str()), slaveName, const_cast<char*>(workDir.c_str()),
                                const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The keeper runs with the command's environment and hands it on to the child as it is.
        std::vector<char*> envp;
        for (const std::string& e : ACommand.Env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        int control[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0)
            throw TSystemError(errno, std::generic_category(), "Cannot create a socket");
        FControl = control[0];
        int errPipe[2];
        if (::pipe2(errPipe, O_CLOEXEC) != 0) {
            const int err = errno;
            ::close(control[1]);
            throw TSystemError(err, std::generic_category(), "Cannot create a pipe");
        }
        // The keeper's two descriptors go to their agreed numbers, nothing else of Tessarine's
        // goes along. They are first moved above those numbers, so neither move can overwrite
        // the other's source.
        const int keeperControl = ::fcntl(control[1], F_DUPFD_CLOEXEC, kKeeperErrorFd + 1);
        const int keeperError = ::fcntl(errPipe[1], F_DUPFD_CLOEXEC, kKeeperErrorFd + 1);
        const int dupErr = errno;
        ::close(control[1]);
        ::close(errPipe[1]);
        const auto closeKeeperEnds = [&] {
            if (keeperControl >= 0)
                ::close(keeperControl);
            if (keeperError >= 0)
                ::close(keeperError);
        };
        if (keeperControl < 0 || keeperError < 0) {
            closeKeeperEnds();
            ::close(errPipe[0]);
            throw TSystemError(dupErr, std::generic_category(), "Cannot start the process");
        }

        // Spawned, not forked: the program's whole address space is not copied for a child
        // that only execs (a fork took milliseconds of the UI thread, more the larger the
        // program had grown).
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attr);
        ::posix_spawn_file_actions_adddup2(&actions, keeperControl, kKeeperControlFd);
        ::posix_spawn_file_actions_adddup2(&actions, keeperError, kKeeperErrorFd);
        ::posix_spawn_file_actions_addclosefrom_np(&actions, kKeeperErrorFd + 1);
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigmask(&attr, &none);
        ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        pid_t pid = -1;
        int spawnErr = 0;
        TOrphanWarden::Instance().SpawnKeeper([&] {
            spawnErr = ::posix_spawn(&pid, keeper.c_str(), &actions, &attr, argv.data(), envp.data());
            return spawnErr == 0 ? pid : -1;
        });
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
        closeKeeperEnds();
        if (spawnErr != 0) {
            ::close(errPipe[0]);
            throw TSystemError(spawnErr, std::generic_category(), cannotStart);
        }
        FKeeper = pid;
        FKeeperFd = PidfdOpen(FKeeper);
        // The pipe reaches end of file once the child has started its program (or failed to).
        int childErr = 0;
        const bool failed = ReadFull(errPipe[0], &childErr, sizeof childErr);
        ::close(errPipe[0]);
        int32_t childPid = 0;
        if (failed || !ReadFull(FControl, &childPid, sizeof childPid))
            throw TSystemError(failed ? childErr : ECHILD, std::generic_category(), cannotStart);
        FPid = childPid;
        FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (FWake < 0 || ::fcntl(FMaster, F_SETFL, ::fcntl(FMaster, F_GETFL) | O_NONBLOCK) != 0)
            throw TSystemError(errno, std::generic_category(), "Cannot watch the process");
        FRunning = true;
        FReader = std::thread([this] {
            EnsureThreadCrashStack(); // a crash here is reported like one anywhere else
            ReaderLoop();
        });
    } catch (...) {
        Release(); // only what exists is released
        throw;
    }
}

TConPtySession::~TConPtySession() { F->Release(); }

bool TConPtySession::Running() const { return F->FRunning.load(); }
int TConPtySession::ProcessId() const { return F->FPid; }

void TConPtySession::TImpl::Release() {
    FClosing = true;
    FRunning = false;
    FLife.Kill();
    if (FReader.joinable()) {
        Wake();
        FReader.join();
    }
    EndKeeper();
    CloseFd(FMaster);
    CloseFd(FWake);
    FPid = -1;
}

void TConPtySession::TImpl::EndKeeper() {
    // Closing the control socket is the keeper's sign to end every process of the session.
    CloseFd(FControl);
    if (FKeeper <= 0)
        return;
    using namespace std::chrono;
    const auto stop = steady_clock::now() + milliseconds(TConPtyTuning::KeeperEndWaitMs);
    int status = 0;
    bool ended = false;
    for (;;) {
        const auto left = duration_cast<milliseconds>(stop - steady_clock::now()).count();
        if (FKeeperFd >= 0) {
            pollfd p{FKeeperFd, POLLIN, 0};
            if (left > 0 && ::poll(&p, 1, static_cast<int>(left)) < 0 && errno == EINTR)
                continue;
            ended = ::waitpid(FKeeper, &status, WNOHANG) == FKeeper;
            break;
        }
        // Kernels without pidfd: look every few milliseconds.
        ended = ::waitpid(FKeeper, &status, WNOHANG) == FKeeper;
        if (ended || left <= 0)
            break;
        ::usleep(5000);
    }
    if (!ended) {
        // A keeper that does not end in time is killed; its child follows it (parent-death
        // signal), the rest of the tree has been stopped or killed by then.
        ::kill(FKeeper, SIGKILL);
        while (::waitpid(FKeeper, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Only a keeper that exits by itself has ended the session's processes. One killed
    // (before it was asked, or above) has left them to Tessarine, which ends them now.
    TOrphanWarden& warden = TOrphanWarden::Instance();
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        warden.EndOrphansOf(FKeeper);
    warden.RemoveKeeper(FKeeper);
    CloseFd(FKeeperFd);
    FKeeper = -1;
}

void TConPtySession::TImpl::Wake() {
    const uint64_t one = 1;
    if (FWake >= 0)
        [[maybe_unused]] ssize_t w = ::write(FWake, &one, sizeof one);
}

void TConPtySession::TImpl::Post(std::function<void()> ACall) {
    auto alive = FLife.Token();
    FQueue.Post([this, alive, call = std::move(ACall)] {
        if (!alive->load() || FClosing)
            return;
        call();
    });
}

uint32_t TConPtySession::TImpl::ReadChildExit() {
    int32_t status = 0;
    // The keeper sends the status in one piece.
    if (ReadFull(FControl, &status, sizeof status))
        return ExitCodeOf(status);
    // End of file: the keeper itself is gone (killed, even by a process of the session) and
    // took its child along, but what else the session started has come to Tessarine.
    TOrphanWarden::Instance().EndOrphansOf(FKeeper);
    return kSessionLostExitCode;
}

void TConPtySession::TImpl::ReaderLoop() {
    using namespace std::chrono;
    std::vector<char> buf(TConPtyTuning::ReadBufferSize);
    const auto deliver = [this](const char* AData, size_t ALen) {
        ++FPendingChunks;
        Post([this, chunk = std::string(AData, ALen)] {
            // A reader that stopped at the limit reads again once there is room.
            if (FPendingChunks.fetch_sub(1) == TConPtyTuning::MaxPendingChunks)
                Wake();
            if (FOwner.OnData)
                FOwner.OnData(FOwner, chunk);
        });
    };
    // Reads gathered into one chunk, and when the last chunk went out.
    std::string gathered;
    steady_clock::time_point lastDelivery;
    const auto gatherDue = [&] { return steady_clock::now() - lastDelivery >= milliseconds(TConPtyTuning::GatherMs); };
    const auto flush = [&] {
        if (gathered.empty())
            return;
        deliver(gathered.data(), gathered.size());
        gathered.clear();
        lastDelivery = steady_clock::now();
    };
    std::string writing; // input taken from the queue; written from writeAt on
    size_t writeAt = 0;
    bool childEnded = false;
    uint32_t code = TConPtyTuning::StillActiveExitCode;
    steady_clock::time_point drainStop;
    steady_clock::time_point heldSince; // since when reading is held back during the drain
    const auto started = steady_clock::now();
    bool terminalTaken = false;
    // Whether the program has set up its terminal (or had its time to): see TypeAheadHoldMs.
    const auto programTookTerminal = [&] {
        if (!terminalTaken) {
            termios t{};
            terminalTaken = ::tcgetattr(FMaster, &t) != 0 || !(t.c_lflag & ICANON) || !(t.c_lflag & ECHO) ||
                            steady_clock::now() - started >= milliseconds(TConPtyTuning::TypeAheadHoldMs);
        }
        return terminalTaken;
    };
    while (!FClosing) {
        if (writeAt == writing.size()) {
            writing.clear();
            writeAt = 0;
            std::lock_guard<std::mutex> g(FInputLock);
            writing.swap(FInput);
        }
        // What was gathered goes once its time is up and the UI has room for it.
        const bool uiHasRoom = FPendingChunks.load() < TConPtyTuning::MaxPendingChunks;
        if (!gathered.empty() && uiHasRoom && gatherDue())
            flush();
        const bool canRead = !FReadPaused.load() && uiHasRoom && gathered.size() < TConPtyTuning::ReadBufferSize;
        const bool haveInput = writeAt < writing.size();
        const bool canWrite = haveInput && programTookTerminal();
        const short events = static_cast<short>((canRead ? POLLIN : 0) | (canWrite ? POLLOUT : 0));
        // Input held for the program's start looks at the terminal's mode again soon.
        int timeout = haveInput && !canWrite ? TConPtyTuning::TypeAheadCheckMs : -1;
        if (childEnded && !canRead) {
            // Held back by the UI or the page: that time is not the terminal's, the drain
            // waits (the wake comes when reading may go on) and its deadline moves along.
            if (heldSince == steady_clock::time_point())
                heldSince = steady_clock::now();
        } else if (childEnded) {
            if (heldSince != steady_clock::time_point()) {
                drainStop += steady_clock::now() - heldSince;
                heldSince = steady_clock::time_point();
            }
            // The child is gone but something it left may still hold the terminal: take
            // what is in flight until the terminal goes quiet, then report the end.
            const auto left = duration_cast<milliseconds>(drainStop - steady_clock::now()).count();
            if (left <= 0)
                break;
            timeout = static_cast<int>(std::min<long long>(left, TConPtyTuning::DrainQuietMs));
        }
        if (!gathered.empty() && uiHasRoom) {
            const auto left = duration_cast<milliseconds>(lastDelivery + milliseconds(TConPtyTuning::GatherMs) -
                                                          steady_clock::now()).count() + 1;
            const int gatherLeft = static_cast<int>(std::max<long long>(left, 0));
            timeout = timeout < 0 ? gatherLeft : std::min(timeout, gatherLeft);
        }
        // With nothing to do on the terminal it is left out, or a hang-up would wake us for ever.
        pollfd fds[3] = {{events ? FMaster : -1, events, 0},
                         {FWake, POLLIN, 0},
                         {childEnded ? -1 : FControl, POLLIN, 0}};
        const int n = ::poll(fds, 3, timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (n == 0) {
            if (childEnded && canRead && gathered.empty())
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
            code = ReadChildExit();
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
            const ssize_t r = ::read(FMaster, buf.data(), buf.size() - gathered.size());
            if (r > 0) {
                gathered.append(buf.data(), static_cast<size_t>(r));
                if (gatherDue() || gathered.size() == TConPtyTuning::ReadBufferSize)
                    flush();
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                break; // EIO: nobody holds the terminal any more
            }
        }
    }
    if (FClosing)
        return;
    // The last of the output before the end is told.
    flush();

    if (!childEnded) {
        // The output has ended; give the child a moment to end too.
        const auto stop = steady_clock::now() + milliseconds(TConPtyTuning::ExitWaitMs);
        for (;;) {
            const auto left = duration_cast<milliseconds>(stop - steady_clock::now()).count();
            if (left <= 0)
                break;
            pollfd p[2] = {{FControl, POLLIN, 0}, {FWake, POLLIN, 0}};
            const int n = ::poll(p, 2, static_cast<int>(left));
            if (FClosing)
                return;
            if (n < 0 && errno != EINTR)
                break;
            if (n > 0 && p[0].revents) {
                code = ReadChildExit();
                break;
            }
            if (n > 0 && p[1].revents) {
                uint64_t count;
                [[maybe_unused]] ssize_t r = ::read(FWake, &count, sizeof count);
            }
        }
    }
    FRunning = false;
    Post([this, code] {
        if (FOwner.OnExit)
            FOwner.OnExit(FOwner, code);
    });
}

void TConPtySession::WriteBytes(std::string_view ABytes) {
    if (!F->FRunning || ABytes.empty() || F->FMaster < 0)
        return;
    {
        std::lock_guard<std::mutex> g(F->FInputLock);
        F->FInput.append(ABytes);
    }
    F->Wake();
}

void TConPtySession::WriteInput(const std::string& AText) { WriteBytes(AText); }

void TConPtySession::SetReadPaused(bool APaused) {
    if (F->FReadPaused.exchange(APaused) != APaused)
        F->Wake();
}

void TConPtySession::Resize(uint16_t ACols, uint16_t ARows) {
    if (F->FMaster < 0)
        return;
    const TConsoleSize size = ClampConsoleSize(ACols, ARows);
    winsize ws{};
    ws.ws_col = size.Cols;
    ws.ws_row = size.Rows;
    ::ioctl(F->FMaster, TIOCSWINSZ, &ws); // the kernel sends SIGWINCH to the foreground group
}

} // namespace tsr
