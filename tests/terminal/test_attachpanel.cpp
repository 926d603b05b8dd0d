// The attachments panel of a real tab: the terminal page in QtWebEngine, a real pty with the
// scripted stand-in for Claude, real files in the working directory; the program's dialogs
// answered by a responder that also records what they asked.
#include "u_panelprobe.h"
#include "u_attachments.h"
#include "u_browsercontrol.h"
#include "u_guitestenv.h"
#include "u_screencapture.h"
#include "u_termpanel.h"
#include "u_testenv.h"
#include "u_uidialogs.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <deque>
#include <gtest/gtest.h>
#include <set>

using namespace tsr;
using test::WaitUntil;
namespace fs = std::filesystem;

namespace {

// The same byte-order mark the list writer puts first in every list file.
const std::string kBom = "\xEF\xBB\xBF";

// The desktop's screenshot portal as far as a capture uses it: Screenshot answers with the
// request's path, and a moment later the request answers with the response and the image.
class TFakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
public:
    // Keeps the connection it answers on; the test registers the object on that bus itself.
    explicit TFakePortal(const QDBusConnection& ABus) : FBus(ABus) {}
    // Response is the code sent with the Response signal: the test leaves 0 for a shot taken and
    // sets 1 for a cancel.
    uint Response = 0;
    // Uri is returned in the results map under the uri key and names the image file.
    QString Uri;
    // Calls and LastOptions let the test check how often, and with which options, the capture
    // asked.
    int Calls = 0;
    QVariantMap LastOptions;

public slots:
    // The unnamed first argument, the parent window, is ignored. The request path follows the
    // portal rule: the caller's unique bus name without its leading colon, dots turned to
    // underscores, then the handle_token the caller sent. The caller can therefore listen on that
    // path before the answer arrives.
    QDBusObjectPath Screenshot(const QString&, const QVariantMap& AOptions,
                               const QDBusMessage& AMessage) {
        ++Calls;
        LastOptions = AOptions;
        QString sender = AMessage.service();
        // For example, a sender named :1.42 becomes 1_42 in the path.
        sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender +
                             QLatin1Char('/') +
                             AOptions.value(QStringLiteral("handle_token")).toString();
        // The Response signal goes out 100 ms later from the event loop, so it arrives after the
        // method reply that carries the path.
        QTimer::singleShot(100, this, [this, path] {
            QDBusMessage response = QDBusMessage::createSignal(
                path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            QVariantMap results;
            results.insert(QStringLiteral("uri"), Uri);
            response << Response << results;
            FBus.send(response);
        });
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection FBus;
};

// Each test gets a temp dir holding the working folder project, the child's report file and any
// source files. The dialogs go to a responder that logs each request in Asked and pops the next
// queued answer from Answers, or cancels when none is left.
class TAttachPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        TUiDialogs::SetResponder([this](const TDialogRequest& ARequest) {
            Asked.push_back(ARequest);
            if (Answers.empty())
                return TDialogAnswer{false, QString()};
            TDialogAnswer a = Answers.front();
            Answers.pop_front();
            return a;
        });
        // The portal stays off unless a test turns it on, so captures use the program's own
        // overlay. TearDown turns it back on.
        TScreenCapture::SetPortalEnabled(false);
    }
    // TSR_COMMAND and FAKECLAUDE_REPORT are set before InitTerminal and held by the fixture, so
    // they stay set for the whole life of the session the panel starts.
    void Open(const std::string& AExtraArgs = "") {
        Command = std::make_unique<test::TScopedEnv>(
            "TSR_COMMAND",
            ("\"" + test::FakeClaudePath().string() + "\" --fc-work-ms 50 " + AExtraArgs).c_str());
        Report =
            std::make_unique<test::TScopedEnv>("FAKECLAUDE_REPORT", (Dir / "report.txt").c_str());
        fs::create_directories(Work());
        // A plain 900 by 600 window with no margins holds only the panel, so the widths below can
        // be checked against the panel's own width.
        Window = std::make_unique<QWidget>();
        Window->resize(900, 600);
        auto* layout = new QVBoxLayout(Window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        Panel = new TTerminalPanel(Window.get(), QString::fromStdString(Work().string()));
        layout->addWidget(Panel);
        Window->show();
        Panel->InitTerminal();
        // Side is taken after InitTerminal, and every helper below uses it.
        Side = Panel->UploadSide();
        ASSERT_NE(Side, nullptr);
    }
    // Waits first for the child's ready line in its report, then for the same text on the xterm
    // screen, so later input reaches a running child that the page already shows.
    void OpenReady(const std::string& AExtraArgs = "") {
        Open(AExtraArgs);
        ASSERT_TRUE(WaitUntil([&] {
            return test::ReadAll(Dir / "report.txt").find("ready\n") != std::string::npos;
        })) << test::ReadAll(Dir / "report.txt");
        ASSERT_TRUE(ScreenShows("fakeclaude ready"));
    }
    void TearDown() override {
        // A test may already have deleted Panel and set it to null; deleting null does nothing.
        // The static hooks are then reset so the next test starts from the defaults.
        delete Panel;
        Window.reset();
        TUiDialogs::SetResponder(nullptr);
        TAttachmentsSide::SetOpenHandler(nullptr);
        TScreenCapture::SetPortalEnabled(true);
        TScreenCapture::SetPortalBusAddress(QString());
    }
    fs::path Work() const { return Dir / "project"; }
    fs::path Uploads() const { return Work() / ".claudeuploads"; }
    std::string ListFile() const { return test::ReadAll(Uploads() / "ClaudeUploads.csv"); }
    // Everything the child received, in one piece (the report has one line per read).
    std::string Typed() const {
        std::string all;
        const std::string r = test::ReadAll(Dir / "report.txt");
        // Each read appears on its own line starting with "in " in escaped form. The text after
        // those four characters, up to the newline, is appended, so a report with the reads abc
        // and de gives abcde.
        for (size_t at = 0; (at = r.find("\nin ", at)) != std::string::npos;) {
            at += 4;
            all += r.substr(at, r.find('\n', at) - at);
        }
        return all;
    }
    // The match is made on the escaped form, so expected control bytes are written as \x1b or
    // \x0d.
    bool ChildGot(const std::string& AEscaped, int AMs = 10000) {
        return WaitUntil([&] { return Typed().find(AEscaped) != std::string::npos; }, AMs);
    }
    std::string ReportText() const { return test::ReadAll(Dir / "report.txt"); }
    // A script in the page returns the innerText of the xterm rows, or an empty string when there
    // are none. The value comes back as JSON text and is wrapped in brackets so it parses as an
    // array of one string.
    std::string Screen() {
        const QString json = Probe(Panel).Browser()->ExecuteScriptWait(
            "(function(){var r=document.querySelector('.xterm-rows');return r?r.innerText:'';})()",
            5000);
        return QJsonDocument::fromJson(("[" + json + "]").toUtf8())
            .array()
            .at(0)
            .toString()
            .toStdString();
    }
    bool ScreenShows(const std::string& AText, int AMs = 15000) {
        return WaitUntil([&] { return Screen().find(AText) != std::string::npos; }, AMs);
    }
    // Column 1 holds the label and column 0 the file name, as the reader table's headers show.
    QString Label(int ARow) const { return Side->Grid()->item(ARow, 1)->text(); }
    // The list as a screen reader gets it: the column names, then each row's cells.
    std::vector<std::vector<std::string>> ReaderTable() const {
        // Goes through Qt's accessibility interface, so the test sees what assistive tools get.
        // Without a table interface the result is empty, and otherwise the first row holds the
        // column descriptions.
        QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(Side->Grid());
        QAccessibleTableInterface* table = grid ? grid->tableInterface() : nullptr;
        if (!table)
            return {};
        std::vector<std::vector<std::string>> rows(1);
        for (int c = 0; c < table->columnCount(); ++c)
            rows[0].push_back(table->columnDescription(c).toStdString());
        for (int r = 0; r < table->rowCount(); ++r) {
            rows.emplace_back();
            for (int c = 0; c < table->columnCount(); ++c)
                rows.back().push_back(table->cellAt(r, c)->text(QAccessible::Name).toStdString());
        }
        return rows;
    }
    // Gives a point inside the label column of a row, in viewport coordinates: 20 px past the file
    // column and halfway down the row.
    QPoint RowCentre(int ARow) const {
        QTableWidget* g = Side->Grid();
        return QPoint(g->columnWidth(0) + 20,
                      g->rowViewportPosition(ARow) + g->rowHeight(ARow) / 2);
    }
    // Buttons are found by their tool tip, so a missing or renamed button fails with the tip's
    // text.
    void Click(const char* AToolTip) {
        QToolButton* b = Side->Button(QString::fromUtf8(AToolTip));
        ASSERT_NE(b, nullptr) << AToolTip;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void Select(int ARow) {
        QTest::mouseClick(Side->Grid()->viewport(), Qt::LeftButton, {}, RowCentre(ARow));
    }
    // Writes each file with its label as content, and the list file in the list format, as an
    // earlier run would have left them.
    void Seed(const std::vector<TAttachment>& AItems) {
        fs::create_directories(Uploads());
        for (const TAttachment& a : AItems)
            test::WriteAll(Uploads() / a.FileName, a.Label);
        test::WriteAll(Uploads() / "ClaudeUploads.csv", UploadListText(AItems));
    }

    // Members are destroyed in reverse order, so Dir and its files outlast the environment guards.
    test::TTempDir Dir;
    std::unique_ptr<test::TScopedEnv> Command, Report;
    std::unique_ptr<QWidget> Window;
    TTerminalPanel* Panel = nullptr;
    TAttachmentsSide* Side = nullptr;
    std::deque<TDialogAnswer> Answers;
    std::vector<TDialogRequest> Asked;
};

} // namespace

TEST_F(TAttachPanelTest, AFileAddedThroughTheDialogsIsListedCopiedAndInserted) {
    fs::create_directories(Dir / "elsewhere");
    const fs::path src = Dir / "elsewhere" / "plan.txt";
    test::WriteAll(src, "the plan");
    OpenReady();
    // The panel sits on the right beside the terminal, 220 wide.
    EXPECT_TRUE(Side->isVisible());
    // 220 is the side panel's width. The terminal browser takes the rest, so the two add up to the
    // panel's width.
    EXPECT_EQ(Side->width(), 220);
    EXPECT_EQ(Side->geometry().right(), Panel->width() - 1);
    EXPECT_EQ(Probe(Panel).Browser()->width(), Panel->width() - 220);
    EXPECT_EQ(Side->UploadCount(), 0);
    EXPECT_EQ(Side->Grid()->rowCount(), 0) << "no row for an empty list";
    using TRows = std::vector<std::vector<std::string>>;
    EXPECT_EQ(ReaderTable(), (TRows{{"File", "Label"}}));

    // Two answers are queued: the file picker's path, then the label, which is trimmed before it
    // is stored.
    Answers = {{true, QString::fromStdString(src.string())}, {true, QStringLiteral("  My plan ")}};
    Click("Add file");
    ASSERT_EQ(Asked.size(), 2u);
    EXPECT_EQ(Asked[0].Kind, TDialogKind::PickFile);
    EXPECT_EQ(Asked[0].Caption, "Attach file");
    EXPECT_EQ(Asked[0].Initial.toStdString(), Work().string());
    EXPECT_EQ(Asked[1].Kind, TDialogKind::Input);
    EXPECT_EQ(Asked[1].Caption, "Add attachment");
    EXPECT_EQ(Asked[1].Text, "Label:");
    // The label prompt opens with the file's own name.
    EXPECT_EQ(Asked[1].Initial, "plan.txt");
    ASSERT_EQ(Side->UploadCount(), 1);
    EXPECT_EQ(Label(0), "My plan");
    EXPECT_EQ(ReaderTable(), (TRows{{"File", "Label"}, {"plan.txt", "My plan"}}));
    // The file's icon, kept in the panel's list of icons and found again after a change of density.
    EXPECT_EQ(Side->Grid()->item(0, 0)->data(Qt::UserRole), 0);
    Side->RebuildUploadIcons();
    EXPECT_EQ(Side->Grid()->item(0, 0)->data(Qt::UserRole), 0);
    EXPECT_EQ(test::ReadAll(Uploads() / "plan.txt"), "the plan");
    // The list file holds the trimmed label and the copied file's name.
    EXPECT_EQ(ListFile(), kBom + "\"My plan\";\"plan.txt\"\r\n");

    // Selecting the row and inserting types the label, the relative path in parentheses and a
    // space into the child, as InsertUploadText builds it.
    Select(0);
    Click("Insert into session");
    ASSERT_TRUE(ChildGot("My plan (.claudeuploads/plan.txt) ")) << Typed();
    // A right click on a row inserts it too.
    QTest::mouseClick(Side->Grid()->viewport(), Qt::RightButton, {}, RowCentre(0));
    // The second insert follows the first directly in what the child received.
    ASSERT_TRUE(ChildGot("My plan (.claudeuploads/plan.txt) My plan (.claudeuploads/plan.txt) "))
        << Typed();

    // Importing the same file again replaces the copy and keeps the row as it was.
    test::WriteAll(src, "the plan, revised");
    // Another label is offered, yet the row keeps My plan; only the copy's content changes.
    Answers = {{true, QString::fromStdString(src.string())}, {true, QStringLiteral("Other label")}};
    Click("Add file");
    EXPECT_EQ(Side->UploadCount(), 1);
    EXPECT_EQ(Label(0), "My plan");
    EXPECT_EQ(test::ReadAll(Uploads() / "plan.txt"), "the plan, revised");

    // Opening hands the copy to the desktop.
    QUrl opened;
    // The open handler receives what would go to the desktop, so the test can read the target URL.
    TAttachmentsSide::SetOpenHandler([&](const QUrl& ATarget) { opened = ATarget; });
    QTest::mouseDClick(Side->Grid()->viewport(), Qt::LeftButton, {}, RowCentre(0));
    EXPECT_EQ(opened,
              QUrl::fromLocalFile(QString::fromStdString((Uploads() / "plan.txt").string())));

    // A web page hides the panel; the terminal keeps its width.
    Panel->NavigateSessionBrowser(QStringLiteral("about:blank"));
    // Showing the web view hides the side panel, while the terminal browser keeps its reduced
    // width.
    Panel->ShowBrowserView();
    ASSERT_TRUE(Panel->BrowserViewVisible());
    EXPECT_FALSE(Side->isVisible());
    EXPECT_EQ(Probe(Panel).Browser()->width(), Panel->width() - 220);
    Panel->ShowTerminalView();
    EXPECT_TRUE(Side->isVisible());
}

TEST_F(TAttachPanelTest, CtrlVWithAnImageListsAPngAndTypesItsPath) {
    OpenReady();
    // A solid 40 by 30 image goes on the clipboard. Ctrl+V is sent to the view's focus proxy, the
    // widget that actually takes the keys.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    QApplication::clipboard()->setImage(image);
    Answers = {{true, QStringLiteral("Screen A")}};
    QWidget* target = Probe(Panel).Browser()->View()->focusProxy();
    ASSERT_NE(target, nullptr);
    Panel->FocusTerminal();
    QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
    // The paste goes through the page, so the test waits for the row to appear rather than
    // checking at once.
    ASSERT_TRUE(WaitUntil([&] { return Side->UploadCount() == 1; }, 10000));
    ASSERT_EQ(Asked.size(), 1u);
    // The prompt offers "Image from" plus the date with dots and the time to the minute. The file
    // name is clipboard- followed by eight date digits and six time digits.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Image from \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d$"))
            .match(Asked[0].Initial)
            .hasMatch())
        << Asked[0].Initial.toStdString();
    const std::string name = Side->List().Items()[0].FileName;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^clipboard-\\d{8}-\\d{6}\\.png$"))
                    .match(QString::fromStdString(name))
                    .hasMatch())
        << name;
    EXPECT_EQ(Label(0), "Screen A");
    // The saved PNG keeps the clipboard image's size and the colour checked at one pixel.
    const QImage saved(QString::fromStdString((Uploads() / name).string()), "PNG");
    EXPECT_EQ(saved.size(), QSize(40, 30));
    EXPECT_EQ(saved.pixelColor(5, 5), QColor(10, 200, 30));
    ASSERT_TRUE(ChildGot(".claudeuploads/" + name + " ")) << Typed();

    // Two more at once (the same second, as a rule): two more files, none replaced.
    Answers = {{true, QStringLiteral("B")}, {true, QStringLiteral("C")}};
    Panel->HandlePasteRequest();
    Panel->HandlePasteRequest();
    ASSERT_EQ(Side->UploadCount(), 3);
    // The set must end up with three entries and each must be a file on disk. The list file must
    // also match the panel's rows one for one.
    std::set<std::string> names;
    for (const TAttachment& a : Side->List().Items()) {
        names.insert(a.FileName);
        EXPECT_TRUE(fs::is_regular_file(Uploads() / a.FileName)) << a.FileName;
    }
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(ParseUploadList(ListFile()), Side->List().Items());
    for (const std::string& n : names)
        ASSERT_TRUE(ChildGot(".claudeuploads/" + n + " ")) << Typed();

    // Cancelled: nothing saved, nothing typed.
    const std::string before = Typed();
    // No answer is queued, so the label dialog cancels. After a 300 ms wait the child must have
    // received nothing new.
    Panel->HandlePasteRequest();
    EXPECT_EQ(Side->UploadCount(), 3);
    QTest::qWait(300);
    EXPECT_EQ(Typed(), before);
}

