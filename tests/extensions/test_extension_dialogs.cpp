// The skills and MCP dialogs under Xvfb against the local catalog server and registry: what a
// user clicks, what the status line says, what lands in the project. The MCP entries written
// are then read back by the real Claude Code.
#include "u_extlook.h"
#include "u_fixtureservers.h"
#include "u_guitestenv.h"
#include "u_mcpform.h"
#include "u_skillform.h"
#include "u_testenv.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace tsr;
using namespace tsr::test;
namespace fs = std::filesystem;

namespace {

// Looks a child widget up by its object name; EXPECT_NE reports a missing name together with that
// name, and the pointer is returned either way.
template <typename T> T* Child(const QWidget& AForm, const char* AName) {
    T* w = AForm.findChild<T*>(QString::fromUtf8(AName));
    EXPECT_NE(w, nullptr) << AName;
    return w;
}

// The status in full: the line itself, or under the mouse when the line had to cut it short.
QString Status(const QWidget& AForm) {
    // The tooltip is filled only when the label had to shorten its text, so an empty tooltip means
    // the visible text is already the whole status.
    const QLabel* l = Child<QLabel>(AForm, "FLblStatus");
    return l->toolTip().isEmpty() ? l->text() : l->toolTip();
}
QString Installed(const QWidget& AForm) {
    return Child<QLabel>(AForm, "FLblInstalled")->text();
}
// Collects the row texts of FLst in display order, so the comparisons also see the installed mark
// and the "  (installed)" suffix.
QStringList Items(const QWidget& AForm) {
    QStringList out;
    const auto* list = Child<QListWidget>(AForm, "FLst");
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}
// Clicks through QTest::mouseClick, so the button's own click handling runs the form's action as
// it would for a user.
void Click(const QWidget& AForm, const char* AButton) {
    QTest::mouseClick(Child<QPushButton>(AForm, AButton), Qt::LeftButton);
}
// Sets the current row directly; Install, Add and Remove act on this row, including after the
// filter has shortened the list.
void Select(const QWidget& AForm, int ARow) {
    Child<QListWidget>(AForm, "FLst")->setCurrentRow(ARow);
}

// The prefix the listings put before an installed entry; it is always compared together with the "
// (installed)" suffix.
const QString kCheck = QString::fromUtf8("\xE2\x9C\x94 ");

class TExtensionDialogsTest : public ::testing::Test {
protected:
    // Clears the dialog runner so that a lambda set by one test, which captures that test's
    // locals, is not used after those locals are gone.
    void TearDown() override { TExtensionDialogs::SetRunner(nullptr); }
    QString ProjectDir() const { return QString::fromStdString(Project.Path().string()); }

    TTempDir Project;
    // Holds marketplace.json and mcp-servers.json, the lists saved from the last successful fetch
    // that the forms fall back on.
    TTempDir Cache;
};

} // namespace

