// Deployment of the web assets into the app data folder: every file of the table, written
// once per run, rewritten by the next run, and retried after a failure.
#include "u_testenv.h"
#include "u_webassets.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using tsr::test::ReadAll;
using tsr::test::TScopedEnv;
using tsr::test::TTempDir;
using tsr::test::WriteAll;

namespace {

std::string Resource(const char* AName) {
    QFile f(QString::fromStdString(tsr::WebAssetResourcePath(AName)));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// Another run of the program: a fresh process deploying into the same app data root.
int DeployInNewProcess(const fs::path& ARoot) {
    const std::string cmd =
        std::string("'") + TSR_DEPLOY_TOOL + "' '" + ARoot.string() + "' >/dev/null";
    return std::system(cmd.c_str());
}

} // namespace

TEST(WebAssets, TableNamesEveryPageAndLibraryOnce) {
    std::set<std::string> files;
    for (const tsr::TWebAsset& a : tsr::WebAssets())
        EXPECT_TRUE(files.insert(a.FileName).second) << a.FileName;
    for (const char* f :
         {"term.html", "term-blink.js", "term-media.js", "xterm.min.js", "xterm.min.css",
          "addon-fit.min.js", "idle.html",
          "lottie.min.js", "chats-anim.js", "plus-anim.js", "folder-anim.js", "clip-anim.js",
          "qr.html", "qrcode.min.js", "genkiwait.html", "genki-anim.js", "usage.html", "usage.js",
          "uPlot.iife.min.js", "uPlot.min.css"})
        EXPECT_EQ(files.count(f), 1u) << f;
    EXPECT_STREQ(tsr::WebAssets().front().FileName, "term.html");
}

// The whole life of the once-per-process deployment, in the order a run sees it.
TEST(WebAssets, DeploysOncePerRunRetriesAfterFailureAndNextRunRewrites) {
    TTempDir root;
    TScopedEnv appdata("APPDATA", root.Path().c_str());
    const fs::path folder = root / "tessarine" / "term";

    // A plain file where the asset folder belongs: the deployment raises and is not done.
    fs::create_directories(folder.parent_path());
    WriteAll(folder, "in the way");
    EXPECT_ANY_THROW(tsr::DeployWebAssets());
    EXPECT_TRUE(tsr::TermPagePath().empty());
    EXPECT_THROW(tsr::IdlePagePath(), std::exception);

    // Once the way is clear, the next caller deploys.
    fs::remove(folder);
    ASSERT_NO_THROW(tsr::DeployWebAssets());
    ASSERT_EQ(tsr::TermPagePath(), folder / "term.html");
    for (const tsr::TWebAsset& a : tsr::WebAssets()) {
        const std::string want = Resource(a.ResourceName);
        ASSERT_FALSE(want.empty()) << a.ResourceName;
        ASSERT_TRUE(fs::exists(folder / a.FileName)) << a.FileName;
        EXPECT_TRUE(ReadAll(folder / a.FileName) == want)
            << a.FileName << " differs from " << a.ResourceName;
    }
    EXPECT_NE(ReadAll(folder / "term.html").find("<title>Claude Terminal</title>"),
              std::string::npos);
    EXPECT_NE(ReadAll(folder / "genki-anim.js").find("window.GENKI_ANIM"), std::string::npos);
    EXPECT_EQ(tsr::IdlePagePath(), folder / "idle.html");
    EXPECT_EQ(tsr::GenkiWaitPagePath(), folder / "genkiwait.html");

    // Within the run an edited copy stays (deployment happens once per process) ...
    WriteAll(folder / "term.html", "edited");
    WriteAll(folder / "qrcode.min.js", "");
    tsr::DeployWebAssets();
    (void)tsr::IdlePagePath();
    EXPECT_EQ(ReadAll(folder / "term.html"), "edited");

    // ... and the next run of the program puts the original back.
    ASSERT_EQ(DeployInNewProcess(root.Path()), 0);
    EXPECT_TRUE(ReadAll(folder / "term.html") == Resource("TERM_HTML"));
    EXPECT_TRUE(ReadAll(folder / "qrcode.min.js") == Resource("QR_JS"));
}

TEST(WebAssets, ANewProcessReportsAnUnwritableFolder) {
    TTempDir root;
    fs::create_directories(root / "tessarine");
    WriteAll(root / "tessarine" / "term", "in the way");
    EXPECT_NE(DeployInNewProcess(root.Path()), 0);
}

TEST(WebAssets, PageAddress) {
    struct Case {
        const char* Path;
        const char* Address;
    };
    const Case cases[] = {
        {"/home/u/.config/tessarine/term/term.html",
         "file:///home/u/.config/tessarine/term/term.html"},
        {"C:\\Users\\u\\AppData\\Roaming\\tessarine\\term\\idle.html",
         "file:///C:/Users/u/AppData/Roaming/tessarine/term/idle.html"},
        {"/tmp/a b/it's/term.html", "file:///tmp/a b/it's/term.html"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tsr::PageAddress(c.Path), c.Address) << c.Path;
}

TEST(WebAssets, IconFontIsCarried) {
    QFile f(":/fonts/codicon.ttf");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_GT(f.size(), 10000);
}
