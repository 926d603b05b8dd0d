/*
 * Runs git as a child process through posix_spawnp, with stdin read from /dev/null and stdout and
 * stderr sent into two pipes. It collects both outputs into a TGitResult, then reaps the child to
 * get its exit code. TPipe owns the descriptors, so every early return closes them. Drain reads
 * until both pipes reach end of file, which happens only once every holder of their write ends has
 * closed them.
 */
#include "u_gitrun.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tsr {

namespace {

struct TPipe {
    int Read = -1;
    int Write = -1;
    ~TPipe() {
        if (Read >= 0)
            close(Read);
        if (Write >= 0)
            close(Write);
    }
    bool Open() {
        int fds[2];
        // O_CLOEXEC keeps these ends out of any other process this program starts. The child still
        // gets the write ends as 1 and 2, because dup2 clears the flag on the copy.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        Read = fds[0];
        Write = fds[1];
        return true;
    }
};

// Reads both pipes until both are closed, so a chatty stderr never stalls git on a full stdout.
void Drain(int AOut, int AErr, std::string& AOutText, std::string& AErrText) {
    pollfd fds[2] = {{AOut, POLLIN, 0}, {AErr, POLLIN, 0}};
    std::string* into[2] = {&AOutText, &AErrText};
    int open = 2;
    char buf[8192];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

} // namespace

TGitResult TSystemGit::Run(const std::filesystem::path& ADir, const std::vector<std::string>& AArgs) {
    TGitResult result;
    std::vector<std::string> args = {"git", "-C", ADir.string()};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    TPipe out, err;
    if (!out.Open() || !err.Open()) {
        result.Err = "cannot create a pipe for git";
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.Write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.Write, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawnp returns its error rather than setting errno. These three codes mean there
        // is no runnable git on PATH, which TWorktrees::Git turns into its install message.
        result.Missing = rc == ENOENT || rc == EACCES || rc == ENOTDIR;
        result.Err = "git could not be started";
        return result;
    }
    // The parent's write ends must be closed before Drain, or the pipes would never report end of
    // file and Drain would wait forever.
    close(out.Write);
    out.Write = -1;
    close(err.Write);
    err.Write = -1;
    Drain(out.Read, err.Read, result.Out, result.Err);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal reports 128 plus the signal number, so signal 9 gives 137, which
    // is never Ok.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return result;
}

} // namespace tsr
