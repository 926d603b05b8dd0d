// The session on a POSIX pseudo terminal. The child leads its own session with the pty as
// its controlling terminal and is started by the session's keeper process, which reports its
// pid and wait status over a socket. The I/O thread waits on the pty, that socket and a wake
// descriptor: it reads output while the UI keeps up, writes queued input whenever the pty
// takes it, and notices both the end of the output and the end of the child itself.
// Starting it is u_conptystart_posix.cpp's.
#include "u_conpty_posix.h"

#include "u_openconsole.h"
#include "u_orphanwarden.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace tsr {

void TConPtySession::TImpl::CloseFd(int& AFd) {
    if (AFd >= 0)
        ::close(AFd);
    AFd = -1;
}

bool TConPtySession::TImpl::ReadFull(int AFd, void* AData, size_t ALen) {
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

namespace {

uint32_t ExitCodeOf(int AStatus) {
    if (WIFEXITED(AStatus))
        return static_cast<uint32_t>(WEXITSTATUS(AStatus));
    if (WIFSIGNALED(AStatus))
        return 128u + static_cast<uint32_t>(WTERMSIG(AStatus)); // as shells report it
    return TConPtyTuning::StillActiveExitCode;
}

} // namespace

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