TEST_F(TAttachPanelTest, CtrlVWithTextPastesItTheWayTheChildAskedFor) {
    OpenReady();
    QWidget* target = Probe(Panel).Browser()->View()->focusProxy();
    // The terminal is focused first so that the key reaches the page, which decides how to paste.
    const auto pressCtrlV = [&] {
        Panel->FocusTerminal();
        QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
    };
    // The child asked for bracketed paste at start: the text arrives as one paste.
    QApplication::clipboard()->setText(QStringLiteral("first line\nsecond line"));
    pressCtrlV();
    // The report logs a paste line when the child receives a whole bracketed paste. In the raw
    // input the line break arrives as a CR between the start and end markers.
    ASSERT_TRUE(WaitUntil([&] {
        return ReportText().find("paste first line\\nsecond line\n") != std::string::npos;
    })) << ReportText();
    EXPECT_NE(Typed().find("\\x1b[200~first line\\x0dsecond line\\x1b[201~"), std::string::npos)
        << Typed();
    // Without it, the text as it is (line breaks as the terminal sends them). What the child
    // answers after the switch shows that the page has taken the switch too.
    Panel->InsertText("\r/nopaste\rafter nopaste\r");
    ASSERT_TRUE(ScreenShows("You said: after nopaste")) << Screen();
    QApplication::clipboard()->setText(QStringLiteral("plain words"));
    pressCtrlV();
    ASSERT_TRUE(ChildGot("plain words")) << Typed();
    // No start marker appears before the text, so it was sent as a plain paste.
    EXPECT_EQ(Typed().find("\\x1b[200~plain"), std::string::npos);
    // A child that switched on key records gets the key record of Ctrl+V, not the text.
    Panel->InsertText("\r/win32\rafter win32\r");
    ASSERT_TRUE(ScreenShows("You said: after win32")) << Screen();
    QApplication::clipboard()->setText(QStringLiteral("not typed"));
    Panel->HandlePasteRequest();
    // With key records switched on, Ctrl+V goes out as one escaped key record. Neither the
    // clipboard text nor an image upload follows it.
    ASSERT_TRUE(ChildGot("\\x1b[86;47;22;1;8;1_")) << Typed();
    EXPECT_EQ(Typed().find("not typed"), std::string::npos);
    EXPECT_EQ(Side->UploadCount(), 0);
}

