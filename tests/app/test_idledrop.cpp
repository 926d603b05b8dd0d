// The idle page in the real window (its page in QtWebEngine, real clicks into it) and drops
// on the window: drag events with the data a file manager or a browser puts on a drag, given
// to the window's native window so that Qt finds the widget under the point itself, the way a
// drag from another program arrives. Sessions run the scripted Claude; dialogs are answered
// through the dialog seam.
#include "u_attachlist.h"
#include "u_browsercontrol.h"
#include "u_droptarget.h"
#include "u_errorlog.h"
#include "u_idlepage.h"
#include "u_formprobe.h"
#include "u_guitestenv.h"
#include "u_main.h"
#include "u_panelprobe.h"
#include "u_termpanel.h"
#include "u_testenv.h"
#include "u_uidialogs.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QWebEngineView>
#include <QWindow>
#include <deque>
#include <gtest/gtest.h>

namespace tsr {
// Readable in a failure message.
void PrintTo(const TAttachment& A, std::ostream* AOut) { *AOut << "{" << A.Label << ", " << A.FileName << "}"; }
} // namespace tsr

using namespace tsr;
using test::WaitUntil;
namespace fs = std::filesystem;

namespace {

TBrowserControl* IdleView(const TFormMain& AForm) { return test::Part<TBrowserControl>(AForm, "FIdleBrowser"); }

// Which of the page's animations is on screen (each names its layers).
QString Shown(TBrowserControl* AView) {
    const QString json = AView->ExecuteScriptWait(QStringLiteral(
        "(function(){var s=document.querySelector('#anim svg');"
        "if(!s)return document.getElementById('anim')?'nothing':'no page';"
        "var ids=['plus','folder','chats','clip'];"
        "for(var i=0;i<ids.length;i++)if(s.querySelector('#'+ids[i]))return ids[i];return 'unknown';})()"),
        5000);
    return QJsonDocument::fromJson(("[" + json + "]").toUtf8()).array().at(0).toString();
}

// The data a file manager puts on a drag of local files.
std::unique_ptr<QMimeData> FilesDrag(const std::vector<fs::path>& AFiles) {
    auto data = std::make_unique<QMimeData>();
    QByteArray list, plain;
    for (const fs::path& f : AFiles) {
        list += QUrl::fromLocalFile(QString::fromStdString(f.string())).toEncoded() + "\r\n";
        plain += QByteArray::fromStdString(f.string()) + "\n";
    }
    data->setData("text/uri-list", list);
    data->setData("text/plain", plain);
    data->setData("x-special/gnome-copied-files", "copy\n" + list);
    return data;
}

// The data a browser puts on a drag of a link: the address with the page's title in its own
// formats (UTF-16 in text/x-moz-url), the address alone in the common ones.
std::unique_ptr<QMimeData> LinkDrag(const QString& AUrl, const QString& ATitle) {
    auto data = std::make_unique<QMimeData>();
    const QString moz = AUrl + QLatin1Char('\n') + ATitle;
    data->setData("text/x-moz-url", QByteArray(reinterpret_cast<const char*>(moz.utf16()), moz.size() * 2));
    data->setData("_NETSCAPE_URL", (AUrl + QLatin1Char('\n') + ATitle).toUtf8());
    data->setData("text/uri-list", AUrl.toUtf8() + "\r\n");
    data->setData("text/plain", AUrl.toUtf8());
    data->setData("text/html", ("<a href=\"" + AUrl + "\">" + ATitle + "</a>").toUtf8());
    return data;
}

class TIdleDropTest : public test::TFormTest {
protected:
    void Open() {
        Form = std::make_unique<TFormMain>(QStringList{});
        Form->show();
        QApplication::processEvents();
    }
    QString D(const char* ASub) const { return QString::fromStdString((Dir / ASub).string()); }
    QWidget* Client() const { return Form->centralWidget(); }
    // The plus is up: the page said it is ready and the widget sits in the middle below the band.
    bool PlusShown() {
        return WaitUntil([&] {
            TBrowserControl* v = Form->findChild<TBrowserControl*>(QStringLiteral("FIdleBrowser"));
            return v && v->isVisible() && v->geometry() == BelowBand() && Shown(v) == "plus";
        });
    }
    QRect BelowBand() const {
        return QRect((Client()->width() - 96) / 2, 40 + (Client()->height() - 40 - 96) / 2, 96, 96);
    }
    QRect Middle() const { return QRect((Client()->width() - 96) / 2, (Client()->height() - 96) / 2, 96, 96); }
    // A real click into the page, where a person clicks: the middle of the plus.
    void ClickPlus() {
        QWidget* target = IdleView(*Form)->View()->focusProxy();
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(48, 48));
    }
    bool SessionReady(int AIndex) {
        return WaitUntil([&] {
            TTerminalPanel* t = Form->TerminalAt(AIndex);
            return t && Probe(t).Session() != nullptr &&
                   test::ReadAll(Dir / "report.txt").find("ready\n") != std::string::npos;
        });
    }

