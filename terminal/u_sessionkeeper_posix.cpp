// tessarine-keeper: stands between Tessarine and one session's child. It starts the child in
// a session of its own on the pseudo terminal, reports the child's pid and wait status to
// Tessarine, and as child subreaper inherits whatever the child's processes orphan (double
// forks, "setsid -f", helpers started with a cleared environment). When Tessarine closes the
// control socket, or dies and the kernel closes it, the keeper stops and kills every process
// below itself, collects them and ends. It is a program of its own, not a fork of Tessarine,
// so it holds none of Tessarine's memory or descriptors while the session runs.
#include "u_proctable.h"
#include "u_program.h"
#include "u_sessionkeeper.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tsr {
namespace {

struct TKeeperTuning {
    // Rounds of looking for more members while stopping a tree: each round catches what
    // forked before it was stopped, so a handful suffices; the bound only ends a fork race.
    static constexpr int FindRounds = 64;
    // Kill passes until nothing is left below the keeper.
    static constexpr int KillPasses = 16;
};

// What "tessarine-keeper --help" says; the package's manual page is made from it.
constexpr const char* kKeeperHelp =
    "Usage: tessarine-keeper --help | --version\n"
    "\n"
    "Keeps one Tessarine session's processes together. Tessarine starts one for each\n"
    "session; it is not meant to be started by hand. It starts the session's program\n"
    "(Claude Code) on the session's pseudo terminal and, when Tessarine closes the\n"
    "session or ends for any reason, ends every process the session started,\n"
    "including those that tried to leave it.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

// Stops every process below the keeper as it is found (so none forks more while we look),
// then kills them all; again until a pass finds nobody alive. As the subreaper nothing can
// leave the tree in between: an orphan comes back to us and is found by the next pass.
void EndEverythingBelow() {
    const pid_t self = ::getpid();
    for (int pass = 0; pass < TKeeperTuning::KillPasses; ++pass) {
        std::set<pid_t> tree{self};
        std::vector<pid_t> alive;
        for (int round = 0; round < TKeeperTuning::FindRounds; ++round) {
            bool grew = false;
            for (const TProcEntry& p : ListProcesses()) {
                if (tree.count(p.Pid) || !tree.count(p.PPid))
                    continue;
                tree.insert(p.Pid);
                grew = true;
                if (!p.Dead()) {
                    ::kill(p.Pid, SIGSTOP);
                    alive.push_back(p.Pid);
                }
            }
            if (!grew)
                break;
        }
        if (alive.empty())
            return;
        for (pid_t p : alive)
            ::kill(p, SIGKILL);
        // Collect what has died so the next pass does not count it again.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
}

void SendInt(int AFd, int32_t AValue) {
    ssize_t n;
    do
        n = ::send(AFd, &AValue, sizeof AValue, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
}

[[noreturn]] void RunChild(pid_t AKeeper, const char* ASlave, const char* AWorkDir, const char* AProgram,
                           char** AArgv) {
    const auto fail = [](int AErr) {
        [[maybe_unused]] ssize_t w = ::write(kKeeperErrorFd, &AErr, sizeof AErr);
        ::_exit(127);
    };
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s)
        ::signal(s, SIG_DFL);
    if (::setsid() < 0)
        fail(errno);
    // Should the keeper itself be killed, its child goes with it rather than live on unwatched.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != AKeeper)
        ::_exit(1);
    const int slave = ::open(ASlave, O_RDWR);
    if (slave < 0)
        fail(errno);
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (slave > 2)
        ::close(slave);
    // Only 0, 1 and 2 go on; the error pipe closes itself at exec.
    ::close(kKeeperControlFd);
    CloseDescriptorsFrom(kKeeperErrorFd + 1);
    if (*AWorkDir && ::chdir(AWorkDir) != 0)
        fail(errno);
    ::execve(AProgram, AArgv, environ);
    fail(errno);
    ::_exit(127);
}

int RunKeeper(int argc, char** argv) {
    if (argc <= kKeeperFirstChildArg) {
        // Tessarine always passes the child's arguments, so these can only come from a person
        // (or from the build, which makes the manual page of this text).
        if (argc == 2 && (std::strcmp(argv[1], TProgram::HelpOption) == 0 ||
                          std::strcmp(argv[1], TProgram::HelpShortOption) == 0)) {
            std::fputs(kKeeperHelp, stdout);
            return 0;
        }
        if (argc == 2 && std::strcmp(argv[1], TProgram::VersionOption) == 0) {
            std::printf("tessarine-keeper (%s) %s\n", TProgram::Name, TProgram::Version);
            return 0;
        }
        std::fputs("tessarine-keeper is started by Tessarine for each session.\n", stderr);
        return 2;
    }
    ::fcntl(kKeeperControlFd, F_SETFD, FD_CLOEXEC);
    ::fcntl(kKeeperErrorFd, F_SETFD, FD_CLOEXEC);
    const int nul = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nul >= 0) {
        // Tessarine's own output may be a pipe somebody waits on; we hold none of it.
        ::dup2(nul, 0);
        ::dup2(nul, 1);
        ::dup2(nul, 2);
        if (nul > 2)
            ::close(nul);
    }
    // Out of Tessarine's process group, so a Ctrl+C in its terminal does not end the keeper
    // before it has ended the session.
    ::setsid();
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t watched;
    sigemptyset(&watched);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        // An ignored signal would never reach the descriptor (and an ignored SIGCHLD would
        // reap the child behind our back): whatever Tessarine had, ours are the defaults.
        ::signal(s, SIG_DFL);
        sigaddset(&watched, s);
    }
    ::sigprocmask(SIG_BLOCK, &watched, nullptr);
    const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC);
    if (signals < 0) {
        const int err = errno;
        [[maybe_unused]] ssize_t w = ::write(kKeeperErrorFd, &err, sizeof err);
        return 127;
    }
    const pid_t self = ::getpid();
    const pid_t child = ::fork();
    if (child == 0)
        RunChild(self, argv[1], argv[2], argv[3], argv + kKeeperFirstChildArg);
    if (child < 0) {
        const int err = errno;
        [[maybe_unused]] ssize_t w = ::write(kKeeperErrorFd, &err, sizeof err);
        return 127;
    }
    SendInt(kKeeperControlFd, static_cast<int32_t>(child));
    ::close(kKeeperErrorFd);

    bool reported = false;
    for (;;) {
        pollfd p[2] = {{kKeeperControlFd, POLLIN, 0}, {signals, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[1].revents) {
            signalfd_siginfo si{};
            if (::read(signals, &si, sizeof si) == static_cast<ssize_t>(sizeof si) && si.ssi_signo != SIGCHLD)
                break; // somebody asks us to end: the session ends with us
            int status = 0;
            pid_t done;
            while ((done = ::waitpid(-1, &status, WNOHANG)) > 0)
                if (done == child && !reported) {
                    SendInt(kKeeperControlFd, status);
                    reported = true;
                }
            continue;
        }
        if (p[0].revents) {
            char b[64];
            const ssize_t n = ::recv(kKeeperControlFd, b, sizeof b, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                break; // Tessarine ended the session, or is gone
        }
    }
    EndEverythingBelow();
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    return 0;
}

} // namespace
} // namespace tsr

int main(int argc, char** argv) { return tsr::RunKeeper(argc, argv); }
