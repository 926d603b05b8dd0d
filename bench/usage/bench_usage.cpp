// How much a usage refresh costs over a realistic log tree: thousands of conversations, a few
// hundred MB, Claude Code's line shapes including long tool results, a third of the files too
// old to be read. Prints the first full refresh in MB/s, the cost of a refresh that finds
// nothing new (time and files opened) and of one after a single file grew by one line.
// The tree lives in a temporary folder and is removed at the end.
//
// Then the first refresh again over the warm tree, on all cores and on one, against the pinned
// ccusage over the same tree, and the unchanged refresh against one readdir + one stat per file.
//
// usage: bench_usage [--mb N] [--keep] [--no-ccusage]     (N defaults to 300, at most 2000)
#include "u_usage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace tsr;
using Clock = std::chrono::steady_clock;

namespace {

// Counts every open and listing the tracker asks for.
class TCountingFileSystem : public IUsageFileSystem {
public:
    std::vector<TUsageLogFile> ListLogFiles(const fs::path& AFolder) override {
        ++Listings;
        return RealUsageFileSystem()->ListLogFiles(AFolder);
    }
    void VisitLogFiles(const fs::path& AFolder, const TVisitLogFile& AVisit) override {
        ++Listings;
        RealUsageFileSystem()->VisitLogFiles(AFolder, AVisit);
    }
    std::unique_ptr<IUsageOpenFile> Open(const fs::path& APath) override {
        ++Opened;
        return RealUsageFileSystem()->Open(APath);
    }
    std::atomic<int> Listings = 0;
    std::atomic<int> Opened = 0; // the tracker opens files on several threads
};

class TTree {
public:
    TTree() {
        std::string templ = (fs::temp_directory_path() / "tsr-bench-usage-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            throw std::runtime_error("cannot create a temporary folder");
        FRoot = templ;
    }
    ~TTree() {
        if (Keep) {
            std::printf("kept: %s\n", FRoot.c_str());
            return;
        }
        std::error_code ec;
        fs::remove_all(FRoot, ec);
    }
    const fs::path& Root() const { return FRoot; }
    bool Keep = false;

private:
    fs::path FRoot;
};

std::string Iso(TUsageTime ATime) {
    const auto ms = ATime.time_since_epoch().count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms % 1000));
    return buf;
}

// Claude Code's line shapes, written by hand so generating 300 MB takes seconds: the members
// in the order Claude Code writes them, each once. Times are written as a placeholder of the
// timestamp's width and filled in once the file's last time is known (see FillTimes), so every
// conversation ends in the past however long it runs.
constexpr std::string_view kTimeMark = "@@@@@@@@@@@@@@@@@@@@@@@@"; // as wide as Iso()'s text

struct TWriter {
    std::mt19937_64 Rng{20250310};
    std::string Filler;
    int Serial = 0;
    std::string SessionId;
    // The times of the placeholders written so far, relative to the conversation's start.
    std::vector<std::chrono::milliseconds> Times;

