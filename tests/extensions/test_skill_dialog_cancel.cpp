// The skills dialog while a download hangs or runs away, under Xvfb against local servers:
// Cancel, Escape and closing the window stop it and leave nothing behind, and a download past
// its limit is reported in the status line.
#include "u_download.h"
#include "u_fixtureservers.h"
#include "u_guitestenv.h"
#include "u_skillform.h"
#include "u_slowservers.h"
#include "u_testenv.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace tsr;
using namespace tsr::test;
namespace fs = std::filesystem;

namespace {

// Archive route for any slug; the captured group matches a single path segment.
const char* kArchivePattern = R"(/api/v1/repos/skills-core/([^/]+)/archive/main\.zip)";
// Two entries, which OpenLoaded expects as two rows; web-dev comes first.
const char* kTwoSkills =
    R"([{"title":"Web Developer","slug":"web-dev"},{"title":"PDF Reports","slug":"pdf-reports"}])";

// Looks a child up by object name. A missing child fails the test but null is still returned to
// the caller.
template <typename T> T* Child(const QWidget& AForm, const char* AName) {
    T* w = AForm.findChild<T*>(QString::fromUtf8(AName));
    EXPECT_NE(w, nullptr) << AName;
    return w;
}
// The status in full: the line itself, or under the mouse when the line had to cut it short.
std::string Status(const QWidget& AForm) {
    const QLabel* l = Child<QLabel>(AForm, "FLblStatus");
    return (l->toolTip().isEmpty() ? l->text() : l->toolTip()).toStdString();
}
// False when the button is missing, hidden or disabled.
bool Shown(const QWidget& AForm, const char* AButton) {
    const auto* b = Child<QPushButton>(AForm, AButton);
    return b && b->isVisible() && b->isEnabled();
}

// Counts only temporary-folder entries whose names begin with tsr-skill-; rfind at position 0
// tests the prefix.
std::vector<fs::path> WorkFolders() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        if (e.path().filename().string().rfind("tsr-skill-", 0) == 0)
            out.push_back(e.path());
    return out;
}

class TSkillDialogCancel : public ::testing::Test {
protected:
    // Project folder, fixture server URL and cache folder, in that order.
    TSkillDialogParams Params() const {
        return {QString::fromStdString(Project.Path().string()), Server.Url(), Cache.Path(),
                nullptr};
    }
    // Opens the dialog with the catalog loaded and the first skill selected.
    void OpenLoaded(TSkillForm& AForm) {
        AForm.show();
        AForm.LoadCatalog(false);
        // A failed ASSERT here returns only from this helper, so the calling test goes on with its
        // own checks.
        ASSERT_TRUE(WaitUntil([&] { return !AForm.Busy(); }));
        ASSERT_EQ(Child<QListWidget>(AForm, "FLst")->count(), 2);
        // Row 0 is web-dev, the slug that the status messages name.
        Child<QListWidget>(AForm, "FLst")->setCurrentRow(0);
    }

    TTempDir Project;
    TTempDir Cache;
    TFixtureServer Server;
    TStallGate Gate; // after the server: goes first and lets the stalled responses end
};

} // namespace