TEST_F(TAttachPanelTest, RenameMoveDragAndDeleteKeepTheListFile) {
    Seed({{"Alpha", "a.txt"}, {"Beta", "b.txt"}, {"Gamma", "c.txt"}});
    test::WriteAll(Uploads() / "hand.txt", "copied by hand");
    OpenReady();
    ASSERT_EQ(Side->UploadCount(), 4);
    EXPECT_EQ(Label(3), "hand.txt") << "a file copied by hand comes last, named after itself";
    EXPECT_EQ(ParseUploadList(ListFile()).size(), 4u) << "the load writes the list back";

    // Move up and down.
    Select(0);
    Click("Move down");
    // Moving down from row 0 swaps it with row 1 and writes the list at once, and the selection
    // follows the row.
    EXPECT_EQ(ParseUploadList(ListFile())[0].FileName, "b.txt");
    EXPECT_EQ(Side->Grid()->currentRow(), 1);
    Click("Move up");
    Click("Move up"); // already at the top: nothing
    EXPECT_EQ(ParseUploadList(ListFile())[0].FileName, "a.txt");

    // Drag the last row to the top with the left button held.
    QWidget* vp = Side->Grid()->viewport();
    // The drag moves over rows 2, 1 and 0 with the left button held and is released on row 0. The
    // last row lands on top and the others keep their order, giving hand, a, b, c.
    QTest::mousePress(vp, Qt::LeftButton, {}, RowCentre(3));
    for (int row : {2, 1, 0}) {
        QMouseEvent move(QEvent::MouseMove, RowCentre(row), vp->mapToGlobal(RowCentre(row)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &move);
    }
    QTest::mouseRelease(vp, Qt::LeftButton, {}, RowCentre(0));
    std::vector<TAttachment> list = ParseUploadList(ListFile());
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].FileName, "hand.txt");
    EXPECT_EQ(list[1].FileName, "a.txt");
    EXPECT_EQ(list[3].FileName, "c.txt");
    EXPECT_EQ(Side->Grid()->currentRow(), 0);

    // Rename in place: only while renaming does the label take the keyboard.
    Select(2);
    Click("Rename");
    ASSERT_TRUE(Side->Renaming());
    // The in-place editor is the grid's line edit, which opens with the whole label selected.
    auto* editor = Side->Grid()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->selectedText(), "Beta");
    // EnsureFocus is called during the rename to check that it leaves the editor open and the
    // keyboard away from the terminal.
    Panel->EnsureFocus();
    EXPECT_TRUE(Side->Renaming());
    EXPECT_NE(QApplication::focusWidget(), Probe(Panel).Browser()->View()->focusProxy());
    // A label with quotes and a semicolon still comes back exactly from the list file.
    editor->setText(QStringLiteral("Beta \"2\"; final"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return !Side->Renaming(); }, 3000));
    EXPECT_EQ(ParseUploadList(ListFile())[2], (TAttachment{"Beta \"2\"; final", "b.txt"}));

    // Delete asks first; no keeps everything.
    Select(2);
    // A false answer to the confirm dialog keeps both the file and the row.
    Answers = {{false, QString()}};
    Click("Delete");
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked.back().Kind, TDialogKind::Confirm);
    // The question names both the label as typed and the file.
    EXPECT_EQ(Asked.back().Text,
              "Really delete attachment \"Beta \"2\"; final\" and the file \"b.txt\"?");
    EXPECT_TRUE(fs::exists(Uploads() / "b.txt"));
    Answers = {{true, QString()}};
    Click("Delete");
    EXPECT_FALSE(fs::exists(Uploads() / "b.txt"));
    EXPECT_EQ(Side->UploadCount(), 3);
    EXPECT_EQ(ParseUploadList(ListFile()).size(), 3u);
    // Three more confirmed deletions of the top row empty the list. The last one removes the list
    // file but keeps the folder.
    for (int i = 0; i < 3; ++i) {
        Select(0);
        Answers = {{true, QString()}};
        Click("Delete");
    }
    EXPECT_EQ(Side->UploadCount(), 0);
    EXPECT_EQ(Side->Grid()->rowCount(), 0);
    EXPECT_FALSE(fs::exists(Uploads() / "ClaudeUploads.csv"))
        << "the last deletion deletes the list file";
    EXPECT_TRUE(fs::is_directory(Uploads()));
}

