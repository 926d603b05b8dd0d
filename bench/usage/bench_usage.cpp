// What a usage refresh costs over a realistic log tree (usage_tree.h), each figure against the
// strongest anchor there is, in runs that alternate with the anchor's so a burst of other work
// on the machine does not land on one side only:
//
// - the first full refresh as a whole process, `tessarine --usage-report` (every file made
//   recent, so it reads all of them), against the pinned native ccusage (`claude blocks`,
//   which reads every file) as a whole process; the start-up cost of each process apart;
// - the refresh that finds nothing new against the cheapest walk the system allows: per
//   folder openat + fdopendir/readdir, per log file one fstatat relative to the open folder.
//
// Then, for the logs, the first refresh in the process (status bar window: recent files only)
// and a refresh after one file grew by a line.
//
// usage: bench_usage [--mb N] [--runs N] [--keep] [--no-ccusage] [--program PATH]
//        (N MB defaults to 300, at most 2000; runs default 5, at least 3; PATH another build's
//        tessarine, to compare two builds with the same tree)
#include "u_usage.h"
#include "usage_tree.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace tsr;
using namespace tsr::bench;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration ADuration) {
    return std::chrono::duration<double>(ADuration).count();
}

// Median and range of one side's runs.
struct TSpread {
    double Median = 0, Low = 0, High = 0;
};

TSpread SpreadOf(std::vector<double> AValues) {
    std::sort(AValues.begin(), AValues.end());
    const std::size_t n = AValues.size();
    const double median = n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
    return {median, AValues.front(), AValues.back()};
}

// Prints one comparison: both sides' median and range, the ratio of the medians and the range
// of the ratios of runs taken side by side. ARatio(ours, anchor) says which way it reads.
void PrintComparison(const char* AWhat, const char* AUnit, double AScale,
                     const std::vector<double>& AOurs, const std::vector<double>& AAnchor,
                     const char* AAnchorName, bool ATimesFaster, const char* AGoal) {
    const TSpread ours = SpreadOf(AOurs), anchor = SpreadOf(AAnchor);
    std::vector<double> ratios;
    for (std::size_t i = 0; i < AOurs.size(); ++i)
        ratios.push_back(ATimesFaster ? AAnchor[i] / AOurs[i] : AOurs[i] / AAnchor[i]);
    const TSpread ratio = SpreadOf(ratios);
    std::printf("%s, %zu alternated runs:\n"
                "  ours:   median %.2f %s (range %.2f-%.2f)\n"
                "  anchor: %s: median %.2f %s (range %.2f-%.2f)\n"
                "  -> %.2f x%s (range %.2f-%.2f; goal %s)\n",
                AWhat, AOurs.size(), ours.Median * AScale, AUnit, ours.Low * AScale,
                ours.High * AScale, AAnchorName, anchor.Median * AScale, AUnit,
                anchor.Low * AScale, anchor.High * AScale,
                ATimesFaster ? anchor.Median / ours.Median : ours.Median / anchor.Median,
                ATimesFaster ? " faster" : " the anchor's time", ratio.Low, ratio.High, AGoal);
}

// A whole process with exactly AEnv, its output read to the end. Wall time from spawn to exit.
struct TProcessRun {
    double Seconds = 0;
    int Exit = -1;
    std::string Out;
};

TProcessRun RunProcess(const std::vector<std::string>& AArgs, const std::vector<std::string>& AEnv) {
    std::vector<char*> argv, envp;
    for (const auto& a : AArgs)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : AEnv)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    TProcessRun r;
    const auto t0 = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start " + AArgs[0]);
    }
    char buf[65536];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        r.Out.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.Seconds = Seconds(Clock::now() - t0);
    r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string EnvOr(const char* AName, const char* AFallback) {
    const char* v = std::getenv(AName);
    return v ? v : AFallback;
}