TEST_F(TSkillDialogCancel, CancelStopsAStalledInstall) {
    // The catalog is served at once, so only the archive request stalls.
    Server.Http().Get(kCatalogPath, [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kTwoSkills, "application/json");
    });
    Server.Http().Get(kArchivePattern,
                      [&](const httplib::Request&, httplib::Response& res) { Gate.Serve(res); });
    TSkillForm form(nullptr, Params());
    OpenLoaded(form);
    auto* cancel = Child<QPushButton>(form, "FBtnCancel");
    ASSERT_NE(cancel, nullptr);
    EXPECT_FALSE(cancel->isVisible()) << "nothing to cancel yet";

    QTest::mouseClick(Child<QPushButton>(form, "FBtnInstall"), Qt::LeftButton);
    // Waits until the gate holds the archive request: the install is mid-download and its work
    // folder exists.
    ASSERT_TRUE(Gate.WaitStarted());
    ASSERT_EQ(WorkFolders().size(), 1u);
    EXPECT_TRUE(Shown(form, "FBtnCancel"));
    // During the install Cancel replaces Refresh, and Install is disabled.
    EXPECT_FALSE(Child<QPushButton>(form, "FBtnRefresh")->isVisible());
    EXPECT_FALSE(Child<QPushButton>(form, "FBtnInstall")->isEnabled());

    QTest::mouseClick(cancel, Qt::LeftButton);
    // The status changes at once on the click; the outcome comes only after the download stops,
    // hence the wait.
    EXPECT_EQ(Status(form), "Cancelling ...");
    ASSERT_TRUE(WaitUntil([&] { return !form.Busy(); }));
    EXPECT_EQ(Status(form), "Cancelled: web-dev was not installed.");
    EXPECT_TRUE(WorkFolders().empty()) << "the partial archive and its folder are deleted";
    EXPECT_FALSE(fs::exists(Project / ".claude/skills/web-dev"));
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(Shown(form, "FBtnRefresh"));
    EXPECT_TRUE(Shown(form, "FBtnInstall"));
    EXPECT_FALSE(cancel->isVisible());
}

TEST_F(TSkillDialogCancel, ClosingTheDialogCancels) {
    // A second gate for the catalog, so the first block stalls the archive and the second stalls
    // the catalog.
    TStallGate catalogGate;
    Server.Http().Get(kCatalogPath, [&](const httplib::Request&, httplib::Response& res) {
        catalogGate.Serve(res);
    });
    Server.Http().Get(kArchivePattern,
                      [&](const httplib::Request&, httplib::Response& res) { Gate.Serve(res); });
    {
        // Escape while an install hangs.
        WriteAll(Cache / "marketplace.json", kTwoSkills); // a fresh cache: no download
        // With the fresh cache, catalogGate sees no request in this block.
        TSkillForm form(nullptr, Params());
        OpenLoaded(form);
        QTest::mouseClick(Child<QPushButton>(form, "FBtnInstall"), Qt::LeftButton);
        ASSERT_TRUE(Gate.WaitStarted());
        // Escape hides the dialog at once, but removing the work folder may finish later, hence
        // the wait.
        QTest::keyClick(&form, Qt::Key_Escape);
        EXPECT_FALSE(form.isVisible());
        EXPECT_TRUE(WaitUntil([] { return WorkFolders().empty(); }));
        EXPECT_FALSE(fs::exists(Project / ".claude/skills/web-dev"));
    }
    {
        // The window closed while the catalog hangs.
        fs::remove(Cache / "marketplace.json");
        // With the cache removed, LoadCatalog has to download and stalls at catalogGate.
        TSkillForm form(nullptr, Params());
        form.show();
        form.LoadCatalog(false);
        ASSERT_TRUE(catalogGate.WaitStarted());
        form.close();
        EXPECT_FALSE(form.isVisible());
        // Waits for the partly written catalog to disappear from the cache folder after the close.
        EXPECT_TRUE(WaitUntil([&] { return fs::is_empty(Cache.Path()); }))
            << "the partial catalog is deleted";
    }
}

TEST_F(TSkillDialogCancel, ARunawayCatalogIsStoppedAndSaidSo) {
    Server.Http().Get(kCatalogPath, [](const httplib::Request&, httplib::Response& res) {
        // 20u << 20 is 20 MiB of zeros, over the 16 MB catalog limit named in the status.
        ServeZeros(res, 20u << 20);
    });
    TSkillForm form(nullptr, Params());
    form.show();
    form.LoadCatalog(false);
    ASSERT_TRUE(WaitUntil([&] { return !form.Busy(); }));
    EXPECT_EQ(Status(form), "Catalog unavailable: Download stopped: larger than 16 MB (the "
                            "limit); nothing was kept.");
    EXPECT_TRUE(fs::is_empty(Cache.Path()));
}
