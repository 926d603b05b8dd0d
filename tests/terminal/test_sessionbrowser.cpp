// The session browser: Claude's tools over real HTTP drive the tab's own browser, and the
// web pages it shows cannot reach the session.
#include "u_panelprobe.h"
#include "u_base64.h"
#include "u_browsercontrol.h"
#include "u_platform.h"
#include "u_termpanel.h"
#include "u_guitestenv.h"
#include "u_testenv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QThread>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <atomic>
#include <thread>

using namespace tsr;
using test::WaitUntil;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Whether this process holds a listening TCP socket on APort. Asks the kernel's socket table
// instead of binding the port: once we let it go, another program may take it at once.
bool ThisProcessListensOn(int APort) {
    std::set<std::string> ours; // inodes of our sockets
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (!ec && target.rfind("socket:[", 0) == 0)
            ours.insert(target.substr(8, target.size() - 9));
    }
    constexpr const char* kListen = "0A";
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(test::ReadAll(table));
        std::string line;
        std::getline(lines, line); // column titles
        while (std::getline(lines, line)) {
            // sl local rem st queues timer retransmits uid timeout inode ...
            std::istringstream f(line);
            std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            f >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const size_t colon = local.rfind(':');
            if (colon == std::string::npos || state != kListen)
                continue;
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == APort && ours.count(inode))
                return true;
        }
    }
    return false;
}

// A small web site on 127.0.0.1: a page that logs to the console, and one that tries to
// type into the session through every door it can think of.
class TSite {
public:
    TSite() {
        FServer.Get("/", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("<html><head><title>Fixture</title></head><body><h1>Hello from the fixture</h1>"
                          "<script>console.log('fixture loaded', 42); console.warn('careful');"
                          "setTimeout(function () { throw new Error('boom in page'); }, 0);</script>"
                          "</body></html>",
                          "text/html");
        });
        FServer.Get("/evil", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(R"(<html><body>evil<script>
              var msg = JSON.stringify({t: 'in', d: btoa('/exit 9\r')});
              function attempt() {
                try { window.chrome.webview.hostObjects.sync.corvid.ObjectMessage = msg; } catch (e) {}
                try { new QWebChannel(qt.webChannelTransport, function (c) {
                        for (var k in c.objects) c.objects[k].setObjectMessage(msg); }); } catch (e) {}
              }
              attempt(); setInterval(attempt, 100);
            </script></body></html>)",
                          "text/html");
        });
        FServer.Get("/leak", [this](const httplib::Request&, httplib::Response& r) {
            ++Leaks;
            r.set_content("got it", "text/plain");
        });
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
    }
    ~TSite() {
        FServer.stop();
        FThread.join();
    }
    std::string Url(const std::string& APath = "/") const {
        return "http://127.0.0.1:" + std::to_string(FPort) + APath;
    }

    int Port() const { return FPort; }
    std::atomic<int> Leaks{0};

private:
    httplib::Server FServer;
    int FPort = 0;
    std::thread FThread;
};

class TBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        Window = std::make_unique<QWidget>();
        Window->resize(900, 600);
        auto* layout = new QVBoxLayout(Window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        Panel = new TTerminalPanel(Window.get(), QString::fromStdString(Dir.Path().string()));
        Panel->OnBrowserUrlSet = [this](TTerminalPanel*) { ++UrlSets; };
        layout->addWidget(Panel);
        Window->show();
        Panel->InitTerminal();
        ASSERT_TRUE(WaitUntil([&] { return Probe(Panel).Session() != nullptr; }));
        ASSERT_TRUE(WaitUntil([&] { return Report().find("ready\n") != std::string::npos; }));
    }
    void TearDown() override {
        delete Panel;
        Window.reset();
    }
    std::string Report() { return test::ReadAll(Dir / "report.txt"); }

    // One JSON-RPC call over HTTP from another thread, as Claude Code makes it, while this
    // (the UI) thread keeps running.
    json Call(const std::string& AMethod, const json& AParams, const std::string& AToken = "") {
        json request = {{"jsonrpc", "2.0"}, {"id", ++Id}, {"method", AMethod}, {"params", AParams}};
        int status = -1;
        std::string body;
        bool done = false;
        std::thread t([&] {
            httplib::Client client("127.0.0.1", Panel->McpServer()->Port());
            client.set_read_timeout(30, 0);
            const std::string token = AToken.empty() ? Panel->McpServer()->Token() : AToken;
            if (auto r = client.Post("/mcp", {{"Authorization", "Bearer " + token}}, request.dump(), "application/json")) {
                status = r->status;
                body = r->body;
            }
            done = true;
        });
        WaitUntil([&] { return done; }, 30000);
        t.join();
        if (status != 200)
            return json{{"status", status}};
        return json::parse(body);
    }
    // The browser's answer to one of Claude's questions, asked directly on this thread.
    std::string Answer(const std::function<void(TMcpAnswer)>& AAsk) {
        auto got = std::make_shared<std::optional<std::string>>();
        AAsk([got](std::string AText) { *got = std::move(AText); });
        WaitUntil([&] { return got->has_value(); }, 70000);
        return got->value_or("(no answer)");
    }
    std::string EvalJs(const std::string& AScript) {
        return Answer([&](TMcpAnswer a) { Panel->McpEvalJs(AScript, std::move(a)); });
    }
    std::string Console() {
        return Answer([&](TMcpAnswer a) { Panel->McpGetConsole(std::move(a)); });
    }
    std::string PageText() {
        return Answer([&](TMcpAnswer a) { Panel->McpGetPageText(std::move(a)); });
    }
    std::string Screenshot() {
        return Answer([&](TMcpAnswer a) { Panel->McpScreenshotPngBase64(std::move(a)); });
    }
    std::string ToolText(const std::string& ATool, const json& AArgs = json::object()) {
        const json r = Call("tools/call", {{"name", ATool}, {"arguments", AArgs}});
        if (!r.contains("result"))
            return "no result: " + r.dump();
        return r["result"]["content"][0].value("text", std::string("(not text)"));
    }

    test::TTempDir Dir;
    test::TScopedEnv Command{"TSR_COMMAND", ("\"" + test::FakeClaudePath().string() + "\"").c_str()};
    test::TScopedEnv ReportFile{"FAKECLAUDE_REPORT", (Dir / "report.txt").c_str()};
    std::unique_ptr<QWidget> Window;
    TTerminalPanel* Panel = nullptr;
    int UrlSets = 0;
    int Id = 0;
};

} // namespace