    TWriter() {
        const char* words[] = {
            "const",          "return",           "value",  "if (x) {", "}", "\\n", "\\t",
            "\\\"quoted\\\"", "path/to/file.cpp", "error:", "1234",     "=>"};
        for (int i = 0; Filler.size() < (1 << 20); ++i)
            Filler += std::string(words[i * 7 % 12]) + " ";
    }
    std::string Text(std::size_t ALen) {
        const std::size_t start = Rng() % (Filler.size() - ALen - 1);
        // Whole words only, so no escape is cut in half and the line stays valid JSON.
        std::size_t from = Filler.find(' ', start) + 1;
        std::size_t to = Filler.rfind(' ', from + ALen);
        return to > from ? Filler.substr(from, to - from) : std::string("x");
    }
    std::string Uuid() {
        char buf[40];
        const std::uint64_t a = Rng(), b = Rng();
        std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-a%03x-%012llx", unsigned(a >> 32),
                      unsigned(a >> 16 & 0xffff), unsigned(a & 0xfff), unsigned(b >> 52 & 0xfff),
                      static_cast<unsigned long long>(b & 0xffffffffffffULL));
        return buf;
    }
    std::string Time(std::chrono::milliseconds AAt) {
        Times.push_back(AAt);
        return std::string(kTimeMark);
    }
    std::string Head(const std::string& ACwd) {
        return "{\"parentUuid\":\"" + Uuid() +
               "\",\"isSidechain\":false,\"userType\":\"external\",\"cwd\":\"" + ACwd +
               "\",\"sessionId\":\"" + SessionId +
               "\",\"version\":\"1.0.51\",\"gitBranch\":\"main\",";
    }
    std::string Prompt(std::chrono::milliseconds AAt, const std::string& ACwd) {
        ++Serial;
        return Head(ACwd) + "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"" +
               Text(40 + Rng() % 400) + "\"},\"uuid\":\"" + Uuid() + "\",\"timestamp\":\"" +
               Time(AAt) + "\"}\n";
    }
    // A tool's output of about ALen bytes, written twice as Claude Code does: in the message
    // and (shortened here) in toolUseResult.
    std::string ToolResult(std::chrono::milliseconds AAt, const std::string& ACwd,
                           std::size_t ALen) {
        ++Serial;
        return Head(ACwd) +
               "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":"
               "\"toolu_" +
               std::to_string(Serial) + "\",\"type\":\"tool_result\",\"content\":\"" + Text(ALen * 2 / 3) +
               "\",\"is_error\":false}]},\"uuid\":\"" + Uuid() + "\",\"timestamp\":\"" + Time(AAt) +
               "\",\"toolUseResult\":{\"stdout\":\"" + Text(ALen / 3) +
               "\",\"stderr\":\"\",\"interrupted\":false,\"isImage\":false}}\n";
    }
    // One line per content block, each repeating the reply's usage; the early ones carry a
    // partial output count, as a streamed reply does.
    std::string Reply(std::chrono::milliseconds AAt, const std::string& ACwd, int ABlocks) {
        const std::string id = "msg_" + std::to_string(++Serial);
        const std::string req = "req_" + std::to_string(Serial);
        const long input = 3 + Rng() % 20, cacheCreate = Rng() % 4000,
                   cacheRead = 10000 + Rng() % 80000, output = 50 + Rng() % 2000;
        std::string out;
        for (int b = 0; b < ABlocks; ++b) {
            const bool last = b == ABlocks - 1;
            const std::string block =
                b == 0 && ABlocks > 2
                    ? "{\"type\":\"thinking\",\"thinking\":\"" + Text(200 + Rng() % 2000) +
                          "\",\"signature\":\"" + std::string(300, 'S') + "\"}"
                : last ? "{\"type\":\"tool_use\",\"id\":\"toolu_" + std::to_string(Serial) +
                             "\",\"name\":\"Bash\",\"input\":{\"command\":\"" +
                             Text(30 + Rng() % 200) + "\"}}"
                       : "{\"type\":\"text\",\"text\":\"" + Text(100 + Rng() % 1500) + "\"}";
            out += Head(ACwd) +
                   "\"message\":{\"model\":\"claude-sonnet-4-20250514\",\"id\":\"" + id +
                   "\",\"type\":\"message\",\"role\":\"assistant\",\"content\":[" + block +
                   "],\"stop_reason\":null,\"stop_sequence\":null,\"usage\":{\"input_tokens\":" +
                   std::to_string(input) +
                   ",\"cache_creation_input_tokens\":" + std::to_string(cacheCreate) +
                   ",\"cache_read_input_tokens\":" + std::to_string(cacheRead) +
                   ",\"cache_creation\":{\"ephemeral_5m_input_tokens\":" +
                   std::to_string(cacheCreate) +
                   ",\"ephemeral_1h_input_tokens\":0},\"output_tokens\":" +
                   std::to_string(last ? output : 1 + b) +
                   ",\"service_tier\":\"standard\"}},\"requestId\":\"" + req +
                   "\",\"type\":\"assistant\",\"uuid\":\"" + Uuid() + "\",\"timestamp\":\"" +
                   Time(AAt) + "\"}\n";
        }
        return out;
    }
    // Writes the placeholders' times so that the last one is AEnd; forgets them.
    void FillTimes(std::string& AText, TUsageTime AEnd) {
        const TUsageTime start = Times.empty() ? AEnd : AEnd - Times.back();
        std::size_t pos = 0;
        for (const auto at : Times) {
            pos = AText.find(kTimeMark, pos);
            if (pos == std::string::npos)
                throw std::runtime_error("a time placeholder went missing");
            const std::string iso = Iso(start + at);
            AText.replace(pos, iso.size(), iso);
            pos += iso.size();
        }
        Times.clear();
    }
};

