// The skills catalog and installer against a local catalog server with real archives.
#include "u_download.h"
#include "u_fixtureservers.h"
#include "u_skills.h"
#include "u_slowservers.h"
#include "u_testenv.h"
#include "u_workfolder.h"
#include "u_zipextract.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tsr;
using namespace tsr::test;
namespace fs = std::filesystem;

namespace {

// Two entries: the first carries extra fields, the second only title and slug, and both load.
const char* kCatalog =
    R"([{"name":"webdev","title":"Web Developer","slug":"web-dev","collar":"white","version":"1.0"},
                          {"title":"PDF Reports","slug":"pdf-reports"}])";

// Sets the file's time back AHours plus one minute, so the age lies strictly past the whole hour.
void Age(const fs::path& AFile, int AHours) {
    fs::last_write_time(AFile, fs::file_time_type::clock::now() - std::chrono::hours(AHours) -
                                   std::chrono::minutes(1));
}

// The install work folders in the temporary folder, each with the files in it.
std::vector<fs::path> WorkFolders() {
    // Returns folder paths only, matched by the tsr-skill- prefix at the start of the name.
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        if (e.path().filename().string().rfind("tsr-skill-", 0) == 0)
            out.push_back(e.path());
    return out;
}

// Archive route per slug; the captured segment is the slug asked for.
const char* kArchivePattern = R"(/api/v1/repos/skills-core/([^/]+)/archive/main\.zip)";

class TSkillsNet : public ::testing::Test {
protected:
    // Catalog server URL paired with the cache folder that each load reads and writes.
    TSkillsSource Source() const { return {Server.Url(), Cache.Path()}; }
    fs::path CacheFile() const { return Cache / "marketplace.json"; }
    // Where nobody listens: every download fails with curl's code 7.
    TSkillsSource Unreachable() const { return {"http://127.0.0.1:1", Cache.Path()}; }

    TCatalogServer Server;
    TTempDir Cache;
    TTempDir Project;
};

} // namespace

TEST_F(TSkillsNet, SkillCatalogDownloadsAndCaches) {
    Server.SetCatalog(kCatalog);
    std::vector<TSkillEntry> e;
    std::string err;
    ASSERT_TRUE(LoadCatalogFile(Source(), e, err)) << err;
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].Title, "Web Developer");
    // The download identifies itself with exactly this user agent.
    EXPECT_EQ(Server.LastUserAgent(), "tessarine/1.0");
    // Saved byte for byte as served, whitespace included.
    EXPECT_EQ(ReadAll(CacheFile()), kCatalog);
    // No marketplace.json.tmp stays beside the saved catalog.
    EXPECT_FALSE(fs::exists(Cache / "marketplace.json.tmp"));
    EXPECT_EQ(Server.CatalogRequests(), 1);
}

TEST_F(TSkillsNet, SkillCatalogCacheAge) {
    Server.SetCatalog(R"([{"slug":"fresh"}])");
    struct TCase {
        int Hours;
        bool Downloads;
    } cases[] = {{0, false}, {23, false}, {24, true}, {24 * 7, true}};
    for (const TCase& c : cases) {
        // Rewritten for each case because a download replaces the cached contents with the fresh
        // ones.
        WriteAll(CacheFile(), R"([{"slug":"cached"}])");
        Age(CacheFile(), c.Hours);
        const int before = Server.CatalogRequests();
        std::vector<TSkillEntry> e;
        std::string err;
        ASSERT_TRUE(LoadCatalogFile(Source(), e, err)) << err;
        EXPECT_EQ(Server.CatalogRequests() - before, c.Downloads ? 1 : 0) << c.Hours << " h";
        EXPECT_EQ(e.at(0).Slug, c.Downloads ? "fresh" : "cached") << c.Hours << " h";
    }
}

