#include "u_leftovers.h"

#include "u_filewrite.h"
#include "u_random.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tsr {

namespace fs = std::filesystem;

namespace {

struct TFileId {
    dev_t Dev = 0;
    ino_t Ino = 0;
    bool operator==(const TFileId&) const = default;
};

// A plain file of ours (never a link: the folder could hold one planted by somebody else).
bool OwnPlainFile(const fs::path& APath, TFileId& AId, struct stat& ASt) {
    if (::lstat(APath.c_str(), &ASt) != 0 || !S_ISREG(ASt.st_mode) || ASt.st_uid != ::getuid())
        return false;
    AId = {ASt.st_dev, ASt.st_ino};
    return true;
}

bool WrittenBefore(const struct stat& ASt, std::chrono::seconds AGrace) {
    const std::time_t now = std::time(nullptr);
    return ASt.st_mtim.tv_sec <= now - static_cast<std::time_t>(AGrace.count());
}

// Removes one temporary of WriteFileAtomic when nobody holds its lock and it has not been
// written to for AGrace. Holding the lock ourselves while unlinking keeps a writer of the
// same name (it cannot exist: names are random and created exclusively) out of the way.
bool RemoveTempIfStale(const fs::path& APath, std::chrono::seconds AGrace) {
    TFileId id;
    struct stat st {};
    if (!OwnPlainFile(APath, id, st) || !WrittenBefore(st, AGrace))
        return false;
    const int fd = ::open(APath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat held {};
        TFileId now;
        if (::fstat(fd, &held) == 0 && TFileId{held.st_dev, held.st_ino} == id &&
            OwnPlainFile(APath, now, st) && now == id)
            removed = ::unlink(APath.c_str()) == 0;
    }
    ::close(fd);
    return removed;
}

std::string ReadProcFile(const char* APath) {
    std::ifstream in(APath, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::set<int> OwnListeningPorts() {
    std::set<int> ports = ListeningPortsOfUser(ReadProcFile("/proc/net/tcp"), ::getuid());
    const std::set<int> six = ListeningPortsOfUser(ReadProcFile("/proc/net/tcp6"), ::getuid());
    ports.insert(six.begin(), six.end());
    return ports;
}

struct TCandidate {
    fs::path Path;
    TFileId Id;
    int Port;
};

// Takes the file away under a temporary name of its own, so nothing can replace it between
// the check and the removal; a file that turns out to be a newer one (a live writer put it
// there after we looked) goes back where it was.
bool RemoveIfStillTheSame(const TCandidate& AFile) {
    const fs::path aside =
        AFile.Path.parent_path() /
        AtomicWriteTempName(AFile.Path.filename().string(), GuidTokenHex().substr(0, 8));
    if (::rename(AFile.Path.c_str(), aside.c_str()) != 0)
        return false;
    TFileId id;
    struct stat st {};
    if (OwnPlainFile(aside, id, st) && id == AFile.Id)
        return ::unlink(aside.c_str()) == 0;
    // Put back, never over a file that has appeared meanwhile (that one is newer still).
    if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, AFile.Path.c_str(), RENAME_NOREPLACE) != 0)
        ::unlink(aside.c_str());
    return false;
}

} // namespace

int RemoveStaleWriteTemps(const fs::path& ATarget, std::chrono::seconds AGrace) {
    int removed = 0;
    try {
        const std::string target = ATarget.filename().string();
        std::error_code ec;
        for (fs::directory_iterator it(ATarget.parent_path(), ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (IsAtomicWriteTempName(name, target) && RemoveTempIfStale(it->path(), AGrace))
                ++removed;
        }
    } catch (...) {
        // Clean-up is a courtesy at start; it must never keep the program from running.
    }
    return removed;
}

int RemoveStalePortFiles(const fs::path& AFolder,
                         const std::function<std::string(int)>& ANameOfPort,
                         std::chrono::seconds AGrace) {
    int removed = 0;
    try {
        // First every file's identity, then the listeners: a live writer listens before it
        // writes its file, so a file seen before its port was found unlistened is not the
        // file of a server that is starting now.
        std::vector<TCandidate> files;
        std::error_code ec;
        for (fs::directory_iterator it(AFolder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            bool temp = false;
            const int port = PortOfFileName(name, ANameOfPort, temp);
            if (port == 0)
                continue;
            if (temp) {
                if (RemoveTempIfStale(it->path(), AGrace))
                    ++removed;
                continue;
            }
            TCandidate c{it->path(), {}, port};
            struct stat st {};
            if (OwnPlainFile(c.Path, c.Id, st))
                files.push_back(std::move(c));
        }
        if (files.empty())
            return removed;
        const std::set<int> listening = OwnListeningPorts();
        for (const auto& f : files)
            if (!listening.count(f.Port) && RemoveIfStillTheSame(f))
                ++removed;
    } catch (...) {
        // As above: never in the way of the start.
    }
    return removed;
}

int RemoveStalePortFiles(const std::function<fs::path()>& AFolder,
                         const std::function<std::string(int)>& ANameOfPort) {
    fs::path folder;
    try {
        folder = AFolder();
    } catch (...) {
        return 0;
    }
    return RemoveStalePortFiles(folder, ANameOfPort);
}

} // namespace tsr
