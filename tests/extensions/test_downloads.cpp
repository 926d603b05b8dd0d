// The download helper against a local server, and the archive extraction's refusals.
#include "u_download.h"
#include "u_fixtureservers.h"
#include "u_slowservers.h"
#include "u_testenv.h"
#include "u_zipextract.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <thread>

using namespace tsr;
using namespace tsr::test;
namespace fs = std::filesystem;

// CurlDownload returns curl's result code, 0 on success. A redirect is followed, and the handler
// records the User-Agent it receives.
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

    // The one text for every address the scheme and host rule refuses; such refusals come back as
    // code 1.
    const std::string refused =
        "Download refused: only https addresses may be fetched, plain http only from this machine.";
    struct TCase {
        std::string Url;
        int Code;
        std::string Text; // empty: "Download failed (curl code <Code>)."
    } cases[] = {
        {server.Url() + "/missing", 22, ""}, // 404: an HTTP error, no error page saved
        {server.Url() + "/error", 22, ""},
        {"http://127.0.0.1:1/x", 7, ""}, // nobody listens
        {"https://no-such-host.invalid/x", 6, ""},
        {"file:///etc/passwd", 1, refused}, // only the web
        {"ftp://127.0.0.1/x", 1, refused},
        {"http://example.com/x", 1, refused}, // plain http only from this machine
    };
    for (const TCase& c : cases) {
        // Writing "old" first shows that a failure also removes a file that was already there, not
        // only that it creates none.
        WriteAll(out, "old");
        const int rc = CurlDownload(c.Url, out, 30);
        EXPECT_EQ(rc, c.Code) << c.Url;
        EXPECT_FALSE(fs::exists(out)) << c.Url << ": a failed download leaves no file";
        EXPECT_EQ(DownloadFailedText(rc), c.Text.empty() ? "Download failed (curl code " +
                                                               std::to_string(c.Code) + ")."
                                                         : c.Text)
            << c.Url;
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

// Any nonzero code passes here; what counts is that nothing is written.
TEST(DownloadHelper, RedirectsToOtherSchemesAreNotFollowed) {
    TFixtureServer server;
    server.Http().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("file:///etc/hostname");
    });
    TTempDir dir;
    EXPECT_NE(CurlDownload(server.Url() + "/to-file", dir / "f", 30), 0);
    EXPECT_FALSE(fs::exists(dir / "f"));
}

TEST(DownloadHelper, RedirectsAreCheckedLikeTheFirstAddress) {
    TFixtureServer server;
    int secretHits = 0;
    server.Http().Get("/secret", [&](const httplib::Request&, httplib::Response& res) {
        ++secretHits;
        res.set_content("reached", "text/plain");
    });
    server.Http().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("payload", "text/plain");
    });
    // /go/<target> redirects to whatever follows it, so one route can send curl anywhere, another
    // /go/ hop included.
    server.Http().Get(R"(/go/(.*))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_redirect(req.matches[1].str());
    });
    // The same server reached as a host that is not this machine's name for itself: plain http
    // to it would leave the rule even though the bytes happen to stay on this machine.
    const std::string mapped = "http://[::ffff:127.0.0.1]:" + std::to_string(server.Port());
    struct TCase {
        std::string Target;
        int Code;
    } cases[] = {
        {"http://example.com/x", 1},
        {mapped + "/secret", 1},
        {"ftp://127.0.0.1/x", 1},
        {"/go/" + mapped + "/secret", 1}, // a second hop is checked as well
        {"http://localhost:" + std::to_string(server.Port()) + "/ok", 0},
        {"/go/" + server.Url() + "/ok", 0},
    };
    TTempDir dir;
    for (const TCase& c : cases) {
        // Each download starts at the allowed local URL, so any refusal comes from the redirect
        // check.
        const int rc = CurlDownload(server.Url() + "/go/" + c.Target, dir / "f", 30);
        EXPECT_EQ(rc, c.Code) << c.Target;
        if (c.Code == 0) {
            EXPECT_EQ(ReadAll(dir / "f"), "payload") << c.Target;
        } else {
            EXPECT_FALSE(fs::exists(dir / "f")) << c.Target;
            EXPECT_EQ(DownloadFailedText(rc), "Download refused: only https addresses may be "
                                              "fetched, plain http only from this machine.");
        }
    }
    // Zero hits shows that refused redirects stop before the request is made, not after the fetch.
    EXPECT_EQ(secretHits, 0) << "a refused redirect was followed";
}