    // A drag from another program: enter, one move, then the drop or the leave, all given to
    // the native window at APoint (window coordinates).
    bool Enter(const QMimeData& AData, QPoint APoint) {
        QWindow* w = Form->windowHandle();
        QDragEnterEvent enter(APoint, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &AData, Qt::LeftButton, {});
        QApplication::sendEvent(w, &enter);
        QDragMoveEvent move(APoint + QPoint(3, 2), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &AData,
                            Qt::LeftButton, {});
        QApplication::sendEvent(w, &move);
        QApplication::processEvents();
        return enter.isAccepted() && move.isAccepted() && move.dropAction() == Qt::CopyAction;
    }
    void Drop(const QMimeData& AData, QPoint APoint) {
        QDropEvent drop(APoint + QPoint(3, 2), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &AData,
                        Qt::LeftButton, {});
        QApplication::sendEvent(Form->windowHandle(), &drop);
    }
    void Leave() {
        QDragLeaveEvent leave;
        QApplication::sendEvent(Form->windowHandle(), &leave);
    }
    // The middle of the terminal page of the tab in front, in window coordinates.
    QPoint OverTerminal() const {
        QWidget* page = Probe(Form->ActiveTerminal()).Browser()->View();
        return page->mapTo(Form.get(), page->rect().center());
    }
    fs::path Uploads(const char* ASub) const { return Dir / ASub / ".claudeuploads"; }
    std::vector<TAttachment> Attachments(const char* ASub) const {
        return ParseUploadList(test::ReadAll(Uploads(ASub) / "ClaudeUploads.csv"));
    }

};

} // namespace

TEST_F(TIdleDropTest, ThePlusOpensExactlyOneSessionInTheChosenFolderAndComesBackWithTheLastTab) {
    Open();
    ASSERT_TRUE(PlusShown()) << "no plus in the middle of the empty window";
    EXPECT_FALSE(test::NewTabBar(*Form)->isVisible()) << "one plus: the bar only stands in until the page is ready";
    const std::string before = test::LastWorkDir();

    Answers.push_back({true, D("b")});
    ClickPlus();
    ClickPlus(); // a quick second click while the folder animation plays
    ASSERT_TRUE(WaitUntil([&] { return Shown(IdleView(*Form)) == "chats"; })) << Shown(IdleView(*Form)).toStdString();
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0].Kind, TDialogKind::PickFolder);
    EXPECT_EQ(Asked[0].Caption, "Working directory for the new Claude session");
    EXPECT_EQ(Asked[0].Initial.toStdString(), before);
    EXPECT_EQ(Form->PageCount(), 0) << "the tab opens after the chats, not with the answer";
    EXPECT_EQ(test::LastWorkDir(), (Dir / "b").string()) << "the chosen folder is remembered at once";

    ASSERT_TRUE(WaitUntil([&] { return Form->PageCount() == 1; }));
    EXPECT_EQ(Form->TerminalAt(0)->WorkingDir(), D("b"));
    EXPECT_FALSE(IdleView(*Form)->isVisible());
    EXPECT_FALSE(test::NewTabBar(*Form)->isVisible());
    EXPECT_FALSE(WaitUntil([&] { return Form->PageCount() != 1 || Asked.size() != 1; }, 1500))
        << "one tab, one dialog";
    ASSERT_TRUE(SessionReady(0));

    // The last tab goes: the plus is back, ready, without a new load.
    Answers.push_back({true, ""});
    Form->CloseTab(0);
    ASSERT_EQ(Form->PageCount(), 0);
    EXPECT_TRUE(IdleView(*Form)->isVisible()) << "shown at once: the page was reset in the background";
    EXPECT_TRUE(PlusShown());
    EXPECT_FALSE(test::NewTabBar(*Form)->isVisible()) << "the page's plus alone";
}