// Two tabs on one folder: a change in one goes onto the list as the other left it, and each
// panel, while shown, follows what the other (or any program) writes.
TEST_F(TAttachPanelTest, TwoTabsOnOneFolderKeepEachOthersRows) {
    Seed({{"Alpha", "a.txt"}, {"Beta", "b.txt"}});
    const QString work = QString::fromStdString(Work().string());
    std::string redLines;
    // Two side panels with no terminal behind them. WriteToTerminal collects any failure text,
    // which must stay empty.
    TAttachmentsSide::TTab tab;
    tab.WriteToTerminal = [&](const std::string& AText) { redLines += AText; };
    TAttachmentsSide one(nullptr, work, QStringLiteral("Monospace"), tab);
    TAttachmentsSide two(nullptr, work, QStringLiteral("Monospace"), tab);
    for (TAttachmentsSide* side : {&one, &two}) {
        side->resize(220, 300);
        side->LoadUploads();
        side->show();
    }
    const auto labels = [](const TAttachmentsSide& ASide) {
        std::vector<std::string> r;
        for (int i = 0; i < ASide.UploadCount(); ++i)
            r.push_back(ASide.Grid()->item(i, 1)->text().toStdString());
        return r;
    };

    // Tab two attaches a file; straight after, before anything else runs, tab one moves a row.
    const fs::path source = Dir / "c.txt";
    test::WriteAll(source, "c");
    Answers = {{true, QStringLiteral("Cee")}};
    // Tab two's drop imports c.txt and rewrites the list. Tab one's move follows at once, before
    // it can reload, so tab one still shows only A and B.
    two.HandleFileDrop({QString::fromStdString(source.string())});
    one.Grid()->setCurrentCell(1, 1);
    one.MoveUploadUp();
    // Tab one saw A,B and moved B up. Applied to the disk list A,B,Cee, that gives B,A,Cee.
    const std::vector<TAttachment> moved = {{"Beta", "b.txt"}, {"Alpha", "a.txt"}, {"Cee", "c.txt"}};
    EXPECT_EQ(ParseUploadList(ListFile()), moved) << "the row tab two added is kept, with its label";
    EXPECT_EQ(one.List().Items(), moved);
    EXPECT_EQ(one.Grid()->currentRow(), 0) << "the moved row stays selected";
    // Tab two learns of the move only through its watch on the folder, hence the wait.
    EXPECT_TRUE(WaitUntil([&] { return labels(two) == std::vector<std::string>{"Beta", "Alpha", "Cee"}; }, 5000))
        << "tab two follows the move";

    // Another program rewrites the list in place, and a file is copied in by hand.
    test::WriteAll(Uploads() / "d.txt", "d");
    // The outside rewrite changes the order and leaves d.txt unlisted. Both panels must pick up
    // the new order and append d.txt.
    test::WriteAll(Uploads() / "ClaudeUploads.csv",
                   UploadListText({{"Cee", "c.txt"}, {"Alpha", "a.txt"}, {"Beta", "b.txt"}}));
    const std::vector<std::string> outside = {"Cee", "Alpha", "Beta", "d.txt"};
    EXPECT_TRUE(WaitUntil([&] { return labels(one) == outside && labels(two) == outside; }, 5000));

    // Hidden, a panel does not watch; shown again, it reads what changed meanwhile.
    two.hide();
    // Tab two is hidden while tab one deletes the top row, Cee, and its file.
    one.Grid()->setCurrentCell(0, 1);
    Answers = {{true, QString()}};
    one.UploadDeleteClick();
    EXPECT_FALSE(fs::exists(Uploads() / "c.txt"));
    two.show();
    // There is no wait here: showing the panel reads the folder at once.
    EXPECT_EQ(labels(two), (std::vector<std::string>{"Alpha", "Beta", "d.txt"}));
    EXPECT_EQ(redLines, "");
}

