// The system's process table as the session keeper and Tessarine's orphan warden read it:
// who is whose parent, in which session, since when. Only /proc; no Qt.
#pragma once

#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace tsr {

struct TProcEntry {
    pid_t Pid = 0;
    pid_t PPid = 0;
    pid_t Sid = 0;
    char State = 0;
    // Clock ticks after boot; with the pid it names one process even when the number is reused.
    uint64_t StartTime = 0;

    bool Dead() const { return State == 'Z' || State == 'X'; }
};

// One process's entry; false when it is gone (or the entry cannot be read).
bool ReadProcEntry(pid_t APid, TProcEntry& AEntry);

// Every process the system shows.
std::vector<TProcEntry> ListProcesses();

// The children of one process (zombies among them), without reading the whole table: each of
// its threads lists its own. A kernel without those lists gets the whole table filtered.
std::vector<TProcEntry> ListChildren(pid_t AParent);

} // namespace tsr