TEST_F(TExtensionDialogsTest, SkillDialogInstallsListsAndRemoves) {
    TCatalogServer server;
    // Two entries, but only web-dev gets an archive below, so installing "PDF Reports" later fails
    // on the download.
    server.SetCatalog(
        R"([{"title":"Web Developer","slug":"web-dev"},{"title":"PDF Reports","slug":"pdf-reports"}])");
    // The archive's files sit under a top folder web-dev-main/; the install puts SKILL.md straight
    // under .claude/skills/web-dev, so that top folder is dropped.
    server.SetArchive("web-dev", MakeZipBytes({{"web-dev-main/SKILL.md", "# web"}}));
    // The option block is project folder, catalog server URL, cache folder and a send callback,
    // which is null here.
    TSkillForm form(nullptr, {ProjectDir(), server.Url(), Cache.Path(), nullptr});
    form.show();
    EXPECT_EQ(form.windowTitle(), "Skills for this session");
    EXPECT_EQ(form.size(), QSize(560, 620));
    // The load is asynchronous: right after the call the form is still busy and shows the loading
    // text.
    form.LoadCatalog(false);
    // Busy until the queued result has run: no buttons but Cancel (closing cancels too).
    EXPECT_TRUE(form.Busy());
    EXPECT_EQ(Status(form), "Loading catalog ...");
    EXPECT_FALSE(Child<QPushButton>(form, "FBtnInstall")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(form, "FBtnSend")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(form, "FBtnCancel")->isEnabled());
    // ASSERT, so the checks below never run against a form that is still loading.
    ASSERT_TRUE(WaitUntil([&] { return !form.Busy(); }));
    EXPECT_TRUE(Child<QPushButton>(form, "FBtnInstall")->isEnabled());
    EXPECT_EQ(Items(form), (QStringList{"Web Developer", "PDF Reports"}));
    // The count is of the listed rows, here both catalog entries.
    EXPECT_EQ(Status(form), "2 entries");
    EXPECT_EQ(Installed(form),
              "Installed: none (active after the next start/resume of the session)");

    // Remove on an entry that is not installed only sets a status; nothing on disk changes.
    Select(form, 1);
    Click(form, "FBtnRemove");
    EXPECT_EQ(Status(form), "This skill is not installed.");

    Select(form, 0);
    Click(form, "FBtnInstall");
    // The status is set when the click is handled, before the download has finished.
    EXPECT_EQ(Status(form), "Installing web-dev ...");
    ASSERT_TRUE(WaitUntil([&] { return !form.Busy(); }));
    EXPECT_EQ(Status(form),
              "Installed: web-dev - active after the next start/resume of the session.");
    EXPECT_EQ(ReadAll(Project / ".claude/skills/web-dev/SKILL.md"), "# web");
    // The list is rebuilt after the install: the installed entry gets the mark prefix and the
    // suffix.
    EXPECT_EQ(Items(form), (QStringList{kCheck + "Web Developer  (installed)", "PDF Reports"}));
    EXPECT_EQ(Installed(form), "Installed (1): web-dev");

    Select(form, 1);
    // curl code 22 is curl's error for an HTTP status of 400 or more, which the server returns for
    // a slug without an archive.
    Click(form, "FBtnInstall"); // no archive for it on the server
    ASSERT_TRUE(WaitUntil([&] { return !form.Busy(); }));
    EXPECT_EQ(Status(form), "Error: Download failed (curl code 22).");

    // The filter ignores case, so WEB matches "Web Developer"; the status counts only the one row
    // left.
    QTest::keyClicks(Child<QLineEdit>(form, "FEdtFilter"), "WEB");
    EXPECT_EQ(Items(form), (QStringList{kCheck + "Web Developer  (installed)"}));
    EXPECT_EQ(Status(form), "1 entries");
    // Removing is synchronous: the folder is gone and the mark cleared without waiting for the
    // form.
    Click(form, "FBtnRemove");
    EXPECT_EQ(Status(form), "Removed: web-dev");
    EXPECT_FALSE(fs::exists(Project / ".claude/skills/web-dev"));
    EXPECT_EQ(Items(form), (QStringList{"Web Developer"}));
    EXPECT_EQ(Installed(form),
              "Installed: none (active after the next start/resume of the session)");

    // The catalog server goes away: Refresh keeps the saved list and says why it is old.
    server.SetCatalog("", 503);
    // An empty body with status 503 makes the catalog fetch fail with curl code 22.
    Click(form, "FBtnRefresh");
    ASSERT_TRUE(WaitUntil([&] { return !form.Busy(); }));
    // Still "1 entries" because the WEB filter is applied to the saved list as well.
    EXPECT_EQ(Status(form),
              "1 entries - saved list, catalog unavailable: Download failed (curl code 22).");
    EXPECT_EQ(Items(form), (QStringList{"Web Developer"}));
    // marketplace.json in the cache is the saved list the status refers to.
    EXPECT_TRUE(fs::exists(Cache / "marketplace.json"));
    // Even with the saved list gone, what is on screen stays.
    fs::remove(Cache / "marketplace.json");
    // With the saved file gone the status loses the "saved list" part, but the rows on screen
    // stay.
    Click(form, "FBtnRefresh");
    ASSERT_TRUE(WaitUntil([&] { return !form.Busy(); }));
    EXPECT_EQ(Status(form), "1 entries - catalog unavailable: Download failed (curl code 22).");
    EXPECT_EQ(Items(form), (QStringList{"Web Developer"}));
    // Back again: Refresh fetches although a saved list would still be fresh.
    server.SetCatalog(R"([{"title":"Web Developer 2","slug":"web-dev"}])");
    // Refresh fetches even though the saved list was written moments ago.
    Click(form, "FBtnRefresh");
    ASSERT_TRUE(WaitUntil([&] { return !form.Busy(); }));
    EXPECT_EQ(Items(form), (QStringList{"Web Developer 2"}));
    // A second Refresh after the recovery shows the plain count, so no failure note is carried
    // over.
    Click(form, "FBtnRefresh");
    ASSERT_TRUE(WaitUntil([&] { return !form.Busy(); }));
    EXPECT_EQ(Status(form), "1 entries");
    // Not busy here, so close() hides the form; compare the busy MCP form, which stays visible.
    form.close();
    EXPECT_FALSE(form.isVisible());
}