TEST_F(TSkillsNet, SkillCatalogFailures) {
    // Each case gives the server's reply, whether the server is reachable and whether a week-old
    // cache exists. It also gives the expected result and error.
    struct TCase {
        const char* What;
        std::string Body;
        int Status;
        bool Reachable;
        bool StaleCache;
        bool Ok;
        std::string Error;
    } cases[] = {
        {"unreachable, no cache", "", 200, false, false, false, "Download failed (curl code 7)."},
        {"unreachable, week-old cache", "", 200, false, true, true, ""},
        {"404, no cache", "", 404, true, false, false, "Download failed (curl code 22)."},
        {"not JSON", "<html>hello</html>", 200, true, false, false, "Catalog empty or invalid."},
        {"no slugs", R"([{"title":"a"},{"title":"b"}])", 200, true, false, false,
         "Catalog empty or invalid."},
        {"an object", R"({"slug":"a"})", 200, true, false, false,
         "The catalog is a JSON object, not an array."},
        {"not JSON, stale cache", "nope", 200, true, true, true, ""},
    };
    for (const TCase& c : cases) {
        // Each case starts without a cache, so only the StaleCache cases have one.
        fs::remove(CacheFile());
        if (c.StaleCache) {
            WriteAll(CacheFile(), R"([{"slug":"old-one"}])");
            Age(CacheFile(), 24 * 7);
        }
        // Body and status are set per case; the unreachable cases never reach them.
        Server.SetCatalog(c.Body, c.Status);
        std::vector<TSkillEntry> e;
        std::string err;
        // A week-old cache is too old to answer alone but still backs up a failed or invalid
        // download, so those cases succeed with err empty.
        EXPECT_EQ(LoadCatalogFile(c.Reachable ? Source() : Unreachable(), e, err), c.Ok) << c.What;
        EXPECT_EQ(err, c.Error) << c.What;
        if (c.Ok) {
            EXPECT_EQ(e.at(0).Slug, "old-one") << c.What;
        }
        if (c.StaleCache) {
            EXPECT_EQ(ReadAll(CacheFile()), R"([{"slug":"old-one"}])")
                << c.What << ": the cache is kept";
        }
        // Whatever the outcome, no .tmp file stays behind.
        EXPECT_FALSE(fs::exists(Cache / "marketplace.json.tmp")) << c.What;
    }
}

TEST_F(TSkillsNet, ARefreshFetchesAndOnlyAWholeCatalogReplacesTheSavedOne) {
    // Written once and the cases run in order, so both failing cases still find cached and only
    // the last case replaces it.
    WriteAll(CacheFile(), R"([{"slug":"cached"}])");
    struct TCase {
        const char* What;
        std::string Body;
        int Status;
        std::string Slug;
        std::string Note;
    } cases[] = {
        {"the server fails", "", 500, "cached",
         "saved list, catalog unavailable: Download failed (curl code 22)."},
        {"a broken catalog", "[{\"slug\":", 200, "cached",
         "saved list, catalog unavailable: Catalog empty or invalid."},
        {"a whole catalog", R"([{"slug":"fresh"}])", 200, "fresh", ""},
    };
    for (const TCase& c : cases) {
        Server.SetCatalog(c.Body, c.Status);
        const int before = Server.CatalogRequests();
        std::vector<TSkillEntry> e;
        std::string err, note;
        // The fifth argument forces a download though the cache is fresh. Failures go to note
        // while the load still returns true.
        ASSERT_TRUE(LoadCatalogFile(Source(), e, err, nullptr, true, &note)) << c.What << err;
        EXPECT_EQ(Server.CatalogRequests() - before, 1) << c.What << ": the fresh cache is skipped";
        EXPECT_EQ(e.at(0).Slug, c.Slug) << c.What;
        EXPECT_EQ(note, c.Note) << c.What;
        // A failed or broken download leaves the file as it was; only a whole catalog overwrites
        // it.
        EXPECT_EQ(ReadAll(CacheFile()), "[{\"slug\":\"" + c.Slug + "\"}]") << c.What;
    }
}

TEST_F(TSkillsNet, SkillCatalogWithoutServer) {
    std::vector<TSkillEntry> e;
    std::string err;
    // An empty server URL fails before any download, with kNoCatalogServer as the error.
    EXPECT_FALSE(LoadCatalogFile({"", Cache.Path()}, e, err));
    EXPECT_EQ(err, kNoCatalogServer);
}

