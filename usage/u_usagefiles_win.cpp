// Claude Code's log folders as this system lists them: its directory entries already carry
// the size and the write time.
#include "u_usage.h"

#include "u_error.h"

#include <fstream>

namespace tsr {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

constexpr std::string_view kLogExtension = ".jsonl";

class TRealOpenFile : public IUsageOpenFile {
public:
    explicit TRealOpenFile(const fs::path& APath) {
        FStream.rdbuf()->pubsetbuf(nullptr, 0); // reads go straight into our buffer
        FStream.open(APath, std::ios::binary);
        if (!FStream)
            throw TError("cannot open " + APath.string());
    }
    std::int64_t Size() override {
        FStream.clear();
        FStream.seekg(0, std::ios::end);
        const auto end = FStream.tellg();
        if (end < 0)
            throw TError("cannot find the size");
        return static_cast<std::int64_t>(end);
    }
    std::string Read(std::int64_t AOffset, std::int64_t ACount) override {
        std::string buf(static_cast<std::size_t>(ACount), '\0');
        FStream.clear();
        FStream.seekg(AOffset);
        FStream.read(buf.data(), ACount);
        if (FStream.bad())
            throw TError("read failed");
        buf.resize(static_cast<std::size_t>(FStream.gcount()));
        return buf;
    }

private:
    std::ifstream FStream;
};

class TRealFileSystem : public IUsageFileSystem {
public:
    std::vector<TUsageLogFile> ListLogFiles(const fs::path& AFolder) override {
        // The directory entries of this system already carry size and write time.
        std::vector<TUsageLogFile> result;
        std::error_code ec;
        for (fs::directory_iterator dirs(AFolder, ec), end; !ec && dirs != end;
             dirs.increment(ec)) {
            std::error_code dec;
            if (!dirs->is_directory(dec))
                continue;
            for (fs::directory_iterator files(dirs->path(), dec); !dec && files != end;
                 files.increment(dec)) {
                const fs::path& p = files->path();
                if (p.extension() != fs::path(kLogExtension))
                    continue;
                std::error_code fec;
                if (!files->is_regular_file(fec))
                    continue;
                const auto size = files->file_size(fec);
                if (fec)
                    continue;
                const auto written = files->last_write_time(fec);
                if (fec)
                    continue;
                const auto sys = std::chrono::file_clock::to_sys(written);
                result.push_back({p, static_cast<std::int64_t>(size),
                                  std::chrono::time_point_cast<milliseconds>(sys)});
            }
        }
        return result;
    }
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
