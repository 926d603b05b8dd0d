// Claude Code's log folders as this system walks them: each folder read relative to its open
// handle in large batches of entries, one stat per log file relative to the open folder, and
// files read with pread straight into the tracker's buffer.
#include "u_usage.h"

#include "u_error.h"
#include "u_usagebytes.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tsr {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

constexpr std::string_view kLogExtension = ".jsonl";
// Entries asked for per call: a folder of a few thousand conversations comes in one or two.
constexpr std::size_t kDirBufferBytes = 256 << 10;

class TFd {
public:
    explicit TFd(int AFd) : FFd(AFd) {}
    ~TFd() {
        if (FFd >= 0)
            close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    explicit operator bool() const { return FFd >= 0; }
    int Get() const { return FFd; }

private:
    int FFd;
};

bool IsDotOrDotDot(const char* AName) {
    return AName[0] == '.' && (AName[1] == 0 || (AName[1] == '.' && AName[2] == 0));
}

// Calls AEach(entry) for every entry of the open folder; false from AEach stops.
template <class TEach>
bool ForEachEntry(int AFolder, char* ABuffer, std::size_t ASize, TEach&& AEach) {
    for (;;) {
        const ssize_t n = getdents64(AFolder, ABuffer, ASize);
        if (n <= 0)
            return true; // the end, or a folder that went away meanwhile: what was seen counts
        for (ssize_t at = 0; at < n;) {
            const auto* d = reinterpret_cast<const dirent64*>(ABuffer + at);
            at += d->d_reclen;
            if (!AEach(*d))
                return false;
        }
    }
}

TUsageLogStat StatOf(const struct stat& ASt) {
    const std::int64_t ns =
        static_cast<std::int64_t>(ASt.st_mtim.tv_sec) * 1000000000 + ASt.st_mtim.tv_nsec;
    return {static_cast<std::int64_t>(ASt.st_size), TUsageTime(milliseconds(ns / 1000000)), ns,
            static_cast<std::uint64_t>(ASt.st_ino)};
}

class TPosixOpenFile : public IUsageOpenFile {
public:
    explicit TPosixOpenFile(const fs::path& APath) : FFd(open(APath.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (!FFd)
            throw TError("cannot open " + APath.string() + ": " + std::strerror(errno));
    }
    std::int64_t Size() override {
        struct stat st {};
        if (fstat(FFd.Get(), &st) != 0)
            throw TError("cannot find the size");
        return static_cast<std::int64_t>(st.st_size);
    }
    std::string Read(std::int64_t AOffset, std::int64_t ACount) override {
        std::string buf(static_cast<std::size_t>(ACount), '\0');
        buf.resize(static_cast<std::size_t>(ReadInto(AOffset, buf.data(), ACount)));
        return buf;
    }
    std::int64_t ReadInto(std::int64_t AOffset, char* ABuffer, std::int64_t ACount) override {
        std::int64_t done = 0;
        while (done < ACount) {
            const ssize_t n = pread(FFd.Get(), ABuffer + done, static_cast<std::size_t>(ACount - done),
                                    static_cast<off_t>(AOffset + done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw TError(std::string("read failed: ") + std::strerror(errno));
            }
            if (n == 0)
                break;
            done += n;
        }
        return done;
    }

private:
    TFd FFd;
};

class TRealFileSystem : public IUsageFileSystem {
public:
    // The unchanged refresh runs over thousands of conversations: it costs one open and a
    // batch read per folder and exactly one stat per log file, relative to the open folder so
    // the kernel does not walk the path again; std::filesystem would ask twice per file.
    void WalkLogFiles(const fs::path& AFolder, IUsageLogVisitor& AVisitor) override {
        TFd top(open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!top)
            return;
        // Kept by each thread that walks, so a refresh maps no fresh memory for them.
        thread_local const std::unique_ptr<char[]> topBuffer(new char[kDirBufferBytes]);
        thread_local const std::unique_ptr<char[]> buffer(new char[kDirBufferBytes]);
        ForEachEntry(top.Get(), topBuffer.get(), kDirBufferBytes, [&](const dirent64& ASub) {
            if (IsDotOrDotDot(ASub.d_name))
                return true;
            if (ASub.d_type != DT_DIR) {
                // A link or a file system that does not tell the type: ask (links followed).
                if (ASub.d_type != DT_LNK && ASub.d_type != DT_UNKNOWN)
                    return true;
                struct stat st {};
                if (fstatat(top.Get(), ASub.d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode))
                    return true;
            }
            TFd dir(openat(top.Get(), ASub.d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!dir)
                return true;
            if (!AVisitor.Folder(ASub.d_name))
                return false;
            return ForEachEntry(dir.Get(), buffer.get(), kDirBufferBytes, [&](const dirent64& AFile) {
                const std::string_view name = AFile.d_name;
                if (name.size() <= kLogExtension.size() || !name.ends_with(kLogExtension) ||
                    AFile.d_type == DT_DIR)
                    return true;
                struct stat st {};
                if (fstatat(dir.Get(), AFile.d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
                    return true;
                return AVisitor.File(name, StatOf(st));
            });
        });
    }
    std::vector<TUsageLogFile> ListLogFiles(const fs::path& AFolder) override {
        struct TCollect : IUsageLogVisitor {
            const fs::path& Root;
            std::vector<TUsageLogFile> Files;
            fs::path Current;
            explicit TCollect(const fs::path& ARoot) : Root(ARoot) {}
            bool Folder(std::string_view AName) override {
                Current = Root / AName;
                return true;
            }
            bool File(std::string_view AName, const TUsageLogStat& AStat) override {
                Files.push_back({Current / AName, AStat.Size, AStat.LastWrite});
                return true;
            }
        } collect(AFolder);
        WalkLogFiles(AFolder, collect);
        return std::move(collect.Files);
    }
    std::unique_ptr<IUsageOpenFile> Open(const fs::path& APath) override {
        return std::make_unique<TPosixOpenFile>(APath);
    }
};

} // namespace

bool ContainsBytes(std::string_view AText, std::string_view AMark) {
    return memmem(AText.data(), AText.size(), AMark.data(), AMark.size()) != nullptr;
}

std::shared_ptr<IUsageFileSystem> RealUsageFileSystem() {
    static const auto fs = std::make_shared<TRealFileSystem>();
    return fs;
}

} // namespace tsr