TEST_F(TBrowserTest, ConfigurationFileIsPrivateAndReachesClaude) {
    ASSERT_NE(Panel->McpServer(), nullptr);
    const fs::path file = Panel->McpConfigPath().toStdString();
    EXPECT_EQ(file.parent_path(), test::RunRoot() / "run");
    EXPECT_EQ(file.filename(), "tsr-mcp-" + std::to_string(Panel->McpServer()->Port()) + ".json");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds the bearer token";
    const std::string text = test::ReadAll(file);
    ASSERT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    const json config = json::parse(text.substr(3));
    EXPECT_EQ(config["mcpServers"]["session-browser"]["headers"]["Authorization"],
              "Bearer " + Panel->McpServer()->Token());
    const std::string report = Report();
    EXPECT_NE(report.find("arg --mcp-config\narg " + file.string() + "\narg --strict-mcp-config\n"), std::string::npos)
        << report;
    // Beside it the tab's Claude Code settings: private too, naming the relay and this file,
    // and handed to Claude last.
    const fs::path settings = Panel->McpConfigPath().toStdString();
    const fs::path settingsFile = settings.parent_path() / ("tsr-settings-" + std::to_string(Panel->McpServer()->Port()) + ".json");
    ASSERT_EQ(::stat(settingsFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const json hooks = json::parse(test::ReadAll(settingsFile));
    EXPECT_NE(hooks["hooks"]["Stop"][0]["hooks"][0]["command"].get<std::string>().find("--hook '" + file.string() + "'"),
              std::string::npos);
    EXPECT_NE(report.find("arg --settings\narg " + settingsFile.string() + "\n"), std::string::npos) << report;
    delete Panel;
    Panel = nullptr;
    EXPECT_FALSE(fs::exists(file)) << "closing the tab deletes its file";
    EXPECT_FALSE(fs::exists(settingsFile)) << "and its settings";
}

TEST_F(TBrowserTest, ToolsDriveTheTabsBrowser) {
    TSite site;
    // Before any page: nothing to evaluate, an empty console, no address.
    EXPECT_EQ(ToolText("eval_js", {{"script", "1+1"}}).find("2"), std::string::npos);
    EXPECT_EQ(Console(), "[]");
    EXPECT_EQ(EvalJs("1+1"), "");
    Panel->ShowBrowserView();
    EXPECT_FALSE(Panel->BrowserViewVisible()) << "no address yet: no browser view";
    // Only pages are shown: a script address is refused and sets nothing.
    Panel->NavigateSessionBrowser(QStringLiteral("javascript://%0Adocument.title='owned'"));
    EXPECT_FALSE(Panel->BrowserViewVisible());
    EXPECT_FALSE(Panel->BrowserHasUrl());

    const json nav = Call("tools/call", {{"name", "navigate"}, {"arguments", {{"url", site.Url()}}}});
    ASSERT_FALSE(nav.contains("status")) << nav.dump();
    EXPECT_TRUE(Panel->BrowserViewVisible());
    EXPECT_EQ(UrlSets, 1);
    EXPECT_EQ(Panel->UrlEdit()->text().toStdString(), site.Url());
    ASSERT_TRUE(
        WaitUntil([&] { return PageText().find("Hello from the fixture") != std::string::npos; }));
    EXPECT_EQ(ToolText("eval_js", {{"script", "1+1"}}), "2");
    EXPECT_EQ(EvalJs("document.title"), "\"Fixture\"");
    // Nothing of the program's own pages is put into a web page: no channel, no host object.
    EXPECT_EQ(EvalJs("typeof QWebChannel"), "\"undefined\"");
    EXPECT_EQ(EvalJs("window.chrome && window.chrome.webview ? 1 : 0"), "0");
    EXPECT_NE(ToolText("get_page_text").find("Hello from the fixture"), std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return Console().find("boom in page") != std::string::npos; }));
    const json console = json::parse(ToolText("get_console"));
    ASSERT_GE(console.size(), 3u) << console.dump();
    EXPECT_EQ(console[2]["level"], "error");
    EXPECT_NE(console[2]["text"].get<std::string>().find("boom in page"), std::string::npos);
    EXPECT_EQ(console[0]["level"], "log");
    EXPECT_EQ(console[0]["text"], "fixture loaded 42");
    EXPECT_EQ(console[1]["level"], "warn");
    EXPECT_TRUE(console[0].contains("time"));
    EXPECT_EQ(Panel->McpCurrentUrl(), site.Url());

    const std::string shot = Screenshot();
    ASSERT_FALSE(shot.empty());
    EXPECT_EQ(shot.find('\n'), std::string::npos);
    const auto png = Base64Decode(shot);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->substr(1, 3), "PNG");
    // The picture is the view, at its size in device pixels.
    const auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t((*png)[at])) << 24) | (uint32_t(uint8_t((*png)[at + 1])) << 16) |
               (uint32_t(uint8_t((*png)[at + 2])) << 8) | uint32_t(uint8_t((*png)[at + 3]));
    };
    ASSERT_NE(Probe(Panel).WebBrowser(), nullptr);
    const qreal dpr = Probe(Panel).WebBrowser()->devicePixelRatioF();
    EXPECT_EQ(be32(16), uint32_t(Probe(Panel).WebBrowser()->width() * dpr));
    EXPECT_EQ(be32(20), uint32_t(Probe(Panel).WebBrowser()->height() * dpr));
    const json shotCall = Call("tools/call", {{"name", "screenshot"}, {"arguments", json::object()}});
    EXPECT_EQ(shotCall["result"]["content"][0]["type"], "image") << shotCall.dump().substr(0, 300);

    // A second address does not announce itself again; the view follows it.
    Panel->NavigateSessionBrowser(QString::fromStdString(site.Url("/?second")));
    EXPECT_EQ(UrlSets, 1);
    ASSERT_TRUE(WaitUntil([&] { return Panel->McpCurrentUrl() == site.Url("/?second"); }));
    // The loaded document's own address, not the one being asked for.
    const auto at = [&](const std::string& AUrl) {
        return WaitUntil([&] { return EvalJs("location.href") == "\"" + AUrl + "\""; });
    };
    ASSERT_TRUE(at(site.Url("/?second")));
    ToolText("go_back");
    ASSERT_TRUE(at(site.Url()));
    ToolText("go_forward");
    ASSERT_TRUE(at(site.Url("/?second")));
    EvalJs("window.__marker = 1");
    ToolText("reload");
    ASSERT_TRUE(WaitUntil([&] { return EvalJs("window.__marker === undefined") == "true"; }));

    // Addresses are handed back fully encoded, ready for any HTTP client.
    Panel->NavigateSessionBrowser(QString::fromUtf8(site.Url("/a b/\xC3\xA4?q=x y").c_str()));
    EXPECT_TRUE(WaitUntil([&] { return ToolText("current_url") == site.Url("/a%20b/%C3%A4?q=x%20y"); }))
        << ToolText("current_url");

    // Back to the terminal: the tools go quiet and the address stays known. The terminal page
    // was never unloaded, so nothing is reattached: Claude's screen keeps its size.
    const size_t before = Report().size();
    Panel->ToggleBrowserView();
    EXPECT_FALSE(Panel->BrowserViewVisible());
    EXPECT_EQ(ToolText("eval_js", {{"script", "1"}}), "");
    EXPECT_EQ(ToolText("get_console"), "[]");
    EXPECT_EQ(ToolText("current_url"), site.Url("/a%20b/%C3%A4?q=x%20y"));
    EXPECT_EQ(ToolText("screenshot"), "Screenshot failed.");
    EXPECT_TRUE(Panel->BrowserHasUrl());
    WaitUntil([] { return false; }, 600);
    EXPECT_EQ(Report().find("size ", before), std::string::npos) << Report().substr(before);
}