// The floor for a refresh that finds nothing new: list every project folder once and ask the
// size and write time of every log file once, by its full path. Returns the files seen.
int ListAndStatOnce(const fs::path& AProjects) {
    int count = 0;
    DIR* top = opendir(AProjects.c_str());
    if (!top)
        return 0;
    while (const dirent* d = readdir(top)) {
        if (d->d_name[0] == '.')
            continue;
        const std::string sub = (AProjects / d->d_name).string();
        DIR* dir = opendir(sub.c_str());
        if (!dir)
            continue;
        while (const dirent* f = readdir(dir)) {
            if (!std::string_view(f->d_name).ends_with(".jsonl"))
                continue;
            struct stat st {};
            if (stat((sub + "/" + f->d_name).c_str(), &st) == 0)
                ++count;
        }
        closedir(dir);
    }
    closedir(top);
    return count;
}

double Seconds(Clock::duration ADuration) {
    return std::chrono::duration<double>(ADuration).count();
}

double Median(std::vector<double> AValues) {
    std::sort(AValues.begin(), AValues.end());
    return AValues[AValues.size() / 2];
}

// The pinned ccusage (bench/usage/ccusage, installed by scripts/setup.sh) over the same tree:
// its "blocks" report, the figure our status bar shows, priced from its own table (no
// network). Best wall time of ARounds runs; 0 when it is not installed or fails.
double RunAnchor(const fs::path& AConfigDir, int ARounds) {
    const fs::path cli = fs::path(TSR_BENCH_CCUSAGE_DIR) / "node_modules" / ".bin" / "ccusage";
    if (!fs::exists(cli)) {
        std::printf("ccusage: not installed at %s (run scripts/setup.sh)\n", cli.c_str());
        return 0;
    }
    const std::string command = "CLAUDE_CONFIG_DIR='" + AConfigDir.string() + "' '" +
                                cli.string() + "' blocks --json --offline 2>/dev/null";
    double best = 1e9;
    for (int i = 0; i < ARounds; ++i) {
        const auto t0 = Clock::now();
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return 0;
        std::string out;
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
            out.append(buf, n);
        const int rc = pclose(pipe);
        best = std::min(best, Seconds(Clock::now() - t0));
        // It must have counted something, else the tree is not what it reads.
        if (rc != 0 || out.find("\"totalTokens\"") == std::string::npos) {
            std::printf("ccusage: failed or counted nothing (exit %d)\n", rc);
            return 0;
        }
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    std::int64_t targetMb = 300;
    bool keep = false;
    bool anchor = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--mb") && i + 1 < argc)
            targetMb = std::atoll(argv[++i]);
        else if (!std::strcmp(argv[i], "--keep"))
            keep = true;
        else if (!std::strcmp(argv[i], "--no-ccusage"))
            anchor = false;
        else {
            std::fprintf(stderr, "usage: bench_usage [--mb N] [--keep] [--no-ccusage]\n");
            return 2;
        }
    }
    if (targetMb < 1 || targetMb > 2000) {
        std::fprintf(stderr, "--mb must be between 1 and 2000\n");
        return 2;
    }
    const std::int64_t targetBytes = targetMb << 20;

    try {
        TTree tree;
        tree.Keep = keep;
        const fs::path projects = tree.Root() / "projects";
        const auto now =
            std::chrono::time_point_cast<std::chrono::milliseconds>(TUsageClock::now());

        // --- generate ------------------------------------------------------------------------
        const auto genStart = Clock::now();
        TWriter w;
        std::int64_t written = 0, oldBytes = 0;
        int files = 0, oldFiles = 0;
        fs::path lastRecent;
        std::string lastCwd;
        constexpr int kProjects = 60;
        while (written < targetBytes) {
            const int project = files % kProjects;
            const std::string cwd = "/home/dev/work/project-" + std::to_string(project);
            const fs::path dir = projects / EncodeProjectDir(cwd);
            fs::create_directories(dir);
            const fs::path file = dir / ("conv-" + std::to_string(files) + ".jsonl");
            // Most conversations are short, one in twenty-five runs long: 4 to 80 KB, else
            // up to 4 MB, about 120 KB on average.
            const double r = std::uniform_real_distribution<double>(0, 1)(w.Rng);
            const std::int64_t size = w.Rng() % 25 == 0
                                          ? 80000 + static_cast<std::int64_t>(r * 3.9e6)
                                          : 4000 + static_cast<std::int64_t>(r * 76000);
            const std::int64_t fileTarget = std::min<std::int64_t>(size, targetBytes - written + 1);
            // A third of the history is older than six hours; the rest ends within the last
            // hours, each conversation at its own moment, none in the future.
            const bool old = files % 3 == 2;
            const TUsageTime end = old ? now - std::chrono::hours(8 + files % 200)
                                       : now - std::chrono::minutes(1 + (files * 7) % 280);
            w.SessionId = w.Uuid();
            std::chrono::milliseconds t{0};
            std::string text;
            while (static_cast<std::int64_t>(text.size()) < fileTarget) {
                text += w.Prompt(t, cwd);
                const int steps = 1 + w.Rng() % 4;
                for (int s = 0; s < steps; ++s) {
                    t += std::chrono::seconds(2 + w.Rng() % 20);
                    text += w.Reply(t, cwd, 1 + w.Rng() % 3);
                    const std::size_t resultLen =
                        w.Rng() % 10 == 0 ? 20000 + w.Rng() % 60000 : 200 + w.Rng() % 4000;
                    text += w.ToolResult(t, cwd, resultLen);
                }
                t += std::chrono::seconds(1 + w.Rng() % 5);
                text += w.Reply(t, cwd, 1);
                t += std::chrono::seconds(30 + w.Rng() % 120);
            }
            w.FillTimes(text, end);
            {
                std::ofstream f(file, std::ios::binary);
                f.write(text.data(), static_cast<std::streamsize>(text.size()));
            }
            if (old) {
                fs::last_write_time(file, fs::file_time_type::clock::now() -
                                              (now - end) + std::chrono::seconds(1));
                ++oldFiles;
                oldBytes += static_cast<std::int64_t>(text.size());
            } else {
                lastRecent = file;
                lastCwd = cwd;
            }
            written += static_cast<std::int64_t>(text.size());
            ++files;
        }
        const double genSecs = Seconds(Clock::now() - genStart);
        std::printf("tree: %d files in %d project folders, %.1f MB (%d files, %.1f MB older than "
                    "6 h), generated in %.1f s\n",
                    files, kProjects, written / 1048576.0, oldFiles, oldBytes / 1048576.0, genSecs);

        auto counting = std::make_shared<TCountingFileSystem>();
        TUsageTrackerOptions o;
        o.ProjectsFolders = [&] { return std::vector<fs::path>{projects}; };
        o.FileSystem = counting;
        TUsageTracker tracker(o);

        // --- first full refresh ----------------------------------------------------------------
        auto t0 = Clock::now();
        tracker.Refresh();
        const double firstSecs = Seconds(Clock::now() - t0);
        const TUsageRefreshStats first = tracker.LastRefreshStats();
        t0 = Clock::now();
        const TBlockStats block = tracker.Snapshot()->BlockStats(now);
        const double snapSecs = Seconds(Clock::now() - t0);
        std::printf("first refresh: %.3f s, %.1f MB read from %d of %d files, %lld lines, "
                    "%lld entries -> %.0f MB/s\n",
                    firstSecs, first.BytesRead / 1048576.0, first.FilesOpened, first.FilesListed,
                    static_cast<long long>(first.LinesParsed),
                    static_cast<long long>(first.EntriesAdded),
                    first.BytesRead / 1048576.0 / firstSecs);
        std::printf("snapshot after it: %.2f ms (block %s, %lld tokens, %d prompts)\n",
                    snapSecs * 1000, block.Active ? "active" : "inactive",
                    static_cast<long long>(block.Tokens), block.Messages);

        // --- the same on one thread, and the anchor -----------------------------------------
        // Fresh trackers over a tree now in the page cache, as the anchor's runs find it; the
        // best of a few runs on each side.
        constexpr int kFirstRounds = 3;
        double warmSecs = 1e9, oneThreadSecs = 1e9;
        for (int i = 0; i < kFirstRounds; ++i) {
            for (const int threads : {0, 1}) {
                TUsageTrackerOptions fresh = o;
                fresh.FileSystem = RealUsageFileSystem();
                fresh.ReadThreads = threads;
                TUsageTracker again(fresh);
                const auto a0 = Clock::now();
                again.Refresh();
                const double secs = Seconds(Clock::now() - a0);
                (threads == 1 ? oneThreadSecs : warmSecs) =
                    std::min(threads == 1 ? oneThreadSecs : warmSecs, secs);
            }
        }
        std::printf("first refresh, files in the page cache: %.3f s on all cores, %.3f s on one "
                    "(%.2f x)\n",
                    warmSecs, oneThreadSecs, oneThreadSecs / warmSecs);
        if (anchor) {
            const double anchorSecs = RunAnchor(tree.Root(), kFirstRounds);
            if (anchorSecs > 0)
                std::printf("ccusage (blocks, whole tree, same page cache): %.3f s -> first "
                            "refresh %.2f x faster (goal >= 3)\n",
                            anchorSecs, anchorSecs / warmSecs);
        }

        // --- nothing changed -----------------------------------------------------------------
        // Rounds of ours and of the floor alternate and each side's median counts, so a burst
        // of other work on the machine does not land on one side only.
        constexpr int kRounds = 20;
        counting->Opened = 0;
        std::vector<double> idle, floor;
        int statted = 0;
        for (int i = 0; i < kRounds; ++i) {
            t0 = Clock::now();
            tracker.Refresh();
            tracker.Snapshot();
            idle.push_back(Seconds(Clock::now() - t0));
            t0 = Clock::now();
            statted = ListAndStatOnce(projects);
            floor.push_back(Seconds(Clock::now() - t0));
        }
        const double idleSecs = Median(idle);
        const double floorSecs = Median(floor);
        std::printf("refresh with nothing changed: %.2f ms, %.1f files opened, %lld bytes read "
                    "(%.4f of the first refresh)\n",
                    idleSecs * 1000, counting->Opened / double(kRounds),
                    static_cast<long long>(tracker.LastRefreshStats().BytesRead),
                    idleSecs / firstSecs);
        std::printf("one readdir per folder + one stat per file (%d files): %.2f ms -> "
                    "unchanged refresh ratio %.2f (goal <= 1.0)\n",
                    statted, floorSecs * 1000, idleSecs / floorSecs);

        // --- one file grew by one line -------------------------------------------------------
        double grewSecs = 0, grewSnapSecs = 0;
        int grewOpened = 0;
        std::int64_t grewBytes = 0;
        for (int i = 0; i < kRounds; ++i) {
            {
                std::ofstream f(lastRecent, std::ios::binary | std::ios::app);
                std::string line = w.Reply(std::chrono::milliseconds{0}, lastCwd, 1);
                w.FillTimes(line, std::chrono::time_point_cast<std::chrono::milliseconds>(
                                      TUsageClock::now()));
                f << line;
            }
            counting->Opened = 0;
            t0 = Clock::now();
            tracker.Refresh();
            const auto t1 = Clock::now();
            tracker.Snapshot();
            grewSecs += Seconds(t1 - t0);
            grewSnapSecs += Seconds(Clock::now() - t1);
            grewOpened += counting->Opened;
            grewBytes += tracker.LastRefreshStats().BytesRead;
        }
        std::printf("refresh after one file grew by one line: %.2f ms + %.2f ms for the new "
                    "snapshot, %.1f files opened, %lld bytes read (%.4f of the first refresh)\n",
                    grewSecs * 1000 / kRounds, grewSnapSecs * 1000 / kRounds,
                    grewOpened / double(kRounds), static_cast<long long>(grewBytes / kRounds),
                    (grewSecs + grewSnapSecs) / kRounds / firstSecs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_usage: %s\n", e.what());
        return 1;
    }
    return 0;
}
