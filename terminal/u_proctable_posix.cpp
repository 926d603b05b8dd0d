// Reads /proc/<pid>/stat; the fields that matter follow the command name.
#include "u_proctable.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace tsr {

bool ReadProcEntry(pid_t APid, TProcEntry& AEntry) {
    const std::string path = "/proc/" + std::to_string(APid) + "/stat";
    // Opened close-on-exec so that the descriptor is not inherited by processes started meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[1024];
    // A single read of at most 1023 bytes leaves room for the terminating zero.
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    text[n] = 0;
    // The command name may hold spaces and parentheses; the fields follow the last ')'.
    const char* close = nullptr;
    // Takes the last ')' in the text, so a command name such as "a) b" cannot shift the fields.
    for (const char* c = text; *c; ++c)
        if (*c == ')')
            close = c;
    if (!close)
        return false;
    // sscanf must fill all five values; the 15 skipped fields lie between session and starttime,
    // and pgrp is read only to step over it.
    char state = 0;
    int ppid = 0;
    int pgrp = 0;
    int sid = 0;
    unsigned long long start = 0;
    // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime
    // cutime cstime priority nice num_threads itrealvalue starttime
    if (std::sscanf(close + 1, " %c %d %d %d %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                    &state, &ppid, &pgrp, &sid, &start) != 5)
        return false;
    AEntry = {APid, ppid, sid, state, start};
    return true;
}

std::vector<TProcEntry> ListProcesses() {
    std::vector<TProcEntry> r;
    DIR* d = ::opendir("/proc");
    if (!d)
        return r;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        TProcEntry p;
        // Only all-digit names are processes, and names such as "self" fail the *end check. A
        // process that exits between readdir and the read is left out.
        if (pid > 0 && *end == 0 && ReadProcEntry(static_cast<pid_t>(pid), p))
            r.push_back(p);
    }
    ::closedir(d);
    return r;
}

std::vector<TProcEntry> ListChildren(pid_t AParent) {
    const std::string tasks = "/proc/" + std::to_string(AParent) + "/task";
    DIR* d = ::opendir(tasks.c_str());
    // If the parent is gone or its task directory cannot be read, there are no children.
    if (!d)
        return {};
    std::vector<TProcEntry> r;
    bool listed = false;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        // The "e" in the mode opens the file close-on-exec.
        std::FILE* f = std::fopen((tasks + "/" + e->d_name + "/children").c_str(), "re");
        if (!f)
            continue;
        listed = true;
        long pid = 0;
        TProcEntry p;
        // A listed pid may have exited and been reused, or reparented, since it was listed; the
        // PPid check drops such entries.
        while (std::fscanf(f, "%ld", &pid) == 1)
            if (ReadProcEntry(static_cast<pid_t>(pid), p) && p.PPid == AParent)
                r.push_back(p);
        std::fclose(f);
    }
    ::closedir(d);
    // If no thread had a readable children file, the whole table is scanned instead.
    if (listed)
        return r;
    for (const TProcEntry& p : ListProcesses())
        if (p.PPid == AParent)
            r.push_back(p);
    return r;
}

} // namespace tsr
