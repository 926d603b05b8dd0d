// The warden on Linux: PR_SET_CHILD_SUBREAPER, the process table from /proc, and pidfds to
// tell a keeper's end however its number is reused.
#include "u_orphanwarden.h"

#include "u_crashguard.h"
#include "u_proctable.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tsr {

namespace {

int PidfdOpen(pid_t APid) { return static_cast<int>(::syscall(SYS_pidfd_open, APid, 0)); }

// Collects one child of ours by its number, never "any child".
bool Collect(pid_t APid, bool AWait) {
    for (;;) {
        const pid_t r = ::waitpid(APid, nullptr, AWait ? 0 : WNOHANG);
        if (r < 0 && errno == EINTR)
            continue;
        return r == APid;
    }
}

} // namespace

TOrphanWarden& TOrphanWarden::Instance() {
    // Never destroyed: its thread sweeps until the program ends, also during static teardown.
    static TOrphanWarden* const warden = [] {
        auto* w = new TOrphanWarden([] { return std::chrono::steady_clock::now(); });
        std::thread([w] {
            EnsureThreadCrashStack();
            for (;;) {
                {
                    std::unique_lock<std::mutex> l(w->FLock);
                    w->FWork.wait(l, [w] { return !w->FKeepers.empty() || !w->FDeadSince.empty(); });
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(TOrphanWardenTuning::SweepMs));
                w->Sweep();
            }
        }).detach();
        return w;
    }();
    return *warden;
}

TOrphanWarden::TOrphanWarden(TClock AClock) : FClock(std::move(AClock)) {
    // Orphans below Tessarine come to Tessarine rather than to init. Harmless when already so.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

TOrphanWarden::~TOrphanWarden() {
    for (auto& [pid, k] : FKeepers)
        if (k.PidFd >= 0)
            ::close(k.PidFd);
}

pid_t TOrphanWarden::SpawnKeeper(const std::function<pid_t()>& ASpawn) {
    std::lock_guard<std::mutex> g(FLock);
    const pid_t pid = ASpawn();
    if (pid <= 0)
        return pid;
    TKeeper k;
    k.PidFd = PidfdOpen(pid);
    if (k.PidFd >= 0)
        ::fcntl(k.PidFd, F_SETFD, FD_CLOEXEC);
    TProcEntry e;
    if (ReadProcEntry(pid, e))
        k.StartTime = e.StartTime;
    FKeepers[pid] = k;
    FWork.notify_all();
    return pid;
}

void TOrphanWarden::RemoveKeeper(pid_t AKeeper) {
    std::lock_guard<std::mutex> g(FLock);
    const auto it = FKeepers.find(AKeeper);
    if (it == FKeepers.end())
        return;
    if (it->second.PidFd >= 0)
        ::close(it->second.PidFd);
    FKeepers.erase(it);
}

bool TOrphanWarden::KeeperGone(pid_t APid, const TKeeper& AKeeper) {
    if (AKeeper.PidFd >= 0) {
        pollfd p{AKeeper.PidFd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
    }
    TProcEntry e;
    return !ReadProcEntry(APid, e) || e.Dead() || e.StartTime != AKeeper.StartTime;
}

size_t TOrphanWarden::EndOrphansOf(pid_t AKeeper) {
    std::lock_guard<std::mutex> g(FLock);
    const auto it = FKeepers.find(AKeeper);
    if (it == FKeepers.end() || it->second.Handled)
        return 0;
    it->second.Handled = true;
    // A dying keeper closes its descriptors (the session sees the end of its socket) before
    // its children are handed on: only once it is fully gone are they ours to find.
    for (int waited = 0; !KeeperGone(AKeeper, it->second) && waited < TOrphanWardenTuning::KeeperGoneWaitMs;) {
        if (it->second.PidFd >= 0) {
            pollfd p{it->second.PidFd, POLLIN, 0};
            ::poll(&p, 1, TOrphanWardenTuning::KeeperGoneWaitMs - waited);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        waited += 5;
    }
    const uint64_t keeperStart = it->second.StartTime;
    const pid_t self = ::getpid();
    const pid_t selfSid = ::getsid(0);
    // A child of ours that none of Tessarine's own helpers can be: see the header.
    const auto isOrphan = [&](const TProcEntry& AProc) {
        return AProc.PPid == self && AProc.Sid != selfSid && !FKeepers.count(AProc.Pid) &&
               AProc.StartTime >= keeperStart && !FKnown.count({AProc.Pid, AProc.StartTime});
    };
    size_t ended = 0;
    for (int pass = 0; pass < TOrphanWardenTuning::KillPasses; ++pass) {
        // Stopped as found, so nothing forks more while we look; then killed together.
        std::set<pid_t> tree;
        std::vector<pid_t> alive;
        std::vector<pid_t> ours;
        for (int round = 0; round < TOrphanWardenTuning::FindRounds; ++round) {
            bool grew = false;
            for (const TProcEntry& p : ListProcesses()) {
                if (tree.count(p.Pid) || (!tree.count(p.PPid) && !isOrphan(p)))
                    continue;
                tree.insert(p.Pid);
                grew = true;
                // One we may not signal (a program that changed its user) is left alone,
                // and not waited for.
                if (!p.Dead() && ::kill(p.Pid, SIGSTOP) != 0)
                    continue;
                if (p.PPid == self)
                    ours.push_back(p.Pid);
                if (!p.Dead())
                    alive.push_back(p.Pid);
            }
            if (!grew)
                break;
        }
        if (alive.empty() && ours.empty())
            break;
        for (pid_t p : alive)
            ::kill(p, SIGKILL);
        ended += alive.size();
        // Ours end at once and are collected here; the children of the others come to us as
        // their parents die, and the next pass finds them.
        for (pid_t p : ours)
            Collect(p, true);
    }
    return ended;
}

bool TOrphanWarden::HasWork() const {
    std::lock_guard<std::mutex> g(FLock);
    return !FKeepers.empty() || !FDeadSince.empty();
}

void TOrphanWarden::Sweep() {
    std::lock_guard<std::mutex> g(FLock);
    const auto now = FClock();
    const pid_t self = ::getpid();
    std::vector<TProcEntry> children;
    for (const TProcEntry& p : ListChildren(self))
        if (!FKeepers.count(p.Pid))
            children.push_back(p);
    // With a keeper dead and its orphans not yet ended, some of these may be its: note none.
    bool clean = true;
    for (const auto& [pid, k] : FKeepers)
        if (!k.Handled && KeeperGone(pid, k))
            clean = false;
    std::map<TProcKey, std::chrono::steady_clock::time_point> deadSince;
    if (clean)
        FKnown.clear();
    for (const TProcEntry& p : children) {
        const TProcKey key{p.Pid, p.StartTime};
        if (clean)
            FKnown.insert(key);
        if (!p.Dead())
            continue;
        const auto seen = FDeadSince.find(key);
        const auto since = seen == FDeadSince.end() ? now : seen->second;
        if (now - since >= std::chrono::milliseconds(TOrphanWardenTuning::ZombieGraceMs) && Collect(p.Pid, false))
            continue;
        deadSince.emplace(key, since);
    }
    FDeadSince.swap(deadSince);
}

} // namespace tsr