TEST_F(TBrowserTest, TheTerminalFollowsClaudeWhileTheBrowserIsShown) {
    TSite site;
    Panel->NavigateSessionBrowser(QString::fromStdString(site.Url()));
    ASSERT_TRUE(WaitUntil([&] { return PageText().find("Hello from the fixture") != std::string::npos; }));
    // Claude works while the user looks at the page: the tab follows its state and the
    // terminal page gets every line.
    Panel->InsertText("/work 1500\r");
    EXPECT_TRUE(WaitUntil([&] { return Panel->Busy(); })) << "the state is read while the page is shown";
    Panel->InsertText("written while away\r");
    ASSERT_TRUE(WaitUntil([&] { return Report().find("line written while away") != std::string::npos; }));
    const auto screen = [&] {
        return Probe(Panel).Browser()->ExecuteScriptWait("document.querySelector('.xterm-rows') ? "
                                                   "document.querySelector('.xterm-rows').innerText : ''", 3000);
    };
    EXPECT_TRUE(Panel->BrowserViewVisible());
    WaitUntil([] { return false; }, 1500);
    // Returning shows what was written meanwhile, with no second load of the terminal page
    // and no change of Claude's screen size.
    const size_t before = Report().size();
    bool reloaded = false;
    QObject::connect(Probe(Panel).Browser()->View(), &QWebEngineView::loadStarted, [&] { reloaded = true; });
    Panel->ShowTerminalView();
    EXPECT_TRUE(WaitUntil([&] { return screen().contains("You said: written while away"); }, 8000))
        << screen().toStdString();
    WaitUntil([] { return false; }, 500);
    EXPECT_FALSE(reloaded);
    EXPECT_EQ(Report().find("size ", before), std::string::npos) << Report().substr(before);
    Panel->InsertText("/size\r");
    EXPECT_TRUE(WaitUntil([&] { return Report().find("line /size") != std::string::npos; }));
}