// The pinned native ccusage (bench/usage/ccusage, installed by scripts/setup.sh): the binary
// itself, not the JavaScript launcher that would start it, so no Node.js start-up is counted.
fs::path NativeAnchor() {
    const fs::path bin = fs::path(TSR_BENCH_CCUSAGE_DIR) / "node_modules" / "@ccusage" /
                         "ccusage-linux-x64" / "bin" / "ccusage";
    std::error_code ec;
    if (!fs::exists(bin, ec))
        return {};
    // npm unpacks it without the execute bit; its launcher would set it on first use.
    fs::permissions(bin, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
    return bin;
}

// The floor for a refresh that finds nothing new: the cheapest walk the system allows,
// everything relative to the open folder. Returns the log files it asked about.
int FloorWalk(const fs::path& AProjects) {
    int count = 0;
    const int topFd = open(AProjects.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (topFd < 0)
        return 0;
    DIR* top = fdopendir(topFd);
    while (const dirent* d = readdir(top)) {
        if (d->d_name[0] == '.')
            continue;
        const int fd = openat(dirfd(top), d->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        DIR* dir = fdopendir(fd);
        while (const dirent* f = readdir(dir)) {
            if (!std::string_view(f->d_name).ends_with(".jsonl"))
                continue;
            struct stat st {};
            if (fstatat(fd, f->d_name, &st, 0) == 0)
                ++count;
        }
        closedir(dir);
    }
    closedir(top);
    return count;
}

struct TOptions {
    std::int64_t Mb = 300;
    int Runs = 5;
    bool Keep = false;
    bool Anchor = true;
    std::string Program = TSR_BENCH_PROGRAM; // the program to measure (another build's, to compare)
};

// First full refresh as whole processes, every file read by both.
void CompareWholeProcesses(const TTreeInfo& ATree, const fs::path& ARoot, const TOptions& AOpt) {
    const fs::path program = AOpt.Program;
    const fs::path anchor = AOpt.Anchor ? NativeAnchor() : fs::path();
    if (AOpt.Anchor && anchor.empty())
        std::printf("ccusage: the native binary is not installed under %s (run scripts/setup.sh)\n",
                    TSR_BENCH_CCUSAGE_DIR);
    std::error_code ec;
    const bool haveProgram = !program.empty() && fs::exists(program, ec);
    if (!haveProgram)
        std::printf("tessarine is not built (%s): no whole-process comparison\n", program.c_str());
    if (anchor.empty() || !haveProgram)
        return;

    // Both read every file: the status bar's six-hour window is opened to the whole tree by
    // giving every file a recent write time for these runs.
    const auto recent = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    for (const auto& f : ATree.Old)
        fs::last_write_time(f, recent);

    const fs::path home = ARoot / "home";
    fs::create_directories(home);
    const std::vector<std::string> env = {
        "HOME=" + home.string(),
        "CLAUDE_CONFIG_DIR=" + ARoot.string(),
        "APPDATA=" + (ARoot / "appdata").string(),
        "PATH=" + EnvOr("PATH", "/usr/bin:/bin"),
        "TZ=" + EnvOr("TZ", "UTC"),
    };
    const std::vector<std::string> oursArgs = {program.string(), "--usage-report"};
    const std::vector<std::string> anchorArgs = {anchor.string(), "claude", "blocks", "--json",
                                                 "--offline"};
    std::vector<double> ours, theirs, oursStart, theirsStart;
    const auto check = [](const TProcessRun& ARun, std::string_view AMark, const char* AWho) {
        if (ARun.Exit != 0 || ARun.Out.find(AMark) == std::string::npos)
            throw std::runtime_error(std::string(AWho) + " failed or counted nothing (exit " +
                                     std::to_string(ARun.Exit) + ")");
    };
    // One unmeasured run each puts both programs and the tree in the page cache.
    check(RunProcess(oursArgs, env), "\"block\"", "tessarine --usage-report");
    check(RunProcess(anchorArgs, env), "\"totalTokens\"", "ccusage");
    for (int i = 0; i < AOpt.Runs; ++i) {
        // Alternated, and which side goes first alternates too.
        for (int side = 0; side < 2; ++side) {
            if ((side + i) % 2 == 0) {
                const TProcessRun r = RunProcess(oursArgs, env);
                check(r, "\"block\"", "tessarine --usage-report");
                ours.push_back(r.Seconds);
            } else {
                const TProcessRun r = RunProcess(anchorArgs, env);
                check(r, "\"totalTokens\"", "ccusage");
                theirs.push_back(r.Seconds);
            }
        }
        oursStart.push_back(RunProcess({program.string(), "--usage-report", "--help"}, env).Seconds);
        theirsStart.push_back(RunProcess({anchor.string(), "--version"}, env).Seconds);
    }
    // The daily history, where the program has it: the report scripts compare most directly.
    const std::vector<std::string> oursDaily = {program.string(), "--usage-report", "--daily", "--json"};
    const std::vector<std::string> anchorDaily = {anchor.string(), "claude", "daily", "--json", "--offline"};
    std::vector<double> oursD, theirsD;
    if (RunProcess(oursDaily, env).Out.find("\"daily\"") != std::string::npos) {
        check(RunProcess(anchorDaily, env), "\"daily\"", "ccusage daily");
        for (int i = 0; i < AOpt.Runs; ++i) {
            for (int side = 0; side < 2; ++side) {
                if ((side + i) % 2 == 0) {
                    const TProcessRun r = RunProcess(oursDaily, env);
                    check(r, "\"daily\"", "tessarine --usage-report --daily --json");
                    oursD.push_back(r.Seconds);
                } else {
                    const TProcessRun r = RunProcess(anchorDaily, env);
                    check(r, "\"daily\"", "ccusage daily");
                    theirsD.push_back(r.Seconds);
                }
            }
        }
    }
    for (std::size_t i = 0; i < ATree.Old.size(); ++i)
        fs::last_write_time(ATree.Old[i], ATree.OldTimes[i]);

    char what[160];
    std::snprintf(what, sizeof what,
                  "first refresh as a whole process, every file read (%d files, %.1f MB)",
                  ATree.Files, ATree.Bytes / 1048576.0);
    PrintComparison(what, "s", 1, ours, theirs,
                    "native ccusage (pinned) `claude blocks --json --offline`", true, ">= 3 x");
    if (!oursD.empty())
        PrintComparison("daily history as a whole process, every file read", "s", 1, oursD, theirsD,
                        "native ccusage (pinned) `claude daily --json --offline`", true, ">= 3 x");
    else
        std::printf("  (this program has no --usage-report --daily: no daily comparison)\n");
    const TSpread s1 = SpreadOf(oursStart), s2 = SpreadOf(theirsStart);
    std::printf("  start-up alone (included above): tessarine --usage-report --help %.1f ms "
                "(range %.1f-%.1f), ccusage --version %.1f ms (range %.1f-%.1f)\n",
                s1.Median * 1000, s1.Low * 1000, s1.High * 1000, s2.Median * 1000,
                s2.Low * 1000, s2.High * 1000);
    // What the report itself costs, start-up apart:
    const double oursWork = SpreadOf(ours).Median - s1.Median;
    const double theirWork = SpreadOf(theirs).Median - s2.Median;
    if (oursWork > 0 && theirWork > 0)
        std::printf("  without either start-up: ours %.2f s, ccusage %.2f s -> %.2f x faster\n",
                    oursWork, theirWork, theirWork / oursWork);
}

// The refresh that finds nothing new against the floor walk, in alternated runs of a few
// refreshes each.
void CompareUnchanged(TUsageTracker& ATracker, const TTreeInfo& ATree, const TOptions& AOpt) {
    constexpr int kPerRun = 10;
    const int runs = std::max(AOpt.Runs, 7);
    std::vector<double> ours, floor;
    int files = 0;
    for (int i = 0; i < runs; ++i) {
        for (int side = 0; side < 2; ++side) {
            const auto t0 = Clock::now();
            if ((side + i) % 2 == 0) {
                for (int k = 0; k < kPerRun; ++k) {
                    ATracker.Refresh();
                    ATracker.Snapshot();
                }
                ours.push_back(Seconds(Clock::now() - t0) / kPerRun);
            } else {
                for (int k = 0; k < kPerRun; ++k)
                    files = FloorWalk(ATree.Projects);
                floor.push_back(Seconds(Clock::now() - t0) / kPerRun);
            }
        }
    }
    if (ATracker.LastRefreshStats().FilesOpened != 0 || ATracker.LastRefreshStats().BytesRead != 0)
        throw std::runtime_error("the unchanged refresh opened files");
    char what[160];
    std::snprintf(what, sizeof what, "refresh with nothing changed (%d files, %d listed, 0 opened)",
                  files, ATracker.LastRefreshStats().FilesListed);
    PrintComparison(what, "ms", 1000, ours, floor,
                    "floor walk (openat + fdopendir/readdir per folder, fstatat per file)", false,
                    "<= 1.0 x");
    std::printf("  per file: ours %.2f us, floor %.2f us\n", SpreadOf(ours).Median * 1e6 / files,
                SpreadOf(floor).Median * 1e6 / files);
}

} // namespace

int main(int argc, char** argv) {
    TOptions opt;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--mb") && i + 1 < argc)
            opt.Mb = std::atoll(argv[++i]);
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            opt.Runs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--keep"))
            opt.Keep = true;
        else if (!std::strcmp(argv[i], "--no-ccusage"))
            opt.Anchor = false;
        else if (!std::strcmp(argv[i], "--program") && i + 1 < argc)
            opt.Program = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_usage [--mb N] [--runs N] [--keep] [--no-ccusage] [--program PATH]\n");
            return 2;
        }
    }
    if (opt.Mb < 1 || opt.Mb > 2000 || opt.Runs < 3) {
        std::fprintf(stderr, "--mb must be between 1 and 2000, --runs at least 3\n");
        return 2;
    }

    try {
        TTree tree;
        tree.Keep = opt.Keep;
        const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(TUsageClock::now());
        const auto genStart = Clock::now();
        TWriter w;
        const TTreeInfo info = GenerateTree(tree.Root(), opt.Mb << 20, now, w);
        std::printf("tree: %d files in 60 project folders, %.1f MB (%d files, %.1f MB older than "
                    "6 h), generated in %.1f s\n",
                    info.Files, info.Bytes / 1048576.0, info.OldFiles, info.OldBytes / 1048576.0,
                    Seconds(Clock::now() - genStart));

        CompareWholeProcesses(info, tree.Root(), opt);

        // --- in the process: the status bar's first refresh (recent files only) -------------
        TUsageTrackerOptions o;
        o.ProjectsFolders = [&] { return std::vector<fs::path>{info.Projects}; };
        TUsageTracker tracker(o);
        auto t0 = Clock::now();
        tracker.Refresh();
        const double firstSecs = Seconds(Clock::now() - t0);
        const TUsageRefreshStats first = tracker.LastRefreshStats();
        t0 = Clock::now();
        const TBlockStats block = tracker.Snapshot()->BlockStats(now);
        std::printf("first refresh in the process (no anchor): %.3f s, %.1f MB read from %d of %d "
                    "files, %lld lines, %lld entries -> %.0f MB/s; snapshot %.2f ms (block %s, "
                    "%lld tokens, %d prompts)\n",
                    firstSecs, first.BytesRead / 1048576.0, first.FilesOpened, first.FilesListed,
                    static_cast<long long>(first.LinesParsed),
                    static_cast<long long>(first.EntriesAdded),
                    first.BytesRead / 1048576.0 / firstSecs, Seconds(Clock::now() - t0) * 1000,
                    block.Active ? "active" : "inactive", static_cast<long long>(block.Tokens),
                    block.Messages);

        CompareUnchanged(tracker, info, opt);

        // --- one file grew by one line ---------------------------------------------------------
        constexpr int kRounds = 20;
        double grewSecs = 0, grewSnapSecs = 0;
        int grewOpened = 0;
        std::int64_t grewBytes = 0;
        for (int i = 0; i < kRounds; ++i) {
            {
                std::ofstream f(info.LastRecent, std::ios::binary | std::ios::app);
                std::string line = w.Reply(std::chrono::milliseconds{0}, info.LastCwd, 1);
                w.FillTimes(line, std::chrono::time_point_cast<std::chrono::milliseconds>(
                                      TUsageClock::now()));
                f << line;
            }
            t0 = Clock::now();
            tracker.Refresh();
            const auto t1 = Clock::now();
            tracker.Snapshot();
            grewSecs += Seconds(t1 - t0);
            grewSnapSecs += Seconds(Clock::now() - t1);
            grewOpened += tracker.LastRefreshStats().FilesOpened;
            grewBytes += tracker.LastRefreshStats().BytesRead;
        }
        std::printf("refresh after one file grew by one line (no anchor): %.2f ms + %.2f ms for "
                    "the new snapshot, %.1f files opened, %lld bytes read\n",
                    grewSecs * 1000 / kRounds, grewSnapSecs * 1000 / kRounds,
                    grewOpened / double(kRounds), static_cast<long long>(grewBytes / kRounds));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_usage: %s\n", e.what());
        return 1;
    }
    return 0;
}