TEST(DownloadHelper, DownloadsStopAtTheirSizeLimit) {
    TFixtureServer server;
    server.Http().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
        ServeZeros(res, 0);
    });
    // More than the page limit, then the end: without a limit this arrives whole.
    server.Http().Get("/20mb", [](const httplib::Request&, httplib::Response& res) {
        // 20 << 20 is 20 MB, above the 16 MB that the three-argument overload applies. ServeZeros
        // with 0 never ends.
        ServeZeros(res, 20ull << 20);
    });
    server.Http().Get("/declared", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(3000, 'd'), "application/octet-stream");
    });
    server.Http().Get("/fits", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(1000, 'f'), "application/octet-stream");
    });
    TTempDir dir;
    const fs::path out = dir / "out.bin";

    // What the catalog and the registry pages get: the page limit, far below the archives'.
    EXPECT_EQ(CurlDownload(server.Url() + "/20mb", out, 60), 63);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(DownloadFailedText(63),
              "Download stopped: larger than 16 MB (the limit); nothing was kept.");

    struct TCase {
        const char* Path;
        uint64_t MaxBytes;
        int Code;
    } cases[] = {
        {"/endless", 1 << 20, 63},
        {"/declared", 1000, 63}, // refused on the declared length
        {"/fits", 1000, 0},      // exactly at the limit is fine
    };
    for (const TCase& c : cases) {
        TDownloadLimits limits;
        limits.MaxTimeSec = 60;
        limits.MaxBytes = c.MaxBytes;
        EXPECT_EQ(CurlDownload(server.Url() + c.Path, out, limits), c.Code) << c.Path;
        EXPECT_EQ(fs::exists(out), c.Code == 0) << c.Path;
    }
    // The second argument names the limit that applied; 1 << 20 is worded as "1 MB".
    EXPECT_EQ(DownloadFailedText(63, 1 << 20),
              "Download stopped: larger than 1 MB (the limit); nothing was kept.");
}

TEST(DownloadHelper, CancelStopsATransferAndDeletesWhatArrived) {
    TFixtureServer server;
    TStallGate gate;
    server.Http().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        gate.Serve(res);
    });
    TTempDir dir;
    std::atomic<bool> cancel{false};
    TDownloadLimits limits;
    limits.MaxTimeSec = 90;
    limits.Cancel = &cancel;
    int rc = 0;
    std::thread worker([&] { rc = CurlDownload(server.Url() + "/stall", dir / "part", limits); });
    // Waiting until the server has begun serving makes the cancel hit a transfer that is already
    // running.
    ASSERT_TRUE(gate.WaitStarted());
    cancel = true;
    worker.join(); // ends at the next check, not after the 90 s
    // Cancelling has its own result code, separate from curl's codes.
    EXPECT_EQ(rc, kDownloadCancelled);
    EXPECT_FALSE(fs::exists(dir / "part"));
    EXPECT_EQ(DownloadFailedText(rc), "Download cancelled.");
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
    // -2 means the outer wait gave up while the handler was still blocked, and no file is left
    // behind.
    EXPECT_EQ(CurlDownloadWithWait(server.Url() + "/hang", dir / "f", 30, 300), -2);
    EXPECT_FALSE(fs::exists(dir / "f"));
    {
        std::lock_guard<std::mutex> g(lock);
        // Released after the check so the handler thread can return and the server can shut down.
        release = true;
    }
    cv.notify_all();
}

// Runs with whatever environment the test has, and the folder must already exist when it is
// returned.
TEST(DownloadHelper, CacheFolderLivesInTheAppDataFolder) {
    const fs::path dir = SkillsCacheDir();
    EXPECT_EQ(dir.filename(), "skills-cache");
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(dir.parent_path().filename(), "tessarine");
}

// "./y.txt" shows a leading dot step is dropped, so the file lands at the output root. "top/" with
// no content is a folder entry.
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
    // The refusal must come before anything is written: harmless first entries such as "ok/a.txt"
    // still leave the work folder empty.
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
        // The absolute path must not have been written outside the work folder either.
        EXPECT_FALSE(fs::exists("/tmp/tsr-evil-abs.txt"));
    }
}

// Two entries of 600 bytes: the second takes the total to 1200, over a cap of 1000. At a cap of
// 1200, the exact total passes.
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
    // A file with no archive structure throws runtime_error.
    EXPECT_THROW(ExtractZip(dir / "not.zip", dir / "out3"), std::runtime_error);
}