TEST_F(TExtensionDialogsTest, SkillDialogSendsTheRequestToClaude) {
    std::vector<QString> sent;
    // An empty server URL makes LoadCatalog refuse at once without going busy; the callback
    // records each prompt that is sent.
    TSkillForm form(nullptr,
                    {ProjectDir(), "", Cache.Path(), [&](const QString& p) { sent.push_back(p); }});
    form.show();
    form.LoadCatalog(false);
    EXPECT_FALSE(form.Busy());
    EXPECT_EQ(
        Status(form),
        QString::fromUtf8(
            "No catalog server set - add SkillsServer=https://\xE2\x80\xA6 to settings.ini."));
    // Send with an empty memo is refused before the callback is called, so sent stays empty.
    Click(form, "FBtnSend");
    EXPECT_EQ(Status(form), "Please enter a requirement first.");
    // Leading and trailing spaces are trimmed before the prompt is built; the inner quotes and
    // line break are escaped by SkillPrompt.
    Child<QPlainTextEdit>(form, "FMemo")->setPlainText("  Write \"PDF\" reports\nevery week  ");
    Click(form, "FBtnSend");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].toStdString(),
              SkillPrompt("Write \"PDF\" reports\nevery week", Project.Path().string()));
    // Checks the escaped form literally: backslash-quote around PDF and backslash-n in place of
    // the line break.
    EXPECT_TRUE(sent[0].contains("\\\"PDF\\\" reports\\nevery week"));
    // A successful send accepts the dialog.
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(Status(form), "Sent to Claude.");

    // A form with no callback, never shown, still handles the click.
    TSkillForm none(nullptr, {ProjectDir(), "", Cache.Path(), nullptr});
    Child<QPlainTextEdit>(none, "FMemo")->setPlainText("x");
    Click(none, "FBtnSend");
    // Without a callback the send is refused with this text instead of being dropped.
    EXPECT_EQ(Status(none), "No active terminal.");
}

namespace {

// Runs the MCP dialog's credential prompts: checks the fields, types the answers, clicks.
struct TCredentialAnswers {
    // One inner vector per prompt, in the order the prompts were shown.
    std::vector<std::vector<bool>> Masks; // per prompt: which fields were masked
    std::vector<std::vector<QString>> Shown; // per prompt: what each field showed once typed
    std::vector<QString> Captions;
    // Text typed into the fields by index; fields beyond its size get nothing typed.
    std::vector<std::string> Type;
    // Chooses the button clicked: FBtnOk when true, FBtnCancel when false.
    bool Ok = true;