TEST_F(TAttachPanelTest, DropsTypeFoldersAndImportFilesAndLinks) {
    fs::create_directories(Dir / "my folder");
    test::WriteAll(Dir / "notes.md", "# notes");
    OpenReady();
    // Three answers are queued but the drop asks only once. The folder is typed as a quoted path,
    // the missing file is skipped, and only notes.md asks; the two Docs answers serve the link
    // drops.
    Answers = {{true, QStringLiteral("Notes")},
               {true, QStringLiteral("Docs")},
               {true, QStringLiteral("Docs")}};
    Panel->HandleFileDrop({QString::fromStdString((Dir / "my folder").string()),
                           QString::fromStdString((Dir / "missing.txt").string()),
                           QString::fromStdString((Dir / "notes.md").string())});
    ASSERT_TRUE(ChildGot("\"" + (Dir / "my folder").string() + "\" ")) << Typed();
    ASSERT_EQ(Asked.size(), 1u) << "only the existing file asks";
    EXPECT_EQ(Asked[0].Initial, "notes.md");
    // A dropped folder is typed, never copied into the uploads.
    EXPECT_FALSE(fs::exists(Uploads() / "my folder"));
    // The dropped title, trimmed, is offered as the label. With no title the address itself is
    // offered, and a blank address is ignored without asking.
    Panel->HandleUrlDrop(QStringLiteral("https://docs.example/a"), QStringLiteral(" Docs "));
    Panel->HandleUrlDrop(QStringLiteral("https://docs.example/b"), QString());
    Panel->HandleUrlDrop(QStringLiteral("   "), QStringLiteral("nothing"));
    ASSERT_EQ(Asked.size(), 3u);
    EXPECT_EQ(Asked[1].Initial, "Docs");
    EXPECT_EQ(Asked[2].Initial, "https://docs.example/b");
    // Both links labelled Docs get distinct file names by the numbering rule.
    EXPECT_EQ(ParseUploadList(ListFile()),
              (std::vector<TAttachment>{
                  {"Notes", "notes.md"}, {"Docs", "Docs.url"}, {"Docs", "Docs (2).url"}}));
    EXPECT_EQ(test::ReadAll(Uploads() / "Docs (2).url"),
              "[InternetShortcut]\r\nURL=https://docs.example/b\r\n");
    // A link opens as the address it names.
    QUrl opened;
    TAttachmentsSide::SetOpenHandler([&](const QUrl& ATarget) { opened = ATarget; });
    // Opening a link row hands over the address from the shortcut, not the .url file.
    Select(1);
    Click("Open");
    EXPECT_EQ(opened, QUrl(QStringLiteral("https://docs.example/a")));
}

