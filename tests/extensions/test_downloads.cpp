// The download helper against a local server, and the archive extraction's refusals.
#include "u_download.h"
#include "u_fixtureservers.h"
#include "u_testenv.h"
#include "u_zipextract.h"

#include <condition_variable>
#include <gtest/gtest.h>

using namespace tsr;
using namespace tsr::test;
namespace fs = std::filesystem;

TEST(DownloadHelper, ResultsFollowCurl) {
    TFixtureServer server;
    std::string agent;
    server.Http().Get("/ok", [&](const httplib::Request& req, httplib::Response& res) {
        agent = req.get_header_value("User-Agent");
        res.set_content("payload", "text/plain");
    });
    server.Http().Get(
        "/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
    server.Http().Get("/error", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("error page", "text/plain");
    });
    TTempDir dir;
    const fs::path out = dir / "out.bin";

    ASSERT_EQ(CurlDownload(server.Url() + "/ok", out, 30), 0);
    EXPECT_EQ(ReadAll(out), "payload");
    EXPECT_EQ(agent, "tessarine/1.0");
    ASSERT_EQ(CurlDownload(server.Url() + "/moved", out, 30), 0);
    EXPECT_EQ(ReadAll(out), "payload");

    struct TCase {
        std::string Url;
        int Code;
    } cases[] = {
        {server.Url() + "/missing", 22}, // 404: an HTTP error, no error page saved
        {server.Url() + "/error", 22},
        {"http://127.0.0.1:1/x", 7}, // nobody listens
        {"https://no-such-host.invalid/x", 6},
        {"file:///etc/passwd", 1}, // only the web
        {"ftp://127.0.0.1/x", 1},
        {"http://example.com/x", 1}, // plain http only from this machine
    };
    for (const TCase& c : cases) {
        WriteAll(out, "old");
        const int rc = CurlDownload(c.Url, out, 30);
        EXPECT_EQ(rc, c.Code) << c.Url;
        EXPECT_FALSE(fs::exists(out)) << c.Url << ": a failed download leaves no file";
        EXPECT_EQ(DownloadFailedText(rc),
                  "Download failed (curl code " + std::to_string(c.Code) + ").");
    }
    // A folder that cannot take the file: curl's write error.
    EXPECT_EQ(CurlDownload(server.Url() + "/ok", dir / "no/such/folder/f", 30), 23);
}

TEST(DownloadHelper, HttpsAnywhereHttpOnlyLocally) {
    struct TCase {
        const char* Url;
        TUrlUse Use;
    } cases[] = {
        {"https://skills.example.com/a", TUrlUse::Https},
        {"HTTPS://skills.example.com", TUrlUse::Https},
        {"http://127.0.0.1:8080/a", TUrlUse::LocalHttp},
        {"http://localhost/a", TUrlUse::LocalHttp},
        {"http://[::1]:9/a", TUrlUse::LocalHttp},
        {"http://skills.example.com/a", TUrlUse::Refused},
        {"http://127.0.0.1.example.com/a", TUrlUse::Refused},
        {"file:///etc/passwd", TUrlUse::Refused},
        {"", TUrlUse::Refused},
        {"no scheme at all", TUrlUse::Refused},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ClassifyDownloadUrl(c.Url), c.Use) << c.Url;
}

TEST(DownloadHelper, RedirectsToOtherSchemesAreNotFollowed) {
    TFixtureServer server;
    server.Http().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("file:///etc/hostname");
    });
    TTempDir dir;
    EXPECT_NE(CurlDownload(server.Url() + "/to-file", dir / "f", 30), 0);
    EXPECT_FALSE(fs::exists(dir / "f"));
}

TEST(DownloadHelper, OuterWaitLimitAbandonsAHungTransfer) {
    TFixtureServer server;
    std::mutex lock;
    std::condition_variable cv;
    bool release = false;
    server.Http().Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock<std::mutex> g(lock);
        cv.wait(g, [&] { return release; });
        res.set_content("late", "text/plain");
    });
    TTempDir dir;
    EXPECT_EQ(CurlDownloadWithWait(server.Url() + "/hang", dir / "f", 30, 300), -2);
    EXPECT_FALSE(fs::exists(dir / "f"));
    {
        std::lock_guard<std::mutex> g(lock);
        release = true;
    }
    cv.notify_all();
}

TEST(DownloadHelper, CacheFolderLivesInTheAppDataFolder) {
    const fs::path dir = SkillsCacheDir();
    EXPECT_EQ(dir.filename(), "skills-cache");
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(dir.parent_path().filename(), "tessarine");
}

TEST(DownloadZipExtraction, UnpacksFoldersAndFiles) {
    TTempDir dir;
    MakeZip(dir / "a.zip",
            {{"top/", ""}, {"top/SKILL.md", "# skill"}, {"top/sub/x.txt", "x"}, {"./y.txt", "y"}});
    ExtractZip(dir / "a.zip", dir / "out");
    EXPECT_EQ(ReadAll(dir / "out/top/SKILL.md"), "# skill");
    EXPECT_EQ(ReadAll(dir / "out/top/sub/x.txt"), "x");
    EXPECT_EQ(ReadAll(dir / "out/y.txt"), "y");
}

TEST(DownloadZipExtraction, HostileArchivesAreRefusedAndWriteNothing) {
    struct TCase {
        const char* What;
        std::vector<TZipItem> Items;
        const char* Reason;
    } cases[] = {
        {"parent step", {{"ok/a.txt", "a"}, {"../evil.txt", "evil"}}, "path leaves the folder"},
        {"inner parent step", {{"ok/../../evil.txt", "evil"}}, "path leaves the folder"},
        {"backslash parent step", {{"ok\\..\\..\\evil.txt", "evil"}}, "path leaves the folder"},
        {"absolute path", {{"ok/a.txt", "a"}, {"/tmp/tsr-evil-abs.txt", "evil"}}, "absolute path"},
        {"drive path", {{"C:/evil.txt", "evil"}}, "absolute path"},
        {"symbolic link",
         {{"ok/link", "/etc", true}, {"ok/link/evil.txt", "evil"}},
         "symbolic link"},
    };
    for (const TCase& c : cases) {
        TTempDir dir;
        const fs::path work = dir / "work";
        fs::create_directories(work);
        MakeZip(dir / "evil.zip", c.Items);
        try {
            ExtractZip(dir / "evil.zip", work);
            ADD_FAILURE() << c.What << " was unpacked";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.Reason), std::string::npos)
                << c.What << ": " << e.what();
        }
        EXPECT_TRUE(fs::is_empty(work)) << c.What;
        EXPECT_FALSE(fs::exists(dir / "evil.txt")) << c.What;
        EXPECT_FALSE(fs::exists("/tmp/tsr-evil-abs.txt"));
    }
}

TEST(DownloadZipExtraction, SizeCapAndBrokenArchives) {
    TTempDir dir;
    MakeZip(dir / "big.zip",
            {{"a/one.bin", std::string(600, 'x')}, {"a/two.bin", std::string(600, 'y')}});
    try {
        ExtractZip(dir / "big.zip", dir / "out", 1000);
        ADD_FAILURE() << "the cap did not hold";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("more than"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir / "out/a/two.bin"));
    ExtractZip(dir / "big.zip", dir / "out2", 1200); // exactly at the cap is fine

    WriteAll(dir / "not.zip", "this is no archive");
    EXPECT_THROW(ExtractZip(dir / "not.zip", dir / "out3"), std::runtime_error);
}