TEST_F(TIdleDropTest, CancellingTheFolderGoesBackToThePlusAndTheWidgetFollowsTheWindowSize) {
    Open();
    ASSERT_TRUE(PlusShown());
    const std::string before = test::LastWorkDir();
    ClickPlus();
    ASSERT_TRUE(WaitUntil([&] { return Asked.size() == 1; }));
    ASSERT_TRUE(PlusShown()) << Shown(IdleView(*Form)).toStdString();
    EXPECT_FALSE(WaitUntil([&] { return Form->PageCount() > 0; }, 1500));
    EXPECT_EQ(test::LastWorkDir(), before);
    // And the plus answers again.
    ClickPlus();
    ASSERT_TRUE(WaitUntil([&] { return Asked.size() == 2; }));

    for (const QSize size : {QSize(700, 420), QSize(1500, 1000), QSize(333, 250)}) {
        Form->resize(size);
        ASSERT_TRUE(WaitUntil([&] { return IdleView(*Form)->geometry() == BelowBand(); }))
            << size.width() << "x" << size.height() << ": " << IdleView(*Form)->x() << "," << IdleView(*Form)->y();
    }
}

// Each kind of drag over a session, from where a person drops: the middle of the terminal.
TEST_F(TIdleDropTest, DropsOnASessionBecomeItsAttachments) {
    // A path longer than the old 260-character limit, and a name that needs escaping.
    fs::path deep = Dir.Path();
    while (deep.string().size() < 300)
        deep /= "a-folder-with-a-rather-long-name";
    fs::create_directories(deep);
    test::WriteAll(deep / "deep.txt", "deep");
    test::WriteAll(Dir / "my notes.md", "# notes");
    test::WriteAll(Dir / "other.txt", "other");
    Open();
    ASSERT_TRUE(PlusShown());
    Form->OpenSession(D("a"));
    ASSERT_TRUE(SessionReady(0));
    ASSERT_TRUE(WaitUntil([&] { return !IdleView(*Form)->isVisible(); }));

    struct TCase {
        const char* Name;
        std::unique_ptr<QMimeData> Data;
        std::vector<QString> Asks; // the label dialogs' initial values
        std::vector<TAttachment> Added;
    };
    std::vector<TCase> cases;
    cases.push_back({"files from a file manager", FilesDrag({Dir / "my notes.md", deep / "deep.txt"}),
                     {"my notes.md", "deep.txt"},
                     {{"Notes", "my notes.md"}, {"Deep", "deep.txt"}}});
    cases.push_back({"a link with its title from a browser",
                     LinkDrag("https://docs.example/guide?x=1", "The Guide"), {"The Guide"},
                     {{"The Guide", "The Guide.url"}}});
    {
        auto both = LinkDrag("https://docs.example/other", "Other");
        both->setData("text/uri-list", QUrl::fromLocalFile(D("other.txt")).toEncoded() + "\r\nhttps://docs.example/other\r\n");
        cases.push_back({"files and a link: the files win", std::move(both), {"other.txt"},
                         {{"Other", "other.txt"}}});
    }
    std::vector<TAttachment> expected;
    for (TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Asked.clear();
        for (const TAttachment& a : c.Added)
            Answers.push_back({true, QString::fromStdString(a.Label)});
        ASSERT_TRUE(Enter(*c.Data, OverTerminal())) << "the window refused the drag";
        ASSERT_TRUE(WaitUntil([&] {
            return IdleView(*Form)->isVisible() && IdleView(*Form)->geometry() == Middle() &&
                   Shown(IdleView(*Form)) == "clip";
        })) << "no paper clip in the middle: " << Shown(IdleView(*Form)).toStdString();
        Drop(*c.Data, OverTerminal());
        // Programs that drag wait for the drop to be finished; a dialog must not hold them.
        EXPECT_TRUE(Asked.empty()) << "the label dialog opened inside the drop";
        EXPECT_FALSE(IdleView(*Form)->isVisible()) << "the paper clip ends with the drop";
        ASSERT_TRUE(WaitUntil([&] { return Asked.size() == c.Asks.size(); }));
        for (size_t i = 0; i < c.Asks.size(); ++i)
            EXPECT_EQ(Asked[i].Initial, c.Asks[i]);
        expected.insert(expected.end(), c.Added.begin(), c.Added.end());
        EXPECT_EQ(Attachments("a"), expected);
    }
    EXPECT_EQ(test::ReadAll(Uploads("a") / "deep.txt"), "deep") << "the long path was read whole";
    EXPECT_EQ(test::ReadAll(Uploads("a") / "The Guide.url"),
              "[InternetShortcut]\r\nURL=https://docs.example/guide?x=1\r\n");
}