TEST_F(TSkillsNet, SkillInstallFindsTheFolderAndReinstallReplaces) {
    const std::string project = Project.Path().string();
    // Named like the slug.
    Server.SetArchive("web-dev",
                      MakeZipBytes({{"web-dev/SKILL.md", "v1"}, {"web-dev/ref/a.md", "a"}}));
    std::string err;
    // Installed under .claude/skills/<slug> in the project, keeping the folder's inner layout.
    ASSERT_TRUE(InstallSkill(Server.Url(), "web-dev", project, err)) << err;
    EXPECT_EQ(ReadAll(Project / ".claude/skills/web-dev/SKILL.md"), "v1");
    EXPECT_EQ(ReadAll(Project / ".claude/skills/web-dev/ref/a.md"), "a");

    // Reinstall: the old folder's files go, the new ones come.
    Server.SetArchive("web-dev", MakeZipBytes({{"web-dev/SKILL.md", "v2"}}));
    // A reinstall replaces the whole folder: ref from v1 does not survive.
    ASSERT_TRUE(InstallSkill(Server.Url(), "web-dev", project, err)) << err;
    EXPECT_EQ(ReadAll(Project / ".claude/skills/web-dev/SKILL.md"), "v2");
    EXPECT_FALSE(fs::exists(Project / ".claude/skills/web-dev/ref"));

    // A differently named folder with SKILL.md wins over one without; installed under the slug.
    Server.SetArchive("pdf-reports", MakeZipBytes({{"aaa-docs/readme.txt", "r"},
                                                   {"pdf-reports-main/SKILL.md", "pdf"}}));
    // aaa-docs comes first but has no SKILL.md, so pdf-reports-main is taken and installed under
    // the slug, not under its own name.
    ASSERT_TRUE(InstallSkill(Server.Url(), "pdf-reports", project, err)) << err;
    EXPECT_EQ(ReadAll(Project / ".claude/skills/pdf-reports/SKILL.md"), "pdf");
    // Without any SKILL.md the first folder is taken.
    Server.SetArchive("plain", MakeZipBytes({{"b/x.md", "b"}, {"a/y.md", "a"}}));
    // a is taken although b is the first entry in the archive, so the choice follows name order,
    // not entry order.
    ASSERT_TRUE(InstallSkill(Server.Url(), "plain", project, err)) << err;
    EXPECT_EQ(ReadAll(Project / ".claude/skills/plain/y.md"), "a");
    // A reinstall also replaces a folder that carries the slug in another letter case.
    fs::rename(Project / ".claude/skills/plain", Project / ".claude/skills/PLAIN");
    ASSERT_TRUE(InstallSkill(Server.Url(), "plain", project, err)) << err;
    // After reinstalling plain, PLAIN is gone and only the lower-case folder is listed.
    EXPECT_EQ(ListInstalledSkills(project),
              (std::vector<std::string>{"pdf-reports", "plain", "web-dev"}));

    // No work folder is left behind.
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        EXPECT_NE(e.path().filename().string().rfind("tsr-skill-", 0), 0u) << e.path();
}

TEST_F(TSkillsNet, SkillInstallFailures) {
    const std::string project = Project.Path().string();
    // A SKILL.md at the archive root leaves no folder to install.
    Server.SetArchive("flat", MakeZipBytes({{"SKILL.md", "no folder"}}));
    Server.SetArchive("broken", "not a zip");
    // A valid skill folder plus an entry that climbs out of the extraction folder.
    Server.SetArchive("evil", MakeZipBytes({{"evil/SKILL.md", "x"}, {"../evil-outside.txt", "x"}}));
    const std::string absolute = (Project.Path().parent_path() / "evil-absolute.txt").string();
    // An absolute entry path pointing beside the project folder.
    Server.SetArchive("absolute", MakeZipBytes({{"absolute/SKILL.md", "x"}, {absolute, "x"}}));
    // The third field makes linked/out a symbolic link to the project's parent, and the next entry
    // tries to write through it.
    Server.SetArchive("linked",
                      MakeZipBytes({{"linked/SKILL.md", "x"},
                                    {"linked/out", Project.Path().parent_path().string(), true},
                                    {"linked/out/evil-linked.txt", "x"}}));
    struct TCase {
        std::string Slug;
        std::string Project;
        std::string Error;
    } cases[] = {
        {"", project, "No skill selected."},
        {"web-dev", "", "No valid project folder for the session."},
        {"web-dev", project + "/missing", "No valid project folder for the session."},
        {"../../etc", project, "Invalid skill name."},
        {"nothing-here", project, "Download failed (curl code 22)."},
        {"flat", project, "Skill folder not found in the archive."},
        {"broken", project, "Extraction failed: Cannot open the archive: Not a zip archive"},
        {"evil", project,
         "Extraction failed: Refused entry: path leaves the folder \"../evil-outside.txt\""},
        {"absolute", project,
         "Extraction failed: Refused entry: absolute path \"" + absolute + "\""},
        {"linked", project, "Extraction failed: Refused entry: symbolic link \"linked/out\""},
    };
    for (const TCase& c : cases) {
        std::string err;
        // For the first four cases the server has no web-dev or ../../etc archive, yet none
        // reports curl code 22. Slug and project are therefore checked before any download;
        // nothing-here reaches the server and gets code 22.
        EXPECT_FALSE(InstallSkill(Server.Url(), c.Slug, c.Project, err)) << c.Slug;
        EXPECT_EQ(err, c.Error) << c.Slug;
    }
    // No case installs anything, not even the archives that hold a valid skill folder.
    EXPECT_TRUE(ListInstalledSkills(project).empty());
    // Where the climbing entry would land if extracted from a work folder in the temporary folder.
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "evil-outside.txt"));
    EXPECT_FALSE(fs::exists(absolute));
    EXPECT_FALSE(fs::exists(Project.Path().parent_path() / "evil-linked.txt"));
    // Every failed install removes its work folder.
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        EXPECT_NE(e.path().filename().string().rfind("tsr-skill-", 0), 0u) << e.path() << " stayed";
    std::string err;
    // Nobody listens on port 1, so the download fails with code 7.
    EXPECT_FALSE(InstallSkill("http://127.0.0.1:1", "web-dev", project, err));
    EXPECT_EQ(err, "Download failed (curl code 7).");
}

