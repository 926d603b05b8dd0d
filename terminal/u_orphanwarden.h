// Tessarine's second line behind the session keepers. Each session's keeper ends what the
// session started, but a process inside the session can kill the keeper itself (a tool may
// kill its own parent), and the keeper's orphans would then belong to init, out of reach.
// So Tessarine is child subreaper: a dead keeper's orphans come to Tessarine, and the warden
// ends them and everything below them.
//
// Tessarine inherits other orphans too (what its web engine's or a hook's helpers leave
// behind); those are none of the warden's business and are never signalled. What marks a
// session's orphan: it lives in a session (setsid) other than Tessarine's, as every process of
// every session does and no helper of Tessarine's own does unless it detaches; it started
// after the keeper; and it was not already Tessarine's child before the keeper died (a sweep
// every few seconds notes Tessarine's children while every keeper is alive).
//
// Nothing Tessarine inherits may stay a zombie, yet exit statuses that QProcess, the web
// engine or a session wait for are theirs: the warden collects a child only once it has lain
// dead and uncollected for a good while (nobody is waiting for it), or when it is one of the
// session processes it ended itself. It never waits for "any child". No Qt.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sys/types.h>
#include <utility>

namespace tsr {

struct TOrphanWardenTuning {
    // How often Tessarine's children are looked over while there is something to look for:
    // a keeper alive, or a dead child waiting to be collected. Each look reads only
    // Tessarine's own children; with neither, the warden sleeps until a keeper starts.
    static constexpr int SweepMs = 3000;
    // A child dead this long with nobody collecting it is collected by the warden; whoever
    // started a process collects it as soon as it ends (QProcess, the web engine, sessions).
    static constexpr int ZombieGraceMs = 10000;
    // How long a keeper whose end the session has seen may take to be gone for good.
    static constexpr int KeeperGoneWaitMs = 3000;
    // Rounds of looking for more members while stopping what a session left; each round
    // catches what forked before it was stopped, the bound only ends a fork race.
    static constexpr int FindRounds = 64;
    // Passes until nothing of the session is left: the children of what a pass killed come
    // to Tessarine and are found by the next one.
    static constexpr int KillPasses = 16;
};

class TOrphanWarden {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;

    // The program's warden: makes the program child subreaper and sweeps on a thread of its
    // own for the rest of the program's life.
    static TOrphanWarden& Instance();

    // A warden whose sweeps the caller runs (tests, with a clock they step). It too makes the
    // program child subreaper.
    explicit TOrphanWarden(TClock AClock);
    TOrphanWarden(const TOrphanWarden&) = delete;
    TOrphanWarden& operator=(const TOrphanWarden&) = delete;
    ~TOrphanWarden();

    // Starts a keeper through ASpawn (which returns its pid, or -1) and takes note of it.
    // Ending a dead keeper's orphans waits meanwhile, so a keeper just started (a child of
    // Tessarine in a session of its own) is never taken for one of them.
    pid_t SpawnKeeper(const std::function<pid_t()>& ASpawn);
    // Forgets a keeper once it has been collected.
    void RemoveKeeper(pid_t AKeeper);
    // Ends and collects every process the keeper's session left to Tessarine, now that the
    // keeper is gone. Once per keeper; returns how many it ended.
    size_t EndOrphansOf(pid_t AKeeper);
    // Notes Tessarine's children (while every keeper lives) and collects those dead and
    // uncollected for ZombieGraceMs.
    void Sweep();
    // True while sweeps have something to do: a keeper to watch or a dead child to collect.
    bool HasWork() const;

private:
    struct TKeeper {
        int PidFd = -1;
        uint64_t StartTime = 0;
        bool Handled = false;
    };
    using TProcKey = std::pair<pid_t, uint64_t>;

    static bool KeeperGone(pid_t APid, const TKeeper& AKeeper);

    TClock FClock;
    mutable std::mutex FLock;
    std::condition_variable FWork;
    std::map<pid_t, TKeeper> FKeepers;
    // Tessarine's children as the last clean sweep saw them: none of them is a session's.
    std::set<TProcKey> FKnown;
    // Dead children not yet collected, and since when the warden has seen them so.
    std::map<TProcKey, std::chrono::steady_clock::time_point> FDeadSince;
};

} // namespace tsr
