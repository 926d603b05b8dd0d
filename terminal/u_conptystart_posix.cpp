// Starting a session on POSIX: the pseudo terminal opened at its size, the program looked up
// on the command's own PATH, and the keeper spawned with the command's arguments and
// environment (never Tessarine's own, which stays as it is), its descriptors at their agreed
// numbers and nothing else of Tessarine's.
#include "u_conpty_posix.h"

#include "u_crashguard.h"
#include "u_error.h"
#include "u_launch.h"
#include "u_openconsole.h"
#include "u_orphanwarden.h"
#include "u_sessionkeeper.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tsr {

namespace {

int PidfdOpen(pid_t APid) { return static_cast<int>(::syscall(SYS_pidfd_open, APid, 0)); }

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

} // namespace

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

} // namespace tsr