TEST_F(TSkillsNet, DownloadsStopAtTheirLimits) {
    // A plain fixture server, since both routes here stream zeros instead of serving stored
    // content.
    TFixtureServer server;
    // An archive of zeros past the extraction limit, and a "catalog" past the page limit: both
    // end, so without limits they arrive whole and fail only later, for other reasons.
    server.Http().Get(kArchivePattern, [](const httplib::Request&, httplib::Response& res) {
        // 8 MiB beyond kZipExtractCap, so the archive is over the limit named in the message.
        ServeZeros(res, kZipExtractCap + (8u << 20));
    });
    server.Http().Get(kCatalogPath, [](const httplib::Request&, httplib::Response& res) {
        ServeZeros(res, 20u << 20);
    });
    const std::string project = Project.Path().string();
    std::string err;
    EXPECT_FALSE(InstallSkill(server.Url(), "huge", project, err));
    // The download itself is stopped, before any extraction.
    EXPECT_EQ(err, "Download stopped: larger than 200 MB (the limit); nothing was kept.");
    EXPECT_TRUE(ListInstalledSkills(project).empty());
    EXPECT_TRUE(WorkFolders().empty());

    std::vector<TSkillEntry> e;
    EXPECT_FALSE(LoadCatalogFile({server.Url(), Cache.Path()}, e, err));
    EXPECT_EQ(err, "Download stopped: larger than 16 MB (the limit); nothing was kept.");
    // The cache folder stays empty: neither the partial catalog nor a .tmp file remains.
    EXPECT_TRUE(fs::is_empty(Cache.Path()));
}

TEST_F(TSkillsNet, CancelledInstallLeavesNothing) {
    TFixtureServer server;
    TStallGate gate;
    server.Http().Get(kArchivePattern,
                      [&](const httplib::Request&, httplib::Response& res) { gate.Serve(res); });
    const std::string project = Project.Path().string();
    // Shared with the worker; setting it true while the gate holds the request makes the download
    // give up.
    std::atomic<bool> cancel{false};
    std::string err;
    bool ok = true;
    // ok and err are written by the worker and read only after join.
    std::thread worker([&] { ok = InstallSkill(server.Url(), "web-dev", project, err, &cancel); });
    ASSERT_TRUE(gate.WaitStarted());
    // The work folder exists while the archive stalls, so its later removal can be seen.
    ASSERT_EQ(WorkFolders().size(), 1u);
    cancel = true;
    worker.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "Download cancelled.");
    EXPECT_TRUE(WorkFolders().empty());
    // Not even .claude is created, so a cancelled install leaves the project as it was.
    EXPECT_FALSE(fs::exists(Project / ".claude"));
}

