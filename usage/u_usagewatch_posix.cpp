// The log watch through inotify: one watch per projects folder (new project folders) and one
// per project folder (log files written, created, moved in or touched), read on a thread of
// its own that sleeps in poll until something happens or the watch goes away.
#include "u_usagewatch.h"

#include "u_crashguard.h"

#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tsr {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogExtension = ".jsonl";
constexpr std::uint32_t kTopMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kProjectMask = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;

} // namespace

struct TUsageWatch::TImpl {
    std::function<void()> OnChange;
    int Notify = -1;
    int Stop = -1;
    std::mutex Lock;
    // Watch descriptor → the folder and whether it is a projects folder.
    struct TWatched {
        fs::path Folder;
        bool Top;
    };
    std::unordered_map<int, TWatched> Watched;
    std::unordered_map<std::string, int> ByPath;
    bool Lost = false; // a projects folder went away or could not be watched
    std::thread Reader;

    // Under Lock. Returns whether the folder is watched now.
    bool Add(const fs::path& AFolder, bool ATop) {
        const std::string key = AFolder.string();
        if (ByPath.count(key))
            return true;
        const int wd = inotify_add_watch(Notify, key.c_str(), ATop ? kTopMask : kProjectMask);
        if (wd < 0)
            return false;
        Watched[wd] = {AFolder, ATop};
        ByPath[key] = wd;
        return true;
    }
    void Forget(int AWd) {
        const auto it = Watched.find(AWd);
        if (it == Watched.end())
            return;
        if (it->second.Top)
            Lost = true;
        ByPath.erase(it->second.Folder.string());
        Watched.erase(it);
    }
    // Under Lock: the project folders of a projects folder.
    bool AddProjects(const fs::path& ATop) {
        DIR* dir = opendir(ATop.c_str());
        if (!dir)
            return false;
        bool all = true;
        while (const dirent* d = readdir(dir)) {
            const std::string_view name = d->d_name;
            if (name == "." || name == "..")
                continue;
            if (d->d_type != DT_DIR && d->d_type != DT_LNK && d->d_type != DT_UNKNOWN)
                continue;
            std::error_code ec;
            if (d->d_type != DT_DIR && !fs::is_directory(ATop / name, ec))
                continue;
            all = Add(ATop / name, false) && all;
        }
        closedir(dir);
        return all;
    }

    void Run() {
        EnsureThreadCrashStack();
        alignas(inotify_event) char buf[64 << 10];
        pollfd fds[2] = {{Notify, POLLIN, 0}, {Stop, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0)
                continue; // interrupted
            if (fds[1].revents)
                return;
            bool changed = false;
            for (;;) {
                const ssize_t n = read(Notify, buf, sizeof buf);
                if (n <= 0)
                    break; // nothing more for now (the descriptor does not block)
                std::lock_guard<std::mutex> g(Lock);
                for (ssize_t at = 0; at < n;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                    changed = Event(*e) || changed;
                }
            }
            if (changed)
                OnChange();
        }
    }
    // Under Lock: whether the event can mean new usage.
    bool Event(const inotify_event& AEvent) {
        if (AEvent.mask & IN_Q_OVERFLOW)
            return true; // events were dropped: anything may have changed
        const auto it = Watched.find(AEvent.wd);
        if (it == Watched.end())
            return false;
        if (AEvent.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
            Forget(AEvent.wd);
            return true;
        }
        const std::string_view name = AEvent.len ? std::string_view(AEvent.name) : std::string_view();
        if (it->second.Top) {
            if (!(AEvent.mask & IN_ISDIR))
                return false;
            // A new project folder: watched from now on; the refresh this change asks for
            // reads whatever was written into it before the watch was there.
            if (!Add(it->second.Folder / name, false))
                Lost = true;
            return true;
        }
        return name.size() > kLogExtension.size() && name.ends_with(kLogExtension);
    }
};

TUsageWatch::TUsageWatch(std::function<void()> AOnChange) : FImpl(std::make_unique<TImpl>()) {
    FImpl->OnChange = std::move(AOnChange);
    FImpl->Notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    FImpl->Stop = eventfd(0, EFD_CLOEXEC);
    if (FImpl->Notify < 0 || FImpl->Stop < 0)
        return; // no watch to be had: Watch says so and the caller keeps looking itself
    try {
        FImpl->Reader = std::thread([impl = FImpl.get()] { impl->Run(); });
    } catch (...) {
    }
}

TUsageWatch::~TUsageWatch() {
    if (FImpl->Reader.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = write(FImpl->Stop, &one, sizeof one);
        FImpl->Reader.join();
    }
    if (FImpl->Notify >= 0)
        close(FImpl->Notify);
    if (FImpl->Stop >= 0)
        close(FImpl->Stop);
}

bool TUsageWatch::Watch(const std::vector<fs::path>& AFolders) {
    if (!FImpl->Reader.joinable() || AFolders.empty())
        return false;
    std::lock_guard<std::mutex> g(FImpl->Lock);
    FImpl->Lost = false;
    bool all = true;
    for (const auto& folder : AFolders)
        all = FImpl->Add(folder, true) && FImpl->AddProjects(folder) && all;
    // A projects folder that went away since it was watched comes back here when it exists
    // again; until then the caller looks itself.
    for (const auto& folder : AFolders)
        if (!FImpl->ByPath.count(folder.string()))
            all = false;
    return all && !FImpl->Lost;
}

} // namespace tsr
