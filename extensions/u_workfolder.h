// The work folder of an install under the temporary folder, and the clean-up at start of the
// ones earlier runs left behind when they were killed. A work folder holds a lock file that its
// owner keeps locked for as long as it works there, so the clean-up can tell a leftover from a
// folder another running instance is using. It knows nothing about what is done inside.
#pragma once

#include "u_leftovers.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tsr {

inline constexpr const char* kSkillWorkPrefix = "tsr-skill-";
inline constexpr const char* kWorkLockName = ".tsr-work.lock";

class TWorkFolder {
public:
    // A fresh folder APrefix<GUID> in AParent, its lock taken; raises when it cannot be made.
    TWorkFolder(const std::filesystem::path& AParent, const std::string& APrefix);
    // Removes the folder (unless kept), then lets go of the lock.
    ~TWorkFolder();
    TWorkFolder(const TWorkFolder&) = delete;
    TWorkFolder& operator=(const TWorkFolder&) = delete;
    const std::filesystem::path& Path() const { return FPath; }
    // Leaves the folder for a look at what went wrong; the next start removes it.
    void Keep() { FKeep = true; }

private:
    std::filesystem::path FPath;
    intptr_t FLock = -1;
    bool FKeep = false;
};

// Removes the folders APrefix* of this user in AParent whose owner is gone: their lock file is
// not locked by anybody, or (folders of older runs) they have none; either untouched for AGrace,
// which covers the moment between making a folder and locking it. Links are never followed.
// Returns how many it removed; never raises.
int RemoveStaleWorkFolders(const std::filesystem::path& AParent, const std::string& APrefix,
                           std::chrono::seconds AGrace = TLeftoverTuning::WriterLockGrace);
// The same for the skill installs' folders in the temporary folder.
int RemoveStaleSkillWorkFolders();

} // namespace tsr