    // Set as the runner through SetRunner; each call records one prompt and returns the dialog's
    // result after the click, so the form sees the answer as if a user had given it.
    int operator()(QDialog& ADialog) {
        ADialog.show();
        Captions.push_back(ADialog.windowTitle());
        std::vector<bool> masks;
        std::vector<QString> shown;
        // Fields are found by the names FEdit0, FEdit1, ... up to the first missing one, so a gap
        // in the numbering hides every field after it.
        for (size_t i = 0;; ++i) {
            auto* edit = ADialog.findChild<QLineEdit*>(QStringLiteral("FEdit%1").arg(i));
            if (!edit)
                break;
            // Password echo mode is what marks a field as secret.
            masks.push_back(edit->echoMode() == QLineEdit::Password);
            if (i < Type.size())
                QTest::keyClicks(edit, QString::fromStdString(Type[i]));
            // displayText is what is on screen, so a masked field yields mask characters, not the
            // typed text.
            shown.push_back(edit->displayText());
        }
        Masks.push_back(masks);
        Shown.push_back(shown);
        QTest::mouseClick(ADialog.findChild<QPushButton*>(Ok ? "FBtnOk" : "FBtnCancel"),
                          Qt::LeftButton);
        return ADialog.result();
    }
};

// Runs the executable at TSR_CLAUDE_CODE with "mcp get <key>" in the project folder and returns
// its standard output; the exit code and the time limit are checked without stopping the test.
std::string RunClaudeMcpGet(const fs::path& AProject, const std::string& AKey) {
    EXPECT_TRUE(fs::exists(TSR_CLAUDE_CODE))
        << "Claude Code is missing: run scripts/setup.sh (npm ci in tests/claudecode)";
    TTempDir home; // a throw-away profile: nothing of the user's configuration takes part
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // HOME points at the temporary folder and CLAUDE_CONFIG_DIR and ANTHROPIC_API_KEY are removed,
    // so settings from the caller's environment do not reach the run.
    env.insert("HOME", QString::fromStdString(home.Path().string()));
    env.remove("CLAUDE_CONFIG_DIR");
    env.remove("ANTHROPIC_API_KEY");
    p.setProcessEnvironment(env);
    // The working directory decides which .mcp.json is read, which the output then reports as
    // project scope.
    p.setWorkingDirectory(QString::fromStdString(AProject.string()));
    p.start(QStringLiteral(TSR_CLAUDE_CODE), {"mcp", "get", QString::fromStdString(AKey)});
    // waitForFinished takes milliseconds: 90000 is 90 seconds.
    EXPECT_TRUE(p.waitForFinished(90000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput().toStdString();
}

} // namespace

TEST_F(TExtensionDialogsTest, McpDialogAddsWithCredentialsAndClaudeCodeReadsIt) {
    // Five registry entries served two per page, so the full list takes several pages; only four
    // of them end up as rows.
    TRegistryServer registry({RegistryRemoteWithSecretHeader(), RegistryNpmPackage(),
                              RegistryOldVersion(), RegistryPypiPackage(), RegistryNugetPackage()},
                             2);
    TCredentialAnswers answers;
    // Every credential prompt the form shows goes through answers instead of waiting for a user.
    TExtensionDialogs::SetRunner([&](QDialog& d) { return answers(d); });
    // A pre-existing entry "mine" and an unrelated top-level key "other"; both must survive every
    // add and remove below.
    test::WriteAll(Project / ".mcp.json",
                   R"({"mcpServers":{"mine":{"command":"my-server"}},"other":true})");

    TMcpForm form(nullptr, {ProjectDir(), registry.Url(), Cache.Path()});
    form.show();
    EXPECT_EQ(form.windowTitle(), "MCP servers for this session");
    form.LoadServers(false);
    EXPECT_TRUE(form.Busy());
    // close() while loading does not hide the form; it stays visible until the load ends.
    form.close();
    EXPECT_TRUE(form.isVisible());
    ASSERT_TRUE(WaitUntil([&] { return !form.Busy(); }));
    ASSERT_EQ(Items(form),
              (QStringList{"Weather remote   (io.github.example/weather-remote)",
                           "Filesystem   (io.modelcontextprotocol/filesystem)",
                           "Weather MCP   (io.github.example/weather-mcp)",
                           "Sample for .NET   (io.github.joelverhagen/Knapcode.SampleMcpServer)"}));
    EXPECT_EQ(Status(form), "4 entries");
    // The installed label is read from the project file, where only "mine" exists yet.
    EXPECT_EQ(Installed(form), "Installed (1): mine");

    // The remote server's secret header: one masked field, cancelled first, then answered.
    answers.Ok = false;
    // First attempt is cancelled: the prompt is recorded but nothing is written.
    Select(form, 0);
    Click(form, "FBtnAdd");
    EXPECT_EQ(Status(form), "4 entries") << "Cancel changes nothing";
    EXPECT_EQ(ListProjectServers(Project.Path().string()), std::vector<std::string>{"mine"});
    answers.Ok = true;
    answers.Type = {"k-123"};
    Click(form, "FBtnAdd");
    // Two prompts recorded, the cancelled one and this one, so index 1 is the prompt that was
    // answered.
    ASSERT_EQ(answers.Masks.size(), 2u);
    EXPECT_EQ(answers.Masks[1], std::vector<bool>{true});
    EXPECT_EQ(answers.Shown[1], std::vector<QString>{"*****"}); // "k-123", masked with "*"
    // The caption uses the server key weather-remote, the part of the registry name after its last
    // slash.
    EXPECT_EQ(answers.Captions[1], "Configure weather-remote");
    EXPECT_EQ(Status(form),
              "Added: weather-remote - active after the next start/resume of the session.");

    // The npm package asks nothing.
    Select(form, 1);
    Click(form, "FBtnAdd");
    // Masks still holds two prompts: the npm package got no prompt.
    EXPECT_EQ(answers.Masks.size(), 2u);
    EXPECT_EQ(Status(form),
              "Added: filesystem - active after the next start/resume of the session.");
    // Type is set before both adds; the pypi entry uses it for its secret variable, as the env
    // check further down shows.
    answers.Type = {"wk-9"};
    Select(form, 2);
    Click(form, "FBtnAdd");
    Select(form, 3);
    Click(form, "FBtnAdd");
    // The nuget package is refused with the text BuildServerConfig gives, and nothing is written
    // for it.
    EXPECT_EQ(Status(form), "Error: Package type \"nuget\" not supported yet (only npm / pypi).");
    // Remove on the refused, never installed nuget row only sets a status.
    Click(form, "FBtnRemove");
    EXPECT_EQ(Status(form), "This server is not installed.");

    EXPECT_EQ(Items(form)[0],
              kCheck + "Weather remote   (io.github.example/weather-remote)  (installed)");
    // The order follows the file: the pre-existing entry, then each added one appended.
    EXPECT_EQ(Installed(form), "Installed (4): mine, weather-remote, filesystem, weather-mcp");
    const std::string text = ReadAll(Project / ".mcp.json");
    // substr(3) skips the three-byte byte-order mark the writer puts at the start of the file.
    const TOrderedJson doc = TOrderedJson::parse(text.substr(3));
    EXPECT_EQ(doc["other"], true);
    // The entry combines the secret typed in the prompt with the registry's fixed header value.
    EXPECT_EQ(
        doc["mcpServers"]["weather-remote"].dump(),
        R"({"type":"http","url":"https://mcp.example.com/mcp","headers":{"X-API-Key":"k-123","X-Region":"eu"}})");

    // Claude Code reads what the dialog wrote.
    const std::string remote = RunClaudeMcpGet(Project.Path(), "weather-remote");
    // "Project config" confirms the CLI took the entry from the project's .mcp.json.
    EXPECT_NE(remote.find("Scope: Project config"), std::string::npos) << remote;
    EXPECT_NE(remote.find("Type: http"), std::string::npos) << remote;
    EXPECT_NE(remote.find("URL: https://mcp.example.com/mcp"), std::string::npos) << remote;
    EXPECT_NE(remote.find("X-API-Key: "), std::string::npos)
        << remote; // the value is shown redacted
    EXPECT_NE(remote.find("X-Region: "), std::string::npos) << remote;
    const std::string npm = RunClaudeMcpGet(Project.Path(), "filesystem");
    EXPECT_NE(npm.find("Type: stdio"), std::string::npos) << npm;
    EXPECT_NE(npm.find("Command: npx"), std::string::npos) << npm;
    // The registry version is joined to the package name with @, and the package arguments follow
    // it.
    EXPECT_NE(npm.find("Args: -y @modelcontextprotocol/server-filesystem@1.0.2 /project"),
              std::string::npos)
        << npm;
    EXPECT_NE(npm.find("LOG_LEVEL=info"), std::string::npos) << npm;
    const std::string pypi = RunClaudeMcpGet(Project.Path(), "weather-mcp");
    EXPECT_NE(pypi.find("Command: uvx"), std::string::npos) << pypi;
    EXPECT_NE(pypi.find("Args: weather-mcp-server@0.5.0 --port 8080"), std::string::npos) << pypi;
    EXPECT_NE(pypi.find("WEATHER_API_KEY="), std::string::npos) << pypi; // shown redacted
    // The CLI only shows the secret redacted, so its value is checked in the file instead.
    EXPECT_EQ(doc["mcpServers"]["weather-mcp"]["env"].dump(),
              R"({"WEATHER_API_KEY":"wk-9","WEATHER_UNITS":"celsius"})");
    EXPECT_NE(pypi.find("WEATHER_UNITS=celsius"), std::string::npos) << pypi;

    // Re-adding moves the entry to the end; removing takes only it.
    Select(form, 0);
    // weather-remote moves from second place to the end.
    Click(form, "FBtnAdd");
    EXPECT_EQ(ListProjectServers(Project.Path().string()),
              (std::vector<std::string>{"mine", "filesystem", "weather-mcp", "weather-remote"}));
    // Remove acts on row 0, which is still selected.
    Click(form, "FBtnRemove");
    EXPECT_EQ(Status(form), "Removed: weather-remote");
    EXPECT_EQ(ListProjectServers(Project.Path().string()),
              (std::vector<std::string>{"mine", "filesystem", "weather-mcp"}));
    // The row loses its mark and suffix once the entry is removed.
    EXPECT_EQ(Items(form)[0], "Weather remote   (io.github.example/weather-remote)");
}

TEST_F(TExtensionDialogsTest, McpDialogKeepsABrokenProjectFileAndSaysWhenTheRegistryIsGone) {
    // One entry, with a page size of 100, so a single page.
    TRegistryServer registry({RegistryNpmPackage()}, 100);
    // A truncated object: the add must refuse and leave these bytes exactly as they are.
    test::WriteAll(Project / ".mcp.json", "{ \"mcpServers\": ");
    TMcpForm form(nullptr, {ProjectDir(), registry.Url(), Cache.Path()});
    form.show();
    form.LoadServers(false);
    ASSERT_TRUE(WaitUntil([&] { return !form.Busy(); }));
    // The refusal comes from the project file check and is shown in the status.
    Click(form, "FBtnAdd");
    EXPECT_EQ(Status(form), "Error: .mcp.json invalid.");
    EXPECT_EQ(ReadAll(Project / ".mcp.json"), "{ \"mcpServers\": ");

    TTempDir otherCache;
    // Nothing listens on port 1 of the local host, so curl cannot connect (code 7); a separate
    // cache keeps the list saved by the form above out of the way.
    TMcpForm gone(nullptr, {ProjectDir(), "http://127.0.0.1:1", otherCache.Path()});
    gone.show();
    gone.LoadServers(false);
    ASSERT_TRUE(WaitUntil([&] { return !gone.Busy(); }));
    EXPECT_EQ(Status(gone), "Registry unavailable: Download failed (curl code 7).");
    // With no saved list and no fetch the list stays empty.
    EXPECT_TRUE(Items(gone).isEmpty());
}

TEST_F(TExtensionDialogsTest, McpDialogRefreshKeepsTheSavedListUntilAWholeOneComes) {
    // Three entries served one per page, so a whole list takes three pages.
    TRegistryServer registry({RegistryNumbered(0), RegistryNumbered(1), RegistryNumbered(2)}, 1);
    TMcpForm form(nullptr, {ProjectDir(), registry.Url(), Cache.Path()});
    form.show();
    form.LoadServers(false);
    ASSERT_TRUE(WaitUntil([&] { return !form.Busy(); }));
    ASSERT_EQ(Items(form).size(), 3);
    EXPECT_EQ(Status(form), "3 entries");

    // The registry fails: Refresh still lists the saved servers and says so.
    registry.FailPage(0);
    // Page index 0 fails, so no new list arrives and the saved one is shown with the reason.
    Click(form, "FBtnRefresh");
    ASSERT_TRUE(WaitUntil([&] { return !form.Busy(); }));
    EXPECT_EQ(Items(form).size(), 3);
    EXPECT_EQ(Status(form), "3 entries - saved list, registry unavailable: Download failed "
                            "(curl code 22).");

    // Only the third page fails: the first two are listed with a note, the saved list stays.
    const std::string saved = ReadAll(Cache / "mcp-servers.json");
    // Index 2 is the third page, reported as page 3; the two pages that did come are shown but not
    // saved.
    registry.FailPage(2);
    Click(form, "FBtnRefresh");
    ASSERT_TRUE(WaitUntil([&] { return !form.Busy(); }));
    EXPECT_EQ(Items(form), (QStringList{"io.example/server-0", "io.example/server-1"}));
    EXPECT_EQ(Status(form),
              "2 entries - incomplete: the registry failed on page 3 (Refresh to try again)");
    EXPECT_EQ(ReadAll(Cache / "mcp-servers.json"), saved);
    // The incomplete note stays through filtering; only the count changes.
    QTest::keyClicks(Child<QLineEdit>(form, "FEdtFilter"), "SERVER-1");
    EXPECT_EQ(Status(form),
              "1 entries - incomplete: the registry failed on page 3 (Refresh to try again)");
    // Clears the filter so the next checks count all rows.
    Child<QLineEdit>(form, "FEdtFilter")->clear();

    // Now nothing comes at all, and nothing of what is on screen is thrown away.
    registry.FailPage(0);
    fs::remove(Cache / "mcp-servers.json");
    // Neither a fetch nor a saved file: the two rows already on screen are kept.
    Click(form, "FBtnRefresh");
    ASSERT_TRUE(WaitUntil([&] { return !form.Busy(); }));
    EXPECT_EQ(Items(form).size(), 2);
    EXPECT_EQ(Status(form), "2 entries - registry unavailable: Download failed (curl code 22).");

    // -1 makes no page fail; a whole list of three comes back and the status is plain again.
    registry.FailPage(-1);
    Click(form, "FBtnRefresh");
    ASSERT_TRUE(WaitUntil([&] { return !form.Busy(); }));
    EXPECT_EQ(Items(form).size(), 3);
    EXPECT_EQ(Status(form), "3 entries");
}

TEST_F(TExtensionDialogsTest, McpDialogTakesAnEntryDifferingOnlyInCaseForTheServer) {
    TRegistryServer registry({RegistryNpmPackage()}, 100); // key "filesystem"
    // The key FileSystem differs from the registry key filesystem only in case.
    test::WriteAll(Project / ".mcp.json", R"({"mcpServers":{"FileSystem":{"command":"old"}}})");
    TMcpForm form(nullptr, {ProjectDir(), registry.Url(), Cache.Path()});
    form.show();
    form.LoadServers(false);
    ASSERT_TRUE(WaitUntil([&] { return !form.Busy(); }));
    // The entry counts as installed although the case of the key differs.
    EXPECT_EQ(Items(form), (QStringList{kCheck + "Filesystem   (io.modelcontextprotocol/filesystem)"
                                                 "  (installed)"}));
    Select(form, 0);
    // Adding overwrites the existing entry under the user's spelling FileSystem instead of adding
    // filesystem next to it.
    Click(form, "FBtnAdd");
    EXPECT_EQ(Status(form),
              "Added: FileSystem - active after the next start/resume of the session.");
    EXPECT_EQ(ListProjectServers(Project.Path().string()),
              std::vector<std::string>{"FileSystem"});
    Click(form, "FBtnRemove");
    EXPECT_EQ(Status(form), "Removed: FileSystem");
    // Remove finds the entry by the same case-insensitive match.
    EXPECT_TRUE(ListProjectServers(Project.Path().string()).empty());
    EXPECT_EQ(Installed(form),
              "Installed: none (active after the next start/resume of the session)");
}

TEST_F(TExtensionDialogsTest, ShowFunctionsRunThroughTheSeamAndAnchorsFollowTheSize) {
    TRegistryServer registry({RegistryNpmPackage()}, 100);
    QSize listAfter;
    QPoint refreshAfter;
    // Stands in for showing the dialog: waits for loading, resizes, lets the layout settle and
    // records geometry before closing.
    TExtensionDialogs::SetRunner([&](QDialog& d) {
        d.show();
        // ShowMcpDialog hands the runner a TMcpForm, so the cast holds.
        EXPECT_TRUE(WaitUntil([&] { return !static_cast<TMcpForm&>(d).Busy(); }));
        d.resize(680, 620);
        // Lets the resize reach the layouts before any size is read.
        QApplication::processEvents();
        listAfter = Child<QListWidget>(d, "FLst")->size();
        refreshAfter = Child<QPushButton>(d, "FBtnRefresh")->pos();
        d.close();
        return d.result();
    });
    ShowMcpDialog(nullptr, {ProjectDir(), registry.Url(), Cache.Path()});
    // At 680 wide the list is 656 wide, 24 less than the dialog, and the refresh button has moved
    // with the growing width.
    EXPECT_EQ(listAfter, QSize(656, 420));
    EXPECT_EQ(refreshAfter, QPoint(518, 496));
}

// Install messages and refusal reasons are sentences: at the dialog's first size every word of
// one shows on the status line, and a longer one shows cut short with all of it in the tooltip.
TEST_F(TExtensionDialogsTest, TheStatusLineShowsWholeSentences) {
    // A no-op callback; the empty server URL produces the refusal sentence without going busy.
    TSkillForm form(nullptr, {ProjectDir(), "", Cache.Path(), [](const QString&) {}});
    form.show();
    form.LoadCatalog(false);
    const auto* line = Child<QLabel>(form, "FLblStatus");
    const QString refusal =
        QString::fromUtf8("No catalog server set - add SkillsServer=https://\xE2\x80\xA6 to settings.ini.");
    ASSERT_EQ(Status(form), refusal);
    // Everything it says is on the screen: the text laid out in the label's own rectangle fits.
    const QRect need = line->fontMetrics().boundingRect(line->contentsRect(), Qt::TextWordWrap, line->text());
    EXPECT_LE(need.height(), line->contentsRect().height()) << "the status line is cut: " << line->text().toStdString();
    EXPECT_LE(need.width(), line->contentsRect().width()) << line->text().toStdString();
    EXPECT_EQ(line->text(), refusal) << "the refusal fits as it is";

    // A narrow dialog: the line shows the start with an ellipsis, all of it under the mouse,
    // and the whole sentence again once there is room.
    form.resize(300, form.height());
    // At 300 wide the sentence no longer fits, so the label ends its text with an ellipsis.
    EXPECT_TRUE(line->text().endsWith(QChar(0x2026))) << line->text().toStdString();
    // chopped(1) drops the ellipsis and trimmed() any space before it; what remains must be the
    // start of the sentence.
    EXPECT_TRUE(refusal.startsWith(line->text().chopped(1).trimmed())) << line->text().toStdString();
    EXPECT_EQ(line->toolTip(), refusal);
    // Back at the first size the full text returns and the tooltip is cleared, which Status relies
    // on.
    form.resize(560, 620);
    EXPECT_EQ(line->text(), refusal);
    EXPECT_TRUE(line->toolTip().isEmpty());
}
