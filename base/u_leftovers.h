// Clean-up at start of what earlier runs left behind when they were killed: temporaries of
// WriteFileAtomic beside a user file, and per-session files named after a loopback port whose
// server is gone (the MCP configuration with its bearer token). Only files whose writer is
// provably gone are removed, so a second instance running at the same moment loses nothing.
// It does not know which files exist; callers name them.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace tsr {

struct TLeftoverTuning {
    // A writer creates its temporary and locks it a moment later; an unlocked temporary
    // written to this recently may be in that moment and is left for the next start.
    static constexpr std::chrono::seconds WriterLockGrace{10};
};

// The ports on which a socket of user AUid listens, read from the text of /proc/net/tcp or
// /proc/net/tcp6 (any local address: a server on the wildcard answers on loopback too).
std::set<int> ListeningPortsOfUser(std::string_view AProcNetTcp, unsigned AUid);

// The port of a file name made by ANameOfPort ("tsr-mcp-8760.json" → 8760), or of a
// temporary of WriteFileAtomic for such a name (ATemp set then); 0 when the name is neither.
int PortOfFileName(std::string_view AName, const std::function<std::string(int)>& ANameOfPort,
                   bool& ATemp);

// Removes the temporaries WriteFileAtomic left beside ATarget whose writer is gone: not locked
// by anybody and last written at least AGrace ago. Returns how many it removed; never raises.
int RemoveStaleWriteTemps(const std::filesystem::path& ATarget,
                          std::chrono::seconds AGrace = TLeftoverTuning::WriterLockGrace);

// Removes the files in AFolder named ANameOfPort(port) on whose port no process of this user
// listens any more, and stale temporaries of such names. A file replaced by a live writer while
// it was looked at is put back. Returns how many it removed; never raises.
int RemoveStalePortFiles(const std::filesystem::path& AFolder,
                         const std::function<std::string(int)>& ANameOfPort,
                         std::chrono::seconds AGrace = TLeftoverTuning::WriterLockGrace);
// The same for the folder AFolder() names; a folder that cannot be had (it raises) holds
// nothing to remove.
int RemoveStalePortFiles(const std::function<std::filesystem::path()>& AFolder,
                         const std::function<std::string(int)>& ANameOfPort);

} // namespace tsr
