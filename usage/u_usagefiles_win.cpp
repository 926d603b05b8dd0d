// Claude Code's log folders as this system lists them: its directory entries already carry
// the size and the write time.
#include "u_usage.h"

#include "u_usagebytes.h"
#include "u_usageopenfile.h"

#include <algorithm>
#include <functional>


namespace tsr {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

constexpr std::string_view kLogExtension = ".jsonl";

// The file system the usage reader works through on this platform: it lists log files and opens
// each one as a TRealOpenFile.
class TRealFileSystem : public IUsageFileSystem {
public:
    // Walks one level of subfolders under AFolder and takes the ".jsonl" regular files directly
    // inside each one. Files lying in AFolder itself and deeper folders are not looked at. An
    // error on AFolder ends the walk and returns what was found so far. An error inside one
    // subfolder ends only that subfolder. A file whose type, size or write time cannot be read is
    // skipped.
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
                // The write time is on the file clock, so to_sys moves it onto the system clock
                // before it is cut to milliseconds.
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

// Tells whether AMark occurs anywhere in AText, byte for byte, using a Boyer-Moore-Horspool
// search.
bool ContainsBytes(std::string_view AText, std::string_view AMark) {
    return std::search(AText.begin(), AText.end(),
                       std::boyer_moore_horspool_searcher(AMark.begin(), AMark.end())) != AText.end();
}

// The function-local static is built on the first call, and every later call returns that same
// shared instance.
std::shared_ptr<IUsageFileSystem> RealUsageFileSystem() {
    static const auto fs = std::make_shared<TRealFileSystem>();
    return fs;
}

} // namespace tsr
