// Claude Code's log folders as this system lists them: one readdir per folder and one stat
// per log file.
#include "u_usage.h"

#include "u_usageopenfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tsr {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

constexpr std::string_view kLogExtension = ".jsonl";

class TRealFileSystem : public IUsageFileSystem {
public:
    // One readdir pass per folder and exactly one stat per log file (relative to the open
    // folder, so the kernel does not walk the path again): the unchanged refresh, which runs
    // every few seconds over thousands of conversations, costs no more than that.
    // std::filesystem would ask twice, once for the size and once for the write time.
    void VisitLogFiles(const fs::path& AFolder, const TVisitLogFile& AVisit) override {
        TDir top(AFolder.c_str());
        if (!top)
            return;
        std::string path; // reused for every file: no allocation per file once it is long enough
        while (const dirent* d = readdir(top.Handle)) {
            if (IsDotOrDotDot(d->d_name))
                continue;
            if (d->d_type != DT_DIR) {
                // A link or a file system that does not tell the type: ask (links followed).
                if (d->d_type != DT_LNK && d->d_type != DT_UNKNOWN)
                    continue;
                struct stat st {};
                if (fstatat(dirfd(top.Handle), d->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode))
                    continue;
            }
            const std::string sub = (AFolder / d->d_name).string();
            TDir dir(sub.c_str());
            if (!dir)
                continue;
            while (const dirent* f = readdir(dir.Handle)) {
                const std::string_view name = f->d_name;
                if (name.size() <= kLogExtension.size() || !name.ends_with(kLogExtension))
                    continue;
                struct stat st {};
                if (fstatat(dirfd(dir.Handle), f->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
                    continue;
                const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 +
                                        st.st_mtim.tv_nsec / 1000000;
                path.assign(sub).append(1, '/').append(name);
                if (!AVisit(path, static_cast<std::int64_t>(st.st_size),
                            TUsageTime(milliseconds(ms))))
                    return;
            }
        }
    }
    std::vector<TUsageLogFile> ListLogFiles(const fs::path& AFolder) override {
        std::vector<TUsageLogFile> result;
        VisitLogFiles(AFolder, [&](std::string_view APath, std::int64_t ASize, TUsageTime AAt) {
            result.push_back({fs::path(APath), ASize, AAt});
            return true;
        });
        return result;
    }

private:
    struct TDir {
        explicit TDir(const char* APath) : Handle(opendir(APath)) {}
        ~TDir() {
            if (Handle)
                closedir(Handle);
        }
        TDir(const TDir&) = delete;
        TDir& operator=(const TDir&) = delete;
        explicit operator bool() const { return Handle != nullptr; }
        DIR* Handle;
    };
    static bool IsDotOrDotDot(const char* AName) {
        return AName[0] == '.' && (AName[1] == 0 || (AName[1] == '.' && AName[2] == 0));
    }

public:
    std::unique_ptr<IUsageOpenFile> Open(const fs::path& APath) override {
        return std::make_unique<TRealOpenFile>(APath);
    }
};

} // namespace

std::shared_ptr<IUsageFileSystem> RealUsageFileSystem() {
    static const auto fs = std::make_shared<TRealFileSystem>();
    return fs;
}

} // namespace tsr