TEST_F(TAttachPanelTest, FailuresShowRedLinesAndLeaveTheListAlone) {
    fs::create_directories(Work());
    // A plain file at the uploads path makes every import fail when it tries to create the folder.
    test::WriteAll(Uploads(), "a file where the folder belongs");
    test::WriteAll(Dir / "x.txt", "x");
    OpenReady();
    Answers = {{true, QString::fromStdString((Dir / "x.txt").string())},
               {true, QStringLiteral("X")}};
    Click("Add file");
    // Each failure prints a bracketed line on the terminal naming the action and the reason.
    ASSERT_TRUE(ScreenShows("[Upload failed: Cannot create the folder")) << Screen();
    Answers = {{true, QStringLiteral("Link")}};
    Panel->HandleUrlDrop(QStringLiteral("https://x.example/"), QString());
    ASSERT_TRUE(ScreenShows("[URL upload failed: Cannot create the folder")) << Screen();
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QApplication::clipboard()->setImage(image);
    Answers = {{true, QStringLiteral("Img")}};
    Panel->HandlePasteRequest();
    ASSERT_TRUE(ScreenShows("[Saving image failed: Cannot create the folder")) << Screen();
    EXPECT_EQ(Side->UploadCount(), 0);
    EXPECT_EQ(test::ReadAll(Uploads()), "a file where the folder belongs");
    // None of the failed uploads typed a path into the child.
    EXPECT_EQ(Typed().find(".claudeuploads"), std::string::npos);
    // Red: the failure line is drawn with the terminal's colour 1.
    EXPECT_EQ(Probe(Panel).Browser()->ExecuteScriptWait(
                  "Array.from(document.querySelectorAll('.xterm-rows span')).some(s => "
                  "s.textContent.includes('Upload failed') && s.className.includes('xterm-fg-1'))",
                  5000),
              "true");
}