TEST_F(TBrowserTest, EveryTabHasItsOwnConfigurationAndPort) {
    TTerminalPanel* second = new TTerminalPanel(Window.get(), QString::fromStdString(Dir.Path().string()));
    Window->layout()->addWidget(second);
    second->InitTerminal();
    ASSERT_NE(second->McpServer(), nullptr);
    const int port = second->McpServer()->Port();
    EXPECT_NE(port, Panel->McpServer()->Port());
    const fs::path file = second->McpConfigPath().toStdString();
    EXPECT_NE(file, fs::path(Panel->McpConfigPath().toStdString()));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(ThisProcessListensOn(port));
    delete second;
    EXPECT_FALSE(fs::exists(file));
    // The server has let its port go at once.
    EXPECT_FALSE(ThisProcessListensOn(port));
    EXPECT_TRUE(ThisProcessListensOn(Panel->McpServer()->Port())) << "the first tab's server stays";
}

// The terminal pages of all tabs share one renderer process (each of its own would cost its
// base memory again), also those of tabs opened later; a web page never shares one with
// another site's page or with the terminal.
TEST_F(TBrowserTest, TerminalPagesShareOneRendererAndEachWebSiteHasItsOwn) {
    TSite site;
    TTerminalPanel* second = new TTerminalPanel(Window.get(), QString::fromStdString(Dir.Path().string()));
    Window->layout()->addWidget(second);
    second->InitTerminal();
    const auto rendererOf = [](TBrowserControl* ABrowser) -> qint64 {
        return ABrowser ? ABrowser->View()->page()->renderProcessPid() : 0;
    };
    ASSERT_TRUE(WaitUntil([&] { return Probe(Panel).PageReady() && Probe(second).PageReady(); }));
    const qint64 terminal = rendererOf(Probe(Panel).Browser());
    ASSERT_GT(terminal, 0);
    EXPECT_EQ(rendererOf(Probe(second).Browser()), terminal);

    const auto shows = [&](TTerminalPanel* APanel, const std::string& AUrl) {
        APanel->NavigateSessionBrowser(QString::fromStdString(AUrl));
        return WaitUntil([&] {
            TBrowserControl* web = Probe(APanel).WebBrowser();
            return web && web->View()->url().toString().toStdString() == AUrl && !web->View()->title().isEmpty() &&
                   rendererOf(web) > 0;
        });
    };
    const std::string otherSite = "http://localhost:" + std::to_string(site.Port()) + "/";
    ASSERT_TRUE(shows(Panel, site.Url()));
    ASSERT_TRUE(shows(second, otherSite));
    const qint64 first = rendererOf(Probe(Panel).WebBrowser());
    EXPECT_NE(first, terminal);
    EXPECT_NE(rendererOf(Probe(second).WebBrowser()), terminal);
    EXPECT_NE(rendererOf(Probe(second).WebBrowser()), first) << "127.0.0.1 and localhost are two sites";
    delete second;
}

