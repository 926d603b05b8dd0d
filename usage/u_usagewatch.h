// Tells when Claude Code's logs change, so the usage display refreshes only then instead of
// waking every few seconds: the projects folders and each project folder in them are watched
// for log files written, created or moved in, and for new project folders. It reads no log
// and decides nothing about refreshing; one file per system (inotify here).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace tsr {

class TUsageWatch {
public:
    // AOnChange runs on the watch's own thread after a batch of changes (once per batch, not
    // per line written); also when the system dropped events, since then anything may have
    // changed.
    explicit TUsageWatch(std::function<void()> AOnChange);
    // Stops the watch's thread; AOnChange is not called after it returns.
    ~TUsageWatch();
    TUsageWatch(const TUsageWatch&) = delete;
    TUsageWatch& operator=(const TUsageWatch&) = delete;

    // Watches these projects folders and their project folders (those not yet watched; any
    // thread). Returns whether every change in them will be told: false where the system has
    // no such facility, a folder is missing or went away, or the watch limit is reached, and
    // then the caller has to look from time to time itself.
    bool Watch(const std::vector<std::filesystem::path>& AFolders);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace tsr