TEST_F(TAttachPanelTest, TheFormerFolderMovesOnTheFirstStart) {
    fs::create_directories(Work() / "ClaudeUploads");
    test::WriteAll(Work() / "ClaudeUploads" / "old.txt", "old");
    test::WriteAll(Work() / "ClaudeUploads" / "ClaudeUploads.csv",
                   UploadListText({{"From before", "old.txt"}}));
    // Open, not OpenReady: the folder moves when the panel loads, and the child is not needed.
    Open();
    EXPECT_FALSE(fs::exists(Work() / "ClaudeUploads"));
    ASSERT_EQ(Side->UploadCount(), 1);
    EXPECT_EQ(Label(0), "From before");
    EXPECT_EQ(test::ReadAll(Uploads() / "old.txt"), "old");
}

// A semicolon between quotes is what the list file uses between its fields; a label holding
// one still shows as typed when the tab opens again, also from a list an earlier version
// wrote with a full-width stand-in that many fonts draw as a box.
TEST_F(TAttachPanelTest, ALabelWithTheFieldSeparatorShowsAsTypedAfterARestart) {
    fs::create_directories(Uploads());
    test::WriteAll(Uploads() / "old.txt", "old");
    // A list written the earlier way, with the full-width character in place of the semicolon in
    // the label quote-semicolon-quote.
    test::WriteAll(Uploads() / "ClaudeUploads.csv", kBom + "\"\"\"\xEF\xBC\x9B\"\"\";\"old.txt\"\r\n");
    fs::create_directories(Dir / "elsewhere");
    const fs::path src = Dir / "elsewhere" / "new.txt";
    test::WriteAll(src, "new");
    Open();
    ASSERT_EQ(Side->UploadCount(), 1);
    EXPECT_EQ(Label(0).toStdString(), "\";\"");

    // The new label holds both the separator pattern and a bare semicolon.
    const QString typed = QStringLiteral("Plan \";\" B;");
    Answers = {{true, QString::fromStdString(src.string())}, {true, typed}};
    Click("Add file");
    ASSERT_EQ(Side->UploadCount(), 2);
    EXPECT_EQ(Label(1).toStdString(), typed.toStdString());

    // The panel and window are torn down and built again, so the labels are read back from disk.
    delete Panel;
    Panel = nullptr;
    Window.reset();
    Open();
    ASSERT_EQ(Side->UploadCount(), 2);
    EXPECT_EQ(Label(0).toStdString(), "\";\"");
    EXPECT_EQ(Label(1).toStdString(), typed.toStdString());
}

