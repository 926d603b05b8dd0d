// A lock that says "this one is taken" between processes of the same user: an advisory lock on
// a small file, held while the object lives and let go by the system when the process ends,
// however it ends. It guards nothing by itself; the callers agree on what a lock file means.
#pragma once

#include <filesystem>
#include <memory>

namespace tsr {

class TFileLock {
public:
    // The lock on APath (the file is made when missing), or nullptr when another holder has
    // it or the file cannot be opened. Never waits.
    static std::unique_ptr<TFileLock> TryTake(const std::filesystem::path& APath);
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

private:
    explicit TFileLock(int AHandle) : FHandle(AHandle) {}
    int FHandle;
};

} // namespace tsr
