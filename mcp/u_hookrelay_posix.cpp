// The relay's dealings with the system: its standard input and output, one loopback socket
// and, for the status line, the user's own command under the shell.
#include "u_hookrelay.h"

#include "u_filewrite.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tsr {

namespace {

using TClock = std::chrono::steady_clock;

int MsLeft(TClock::time_point ADeadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

struct TInput {
    std::string Bytes;
    bool Whole = false; // the writer closed it and nothing was dropped
};

// Standard input up to its end, the cap or the deadline. Beyond the cap it is read on and
// dropped, so the writer is never left with a broken pipe. The deadline holds however fast
// the input comes: an input that is always readable (a device, a writer that never stops)
// never lets the poll time out.
TInput ReadInput() {
    TInput in;
    const auto deadline = TClock::now() + std::chrono::milliseconds(THookRelayTuning::InputMs);
    bool dropped = false;
    char buf[65536];
    for (;;) {
        if (TClock::now() >= deadline)
            return in; // not whole: nothing is posted
        pollfd p{0, POLLIN, 0};
        const int n = ::poll(&p, 1, MsLeft(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return in; // nothing more in time (or no input at all)
        const ssize_t got = ::read(0, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            in.Whole = got == 0 && !dropped;
            return in;
        }
        if (dropped || in.Bytes.size() + static_cast<size_t>(got) > THookRelayTuning::MaxInputBytes) {
            dropped = true;
            in.Bytes.clear();
            continue;
        }
        in.Bytes.append(buf, static_cast<size_t>(got));
    }
}

bool WaitFd(int AFd, short AEvents, TClock::time_point ADeadline) {
    for (;;) {
        pollfd p{AFd, AEvents, 0};
        const int n = ::poll(&p, 1, MsLeft(ADeadline));
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0;
    }
}

// Posts the request and waits for the first bytes of the answer, all within the exchange time.
void Post(const TRelayEndpoint& AEndpoint, const std::string& APath, const std::string& ABody) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(THookRelayTuning::ExchangeMs);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(AEndpoint.Port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!ok && errno == EINPROGRESS && WaitFd(fd, POLLOUT, deadline)) {
        int err = 0;
        socklen_t len = sizeof err;
        ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    const std::string request = RelayRequestText(AEndpoint, APath, ABody);
    size_t sent = 0;
    while (ok && sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<size_t>(n);
        else if (n < 0 && (errno == EAGAIN || errno == EINTR))
            ok = WaitFd(fd, POLLOUT, deadline);
        else
            ok = false;
    }
    // The answer tells that the server has the whole request; its content does not matter.
    std::string answer;
    char buf[512];
    while (ok && answer.size() < 12 && WaitFd(fd, POLLIN, deadline)) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0)
            answer.append(buf, static_cast<size_t>(n));
        else if (!(n < 0 && errno == EINTR))
            break;
    }
    ::close(fd);
}

void WriteAll(int AFd, const std::string& AText) {
    size_t done = 0;
    while (done < AText.size()) {
        const ssize_t n = ::write(AFd, AText.data() + done, AText.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (!(n < 0 && errno == EINTR))
            return;
    }
}

// Runs ACommand with the shell, hands it AInput and prints what it prints. Its errors go where
// ours go; it takes as long as it takes, as it would under Claude Code.
void RunUserStatusLine(const std::string& ACommand, const std::string& AInput) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const char* argv[] = {"/bin/sh", "-c", ACommand.c_str(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, "/bin/sh", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return;
    }
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    int inFd = in[1];
    if (AInput.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    std::string output;
    char buf[65536];
    for (;;) {
        pollfd p[2] = {{out[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (::poll(p, inFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (inFd >= 0 && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(inFd, AInput.data() + written, AInput.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == AInput.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n > 0)
                output.append(buf, static_cast<size_t>(n));
            else if (!(n < 0 && errno == EINTR))
                break;
        }
    }
    if (inFd >= 0)
        ::close(inFd);
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    WriteAll(1, output);
}

} // namespace

int RunHookRelay(const std::vector<std::string>& AArgs) {
    // A reader that went away must not turn into a signal and a non-zero exit.
    ::signal(SIGPIPE, SIG_IGN);
    try {
        const bool status = !AArgs.empty() && AArgs[0] == kStatusRelayOption;
        if (!status && (AArgs.empty() || AArgs[0] != kHookRelayOption))
            return 0;
        const TInput input = ReadInput();
        if (AArgs.size() >= 2 && input.Whole && !input.Bytes.empty()) {
            std::optional<TRelayEndpoint> endpoint;
            try {
                endpoint = ParseRelayEndpoint(ReadFileBytes(AArgs[1]));
            } catch (...) {
                // The tab is gone and its file with it: nobody to tell.
            }
            if (endpoint)
                Post(*endpoint, status ? kStatusPath : kHookPath, input.Bytes);
        }
        if (status && AArgs.size() >= 3 && !AArgs[2].empty())
            RunUserStatusLine(AArgs[2], input.Bytes);
    } catch (...) {
        // Whatever went wrong, Claude goes on as if nobody had listened.
    }
    return 0;
}

} // namespace tsr