TEST_F(TAttachPanelTest, AScreenshotDraggedOnTheOverlayBecomesAnAttachment) {
    OpenReady();
    Answers = {{true, QStringLiteral("Region")}};
    // The portal is off, so the capture opens the program's own overlay.
    Click("Capture screenshot (region or window)");
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Side->Capture() && Side->Capture()->Overlay() &&
                   Side->Capture()->Overlay()->isVisible();
        },
        5000));
    QWidget* overlay = Side->Capture()->Overlay();
    // Pressing at 300,200 and releasing at 400,250 selects 100 by 50 logical pixels. The saved
    // image is that size times the device pixel ratio.
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(300, 200));
    QMouseEvent move(QEvent::MouseMove, QPoint(360, 240), overlay->mapToGlobal(QPoint(360, 240)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(overlay, &move);
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(400, 250));
    ASSERT_TRUE(WaitUntil([&] { return Side->UploadCount() == 1; }, 5000));
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_TRUE(Asked[0].Initial.startsWith(QStringLiteral("Screenshot from ")))
        << Asked[0].Initial.toStdString();
    EXPECT_EQ(Label(0), "Region");
    const std::string name = Side->List().Items()[0].FileName;
    const QImage shot(QString::fromStdString((Uploads() / name).string()), "PNG");
    EXPECT_EQ(shot.size(), QSize(100, 50) * overlay->devicePixelRatioF());
    ASSERT_TRUE(ChildGot(".claudeuploads/" + name + " ")) << Typed();
    EXPECT_FALSE(Side->Capture()->Running());

    // Escape cancels; a new capture restarts the wait with a fresh overlay.
    Click("Capture screenshot (region or window)");
    ASSERT_TRUE(WaitUntil([&] { return Side->Capture()->Overlay() != nullptr; }, 5000));
    // QPointer turns null if the first overlay is deleted, so the check holds whether it is
    // deleted or only hidden.
    QPointer<QWidget> first = Side->Capture()->Overlay();
    Click("Capture screenshot (region or window)");
    ASSERT_TRUE(WaitUntil([&] { return first.isNull() || !first->isVisible(); }, 5000))
        << "the older overlay closed";
    ASSERT_TRUE(WaitUntil([&] { return Side->Capture()->Overlay() != nullptr; }, 5000));
    // Escape ends the capture with no dialog and no new row.
    QTest::keyClick(Side->Capture()->Overlay(), Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return !Side->Capture()->Running(); }, 3000));
    EXPECT_EQ(Side->UploadCount(), 1);
    EXPECT_EQ(Asked.size(), 1u);
}

TEST_F(TAttachPanelTest, TheDesktopPortalsScreenshotBecomesAnAttachmentAndItsCancelEndsTheCapture) {
    // A bus of our own with a portal of our own on it.
    QProcess daemon;
    // A private session bus: dbus-daemon prints its address as the first line on stdout.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon.waitForReadyRead(10000)) << "dbus-daemon did not start";
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
    QDBusConnection portalBus =
        QDBusConnection::connectToBus(address, QStringLiteral("fake-portal"));
    ASSERT_TRUE(portalBus.isConnected());
    TFakePortal portal(portalBus);
    // TFakePortal takes the portal's well-known name and object path on that bus, and
    // SetPortalBusAddress points the program at the same bus.
    ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    ASSERT_TRUE(portalBus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                         QDBusConnection::ExportAllSlots));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(200, 20, 90));
    const fs::path shot = Dir / "Screenshot from the portal.png";
    ASSERT_TRUE(image.save(QString::fromStdString(shot.string()), "PNG"));
    // The portal answers with a file URL to the PNG written here, and the program copies it into
    // the uploads.
    portal.Uri = QUrl::fromLocalFile(QString::fromStdString(shot.string())).toString();
    TScreenCapture::SetPortalEnabled(true);
    TScreenCapture::SetPortalBusAddress(address);

    OpenReady();
    Answers = {{true, QStringLiteral("Portal shot")}};
    Click("Capture screenshot (region or window)");
    ASSERT_TRUE(WaitUntil([&] { return Side->UploadCount() == 1; }, 10000));
    EXPECT_EQ(portal.Calls, 1);
    // The program asks the portal for an interactive capture.
    EXPECT_TRUE(portal.LastOptions.value(QStringLiteral("interactive")).toBool());
    EXPECT_EQ(Side->Capture()->Overlay(), nullptr) << "no overlay where the portal answers";
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_TRUE(Asked[0].Initial.startsWith(QStringLiteral("Screenshot from ")))
        << Asked[0].Initial.toStdString();
    const std::string name = Side->List().Items()[0].FileName;
    const QImage saved(QString::fromStdString((Uploads() / name).string()), "PNG");
    EXPECT_EQ(saved.size(), QSize(64, 48));
    EXPECT_EQ(saved.pixelColor(1, 1), QColor(200, 20, 90));
    ASSERT_TRUE(ChildGot(".claudeuploads/" + name + " ")) << Typed();

    // Cancelled in the portal: the capture ends, no overlay, nothing asked.
    portal.Response = 1;
    // With response code 1 the capture ends with no overlay and no label dialog.
    Click("Capture screenshot (region or window)");
    ASSERT_TRUE(WaitUntil([&] { return portal.Calls == 2 && !Side->Capture()->Running(); }, 10000));
    EXPECT_EQ(Side->Capture()->Overlay(), nullptr);
    EXPECT_EQ(Asked.size(), 1u);

    // No portal on the bus any more: our own overlay takes over.
    portalBus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    // With the name and object gone from the bus, the capture falls back to the program's own
    // overlay.
    portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    Click("Capture screenshot (region or window)");
    ASSERT_TRUE(WaitUntil([&] { return Side->Capture()->Overlay() != nullptr; }, 10000));
    QTest::keyClick(Side->Capture()->Overlay(), Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return !Side->Capture()->Running(); }, 3000));
    EXPECT_EQ(Side->UploadCount(), 1);

    delete Panel;
    Panel = nullptr;
    TScreenCapture::SetPortalBusAddress(QString());
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    daemon.kill();
    daemon.waitForFinished(5000);
}

#include "test_attachpanel.moc"