TEST_F(TBrowserTest, AWebPageCannotTypeIntoTheSession) {
    TSite site;
    const int pid = Probe(Panel).Session()->ProcessId();
    Panel->NavigateSessionBrowser(QString::fromStdString(site.Url("/evil")));
    ASSERT_TRUE(WaitUntil([&] { return PageText().find("evil") != std::string::npos; }));
    QElapsedTimer t;
    t.start();
    WaitUntil([] { return false; }, 1500);
    // Back to the terminal while the page keeps trying until it is gone.
    Panel->ShowTerminalView();
    WaitUntil([] { return false; }, 1500);
    EXPECT_EQ(Report().find("/exit 9"), std::string::npos) << Report();
    ASSERT_NE(Probe(Panel).Session(), nullptr);
    EXPECT_TRUE(Probe(Panel).Session()->Running());
    EXPECT_EQ(Probe(Panel).Session()->ProcessId(), pid);
    // The terminal page itself still works after the return.
    Panel->InsertText("/size\r");
    EXPECT_TRUE(WaitUntil([&] { return Report().find("line /size") != std::string::npos; }));
}

TEST_F(TBrowserTest, ClaudeCallsTheToolsFromItsOwnCommandLine) {
    TSite site;
    // The scripted Claude reads the configuration file named on its command line and calls
    // the server with the token from it, as Claude Code does.
    Panel->InsertText(QString::fromStdString("/mcp navigate {\"url\":\"" + site.Url() + "\"}\r"));
    ASSERT_TRUE(WaitUntil([&] { return Report().find("mcp {") != std::string::npos; })) << Report();
    EXPECT_TRUE(Panel->BrowserViewVisible());
    EXPECT_EQ(UrlSets, 1);
    ASSERT_TRUE(WaitUntil([&] { return EvalJs("location.href") == "\"" + site.Url() + "\""; }));
    // Typing into the session keeps working while the browser view is shown.
    Panel->InsertText("/mcp current_url\r");
    ASSERT_TRUE(WaitUntil([&] {
        const std::string r = Report();
        return r.find("mcp {", r.find("mcp {") + 1) != std::string::npos;
    }));
    EXPECT_NE(Report().find(site.Url(), Report().rfind("mcp {")), std::string::npos) << Report();
}

TEST_F(TBrowserTest, ALocalPageCanNeitherReadFilesNorSendThemOut) {
    TSite site;
    test::WriteAll(Dir / "secret.txt", "the token");
    // A page from disk, as Claude may open one, trying every road out it can think of.
    const std::string leak = "http://127.0.0.1:" + std::to_string(site.Port()) + "/leak";
    test::WriteAll(Dir / "attack.html", "<html><body>attack<script>"
        "window.results = {};"
        "function note(k, v) { window.results[k] = v; }"
        "var x = new XMLHttpRequest();"
        "try { x.open('GET', 'secret.txt', false); x.send(); note('file', x.responseText); }"
        "catch (e) { note('file', 'refused'); }"
        "fetch('" + leak + "?fetch').then(function (r) { note('fetch', 'sent'); }, function () { note('fetch', 'refused'); });"
        "new Image().src = '" + leak + "?img';"
        "try { var ws = new WebSocket('ws://127.0.0.1:" + std::to_string(site.Port()) + "/leak');"
        "  ws.onerror = function () { note('ws', 'refused'); }; ws.onopen = function () { note('ws', 'open'); }; }"
        "catch (e) { note('ws', 'refused'); }"
        "</script></body></html>");
    Panel->NavigateSessionBrowser(QString::fromStdString("file://" + (Dir / "attack.html").string()));
    ASSERT_TRUE(WaitUntil([&] { return PageText().find("attack") != std::string::npos; }));
    ASSERT_TRUE(WaitUntil([&] { return EvalJs("window.results && window.results.fetch && window.results.ws ? 1 : 0") == "1"; }))
        << EvalJs("JSON.stringify(window.results)");
    EXPECT_EQ(EvalJs("window.results.file"), "\"refused\"") << "another local file is not readable";
    EXPECT_EQ(EvalJs("window.results.fetch"), "\"refused\"");
    WaitUntil([] { return false; }, 500);
    EXPECT_EQ(site.Leaks.load(), 0) << "nothing reached the loopback server";
    // The program's own page, in the same tab, still loads what lies beside it.
    EXPECT_TRUE(WaitUntil([&] {
        return Probe(Panel).Browser()->ExecuteScriptWait("typeof Terminal", 3000) == "\"function\"";
    }));
    // An address typed by the person (or sent by Claude) is still followed from there.
    Panel->NavigateSessionBrowser(QString::fromStdString(site.Url()));
    EXPECT_TRUE(WaitUntil([&] { return PageText().find("Hello from the fixture") != std::string::npos; }));
}