// An install killed half-way (its process gone, its partial archive in the work folder) is
// cleaned up at the next start; one that another running instance is busy with is not.
TEST_F(TSkillsNet, StartRemovesWorkFoldersOfEndedRunsOnly) {
    TFixtureServer server;
    TStallGate gate;
    server.Http().Get(kArchivePattern,
                      [&](const httplib::Request&, httplib::Response& res) { gate.Serve(res); });
    const std::string project = Project.Path().string();
    // libcurl loaded and set up before the fork, so the child does no more than download.
    CurlDownload("ftp://127.0.0.1/x", Project / "none", 1);

    // The child runs one install and leaves through _exit, which skips exit handlers and gtest's
    // teardown in the child; its exit status is never read.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string err;
        ::_exit(InstallSkill(server.Url(), "killed", project, err) ? 0 : 1);
    }
    ASSERT_TRUE(gate.WaitStarted(1));
    // The child's work folder, seen from this process.
    std::vector<fs::path> killed = WorkFolders();
    ASSERT_EQ(killed.size(), 1u);
    // Killed once the first part is on disk: the other process offers no event to wait for.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::error_code ec;
    // Polls every 5 ms for up to 15 s until killed.zip exists and holds data; an error from
    // file_size means the file is not there yet.
    while ((fs::file_size(killed[0] / "killed.zip", ec) == 0 || ec) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // SIGKILL leaves the child no chance to clean up, so its folder and partial archive stay.
    ASSERT_EQ(WorkFolders(), killed);
    ASSERT_GT(fs::file_size(killed[0] / "killed.zip"), 0u) << "the partial archive stays";

    // A second instance installing right now.
    std::atomic<bool> cancel{false};
    std::string err;
    // Runs in this process, so a living instance holds its lock during the sweep.
    std::thread live([&] { InstallSkill(server.Url(), "live", project, err, &cancel); });
    ASSERT_TRUE(gate.WaitStarted(2));
    fs::path liveFolder;
    // The live folder is whichever one is not the killed child's.
    for (const fs::path& p : WorkFolders())
        if (p != killed[0])
            liveFolder = p;
    ASSERT_FALSE(liveFolder.empty());

    // Older than the moment between making a folder and locking it, all of them.
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    // Both lock files get the same old time, so age alone cannot tell them apart; the live folder
    // must be kept because its lock is held.
    for (const fs::path& p : {killed[0], liveFolder})
        fs::last_write_time(p / kWorkLockName, old);
    const fs::path temp = fs::temp_directory_path();
    // Left by a version that locked nothing: gone when old, kept while it may be starting.
    fs::create_directories(temp / "tsr-skill-OLDRUN");
    WriteAll(temp / "tsr-skill-OLDRUN/x.zip", "partial");
    // OLDRUN has no lock file and an old time, so it counts as ended.
    fs::last_write_time(temp / "tsr-skill-OLDRUN", old);
    // JUSTMADE is new and unlocked, like a folder made a moment ago and not yet locked.
    fs::create_directories(temp / "tsr-skill-JUSTMADE");
    // Not ours to judge: other names, and a link that merely carries our prefix.
    fs::create_directories(temp / "tsr-other");
    TTempDir target;
    WriteAll(target / "keep.txt", "keep");
    // A symbolic link carrying the prefix, pointing at a folder that must survive.
    fs::create_directory_symlink(target.Path(), temp / "tsr-skill-LINK");

    // Two removals: the killed child's folder and OLDRUN.
    EXPECT_EQ(RemoveStaleSkillWorkFolders(), 2);
    EXPECT_FALSE(fs::exists(killed[0]));
    EXPECT_FALSE(fs::exists(temp / "tsr-skill-OLDRUN"));
    EXPECT_TRUE(fs::exists(liveFolder / kWorkLockName));
    EXPECT_TRUE(fs::exists(temp / "tsr-skill-JUSTMADE"));
    EXPECT_TRUE(fs::exists(temp / "tsr-other"));
    // The link was not followed: its target's file is still there.
    EXPECT_EQ(ReadAll(target / "keep.txt"), "keep");

    // Releases the live install, which removes its own folder once cancelled.
    cancel = true;
    live.join();
    EXPECT_EQ(err, "Download cancelled.");
    EXPECT_FALSE(fs::exists(liveFolder));
    // fs::remove on a symbolic link deletes the link, not its target.
    fs::remove(temp / "tsr-skill-LINK");
    fs::remove_all(temp / "tsr-skill-JUSTMADE");
    fs::remove_all(temp / "tsr-other");
}