// A browser on X11 drops a link from its own process, through the X server's drag protocol:
// Qt's X11 layer lists its text/x-moz-url as text/uri-list and gives out only the address,
// yet the page's title is what the label dialog offers.
TEST_F(TIdleDropTest, ALinkDroppedByAnotherProgramOnX11AsksWithItsPageTitle) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (xvfb-run)";
    Open();
    ASSERT_TRUE(PlusShown());
    Form->OpenSession(D("a"));
    ASSERT_TRUE(SessionReady(0));
    ASSERT_TRUE(WaitUntil([&] { return !IdleView(*Form)->isVisible(); }));

    Answers.push_back({true, QStringLiteral("Guide")});
    const QPoint at = Form->mapToGlobal(OverTerminal());
    QProcess browser;
    browser.start(QString::fromUtf8(TSR_XDNDSOURCE),
                  {QString::number(Form->winId()), QString::number(at.x()), QString::number(at.y()),
                   QStringLiteral("https://docs.example/guide?x=1"), QStringLiteral("The Guide \u00e4")});
    ASSERT_TRUE(WaitUntil([&] { return browser.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(browser.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(browser.exitCode(), 0) << "the window did not take the drop (2: refused, 3: no answer)";
    ASSERT_TRUE(WaitUntil([&] { return Asked.size() == 1; }));
    EXPECT_EQ(Asked[0].Initial.toStdString(), "The Guide \u00e4")
        << "the formats the window asked for: " << browser.readAllStandardOutput().toStdString();
    EXPECT_EQ(Attachments("a"), (std::vector<TAttachment>{{"Guide", "Guide.url"}}));
    EXPECT_EQ(test::ReadAll(Uploads("a") / "Guide.url"), "[InternetShortcut]\r\nURL=https://docs.example/guide?x=1\r\n");
}

TEST_F(TIdleDropTest, PlainTextShowsNothingAndDropsNothing) {
    Open();
    ASSERT_TRUE(PlusShown());
    Form->OpenSession(D("a"));
    ASSERT_TRUE(SessionReady(0));
    const std::vector<std::pair<const char*, QByteArray>> refused = {
        {"text/plain", "just some words"},
        {"text/plain", "https://looks.like/a-link"},
        {"text/uri-list", "javascript:alert(1)\r\nmailto:someone@example.com\r\n"},
        {"text/x-moz-url", "file:///etc/passwd\npasswords"},
    };
    for (const auto& [format, bytes] : refused) {
        SCOPED_TRACE(bytes.toStdString());
        QMimeData data;
        data.setData(QString::fromUtf8(format), bytes);
        EXPECT_FALSE(Enter(data, OverTerminal()));
        EXPECT_FALSE(WaitUntil([&] { return IdleView(*Form)->isVisible(); }, 500)) << "a paper clip appeared";
        Leave();
        Drop(data, OverTerminal());
    }
    EXPECT_FALSE(WaitUntil([&] { return !Asked.empty(); }, 500));
    EXPECT_FALSE(fs::exists(Uploads("a") / "ClaudeUploads.csv"));
}

TEST_F(TIdleDropTest, WithoutASessionADropOnlyEndsThePaperClip) {
    test::WriteAll(Dir / "notes.md", "# notes");
    Open();
    ASSERT_TRUE(PlusShown());
    const auto data = FilesDrag({Dir / "notes.md"});
    const QPoint middle = Client()->mapTo(Form.get(), Client()->rect().center());
    ASSERT_TRUE(Enter(*data, middle));
    ASSERT_TRUE(WaitUntil([&] { return IdleView(*Form)->geometry() == Middle() && Shown(IdleView(*Form)) == "clip"; }));
    Drop(*data, middle);
    EXPECT_TRUE(PlusShown()) << "the plus is back below the band";
    EXPECT_FALSE(WaitUntil([&] { return !Asked.empty() || Form->PageCount() > 0; }, 800));

    // Leaving without a drop ends it the same way.
    ASSERT_TRUE(Enter(*data, middle));
    ASSERT_TRUE(WaitUntil([&] { return Shown(IdleView(*Form)) == "clip"; }));
    Leave();
    EXPECT_TRUE(PlusShown());
}

// The idle page's host object answers the program's own page only: neither a page in a
// session's browser nor another document in the idle view itself reaches it.
TEST_F(TIdleDropTest, OtherPagesCannotReachTheIdleHostObject) {
    const fs::path evil = Dir / "evil.html";
    test::WriteAll(evil, "<!DOCTYPE html><title>evil</title><script>"
                         "var n=0;function poke(){try{window.chrome.webview.hostObjects.sync.corvid.ObjectMessage='pick';}"
                         "catch(e){}try{new QWebChannel(qt.webChannelTransport,function(c){"
                         "for(var k in c.objects)c.objects[k].setObjectMessage('pick');});}catch(e){}"
                         "document.title='tried '+(++n);}setInterval(poke,100);poke();</script>");
    Open();
    ASSERT_TRUE(PlusShown());
    Form->OpenSession(D("a"));
    ASSERT_TRUE(SessionReady(0));
    Form->ActiveTerminal()->NavigateSessionBrowser(QUrl::fromLocalFile(QString::fromStdString(evil.string())).toString());
    Form->ActiveTerminal()->ShowBrowserView();
    ASSERT_TRUE(WaitUntil([&] { return Probe(Form->ActiveTerminal()).WebBrowser() &&
                                       Probe(Form->ActiveTerminal()).WebBrowser()->View()->title() == "tried 10"; }));

    EXPECT_TRUE(Asked.empty()) << "a page in the session browser opened the folder dialog";

    // The idle view itself showing another document.
    Answers.push_back({true, ""});
    Form->CloseTab(0);
    Asked.clear();
    ASSERT_TRUE(PlusShown());
    IdleView(*Form)->NavigateFile(QString::fromStdString(evil.string()));
    ASSERT_TRUE(WaitUntil([&] { return IdleView(*Form)->View()->title() == "tried 10"; }));
    EXPECT_TRUE(Asked.empty()) << "a foreign page opened the folder dialog";
    EXPECT_EQ(Form->PageCount(), 0);
}

// What the window reads from a drag's data, for the formats programs really put there.
TEST(DropOffer, FilesWinThenLinksWithTheirTitlesAndNothingElseCounts) {
    const QString utf16 = QStringLiteral("https://w.example/p\nWide title");
    QByteArray wide("\xFF\xFE", 2); // with a byte-order mark this time
    wide += QByteArray(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2);
    wide += QByteArray(2, '\0');
    struct TCase {
        std::vector<std::pair<const char*, QByteArray>> Data;
        QStringList Files;
        QString Url, Title;
    };
    const std::vector<TCase> cases = {
        {{{"text/uri-list", "# a comment\r\nfile:///tmp/with%20space/%C3%A4.txt\r\nfile:///tmp/b\r\n"}},
         {"/tmp/with space/\u00e4.txt", "/tmp/b"}, "", ""},
        {{{"text/uri-list", "file://localhost/tmp/here\r\nfile://elsewhere.example/tmp/there\r\n"}},
         {"/tmp/here"}, "", ""},
        {{{"_NETSCAPE_URL", "https://n.example/a b\nNetscape title"}}, {}, "https://n.example/a%20b", "Netscape title"},
        {{{"text/x-moz-url", "https://u.example/\nUTF-8 title \xC3\xA4"}}, {}, "https://u.example/", "UTF-8 title \u00e4"},
        {{{"text/x-moz-url", wide}}, {}, "https://w.example/p", "Wide title"},
        {{{"text/uri-list", "http://plain.example/x\r\n"}, {"text/plain", "http://plain.example/x"}},
         {}, "http://plain.example/x", ""},
        {{{"text/uri-list", "https://link.example/\r\nfile:///tmp/f\r\n"}, {"_NETSCAPE_URL", "https://link.example/\nT"}},
         {"/tmp/f"}, "", ""},
        {{{"text/plain", "https://only.text/"}}, {}, "", ""},
        {{{"text/uri-list", "javascript:alert(1)\r\nftp://f.example/x\r\n"}, {"_NETSCAPE_URL", "file:///etc/passwd\nx"}},
         {}, "", ""},
    };
    for (const TCase& c : cases) {
        QMimeData data;
        for (const auto& [format, bytes] : c.Data)
            data.setData(QString::fromUtf8(format), bytes);
        const TDropOffer offer = ReadDropOffer(data);
        SCOPED_TRACE(c.Data.front().second.toStdString());
        EXPECT_EQ(offer.Files, c.Files);
        EXPECT_EQ(offer.Url, c.Url);
        EXPECT_EQ(offer.Title, c.Title);
        EXPECT_EQ(offer.Acceptable(), !c.Files.isEmpty() || !c.Url.isEmpty());
    }
}

// What a platform keeps back is asked for only when a link would otherwise come without its
// title, and only for the format that carries it.
TEST(DropOffer, TheKeptBackLinkFormatGivesTheTitleWhereTheDataLacksIt) {
    const QString moz = QStringLiteral("https://k.example/p\nKept title");
    const QByteArray wide(reinterpret_cast<const char*>(moz.utf16()), moz.size() * 2);
    struct TCase {
        const char* Name;
        std::vector<std::pair<const char*, QByteArray>> Data;
        QByteArray Kept;
        QStringList Asked;
        QStringList Files;
        QString Url, Title;
    };
    const std::vector<TCase> cases = {
        {"what Qt gives on X11 for a browser's link",
         {{"text/uri-list", "https://k.example/p\r\n"}, {"text/plain", "https://k.example/p"}}, wide,
         {"text/x-moz-url"}, {}, "https://k.example/p", "Kept title"},
        {"the title in the data itself", {{"text/uri-list", "https://k.example/p\r\n"}, {"_NETSCAPE_URL", "https://k.example/p\nOwn"}},
         wide, {}, {}, "https://k.example/p", "Own"},
        {"files win", {{"text/uri-list", "file:///tmp/f\r\n"}}, wide, {}, {"/tmp/f"}, "", ""},
        {"nothing kept back", {{"text/uri-list", "https://k.example/p\r\n"}}, "", {"text/x-moz-url"},
         {}, "https://k.example/p", ""},
        {"a kept-back address that is no web page", {{"text/uri-list", "https://k.example/p\r\n"}},
         "file:///etc/passwd\nx", {"text/x-moz-url"}, {}, "https://k.example/p", ""},
        {"a kept-back link of another drag", {{"text/uri-list", "https://other.example/\r\n"}}, wide,
         {"text/x-moz-url"}, {}, "https://other.example/", ""},
        {"no link at all", {{"text/plain", "https://k.example/p"}}, wide, {}, {}, "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QMimeData data;
        for (const auto& [format, bytes] : c.Data)
            data.setData(QString::fromUtf8(format), bytes);
        QStringList asked;
        const TDropOffer offer = ReadDropOffer(data, [&](const char* AFormat) {
            asked.append(QString::fromUtf8(AFormat));
            return c.Kept;
        });
        EXPECT_EQ(asked, c.Asked);
        EXPECT_EQ(offer.Files, c.Files);
        EXPECT_EQ(offer.Url, c.Url);
        EXPECT_EQ(offer.Title, c.Title);
    }
}

// A host object's failure is logged with the message and never thrown back into the page.
TEST(IdleBridge, AFailingMessageIsLoggedWithItsText) {
    TIdleBridge bridge([](const QString&) { throw std::runtime_error("no folder dialog today"); });
    EXPECT_NO_THROW(bridge.setObjectMessage(QStringLiteral("pick")));
    EXPECT_EQ(bridge.ObjectMessage(), "pick");
    const std::string log = test::ReadAll(AppDataFolder() / "exceptions.log");
    EXPECT_NE(log.find("no folder dialog today | Kontext: IdleBridge: pick"), std::string::npos) << log;
}