TEST(SceneGraph, SoftwareRasterisersAreToldFromGraphicsCards) {
    const std::pair<const char*, bool> cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa X11 swrast", true},
        {"Software Rasterizer", true},
        {"Google SwiftShader", true},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"", false},
    };
    for (const auto& [renderer, software] : cases)
        EXPECT_EQ(IsSoftwareGlRenderer(renderer), software) << renderer;
}

// OpenGL is left out from the start only where it could not be anything but software, on X11,
// and never against a graphics choice the user made in the environment.
TEST(SceneGraph, OpenGlIsLeftOutOnlyOnAnX11DesktopWithoutAGpuDevice) {
    const struct {
        std::vector<std::string> Dri;
        bool Vendor;
        bool Gpu;
    } devices[] = {
        {{}, false, false},
        {{"by-path"}, false, false},
        {{"card0", "renderD128", "by-path"}, false, true},
        {{"renderD129"}, false, true},
        {{"card1"}, false, true}, // a display device: whether it draws is for OpenGL to tell
        {{}, true, true},
    };
    for (const auto& d : devices)
        EXPECT_EQ(HasGpuDevice(d.Dri, d.Vendor), d.Gpu) << ::testing::PrintToString(d.Dri) << d.Vendor;

    const char* const choices[] = {"QT_XCB_GL_INTEGRATION", "QT_QUICK_BACKEND", "QSG_RHI_BACKEND", "QMLSCENE_DEVICE"};
    std::vector<std::unique_ptr<test::TScopedEnv>> clean;
    for (const char* name : choices)
        clean.push_back(std::make_unique<test::TScopedEnv>(name, nullptr));
    const struct {
        const char* Name;
        const char* Display;
        const char* Wayland;
        const char* Platform;
        const char* Choice; // one of the user's graphics settings, set to "x"
        bool Gpu;
        bool Software;
    } cases[] = {
        {"X11 without a GPU", ":0", nullptr, nullptr, nullptr, false, true},
        {"X11 asked for by name", ":0", nullptr, "xcb", nullptr, false, true},
        {"a GPU", ":0", nullptr, nullptr, nullptr, true, false},
        {"Wayland", ":0", "wayland-0", nullptr, nullptr, false, false},
        {"another platform", ":0", nullptr, "offscreen", nullptr, false, false},
        {"no display", nullptr, nullptr, nullptr, nullptr, false, false},
        {"the user's OpenGL integration", ":0", nullptr, nullptr, "QT_XCB_GL_INTEGRATION", false, false},
        {"the user's scene graph", ":0", nullptr, nullptr, "QT_QUICK_BACKEND", false, false},
        {"the user's graphics API", ":0", nullptr, nullptr, "QSG_RHI_BACKEND", false, false},
    };
    for (const auto& c : cases) {
        test::TScopedEnv display("DISPLAY", c.Display), wayland("WAYLAND_DISPLAY", c.Wayland),
            platform("QT_QPA_PLATFORM", c.Platform);
        std::unique_ptr<test::TScopedEnv> choice;
        if (c.Choice)
            choice = std::make_unique<test::TScopedEnv>(c.Choice, "x");
        EXPECT_EQ(SoftwareFromTheStart(c.Gpu), c.Software) << c.Name;
    }
}
