// The terminal page's controller on its own: a scripted page and a scripted session stand in
// for Chromium and the pty, so starting, reattaching, state, input and output are checked in
// milliseconds.
#include "u_base64.h"
#include "u_guitestenv.h"
#include "u_termpage.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace tsr;
using test::WaitUntil;

namespace {

class TScriptedPage : public ITerminalPage {
public:
    void RunScript(const std::string& AScript) override { Scripts.push_back(AScript); }
    void Focus() override { ++Focused; }
    // What the page was asked to write, decoded.
    std::string Written() const {
        std::string all;
        for (const std::string& s : Scripts) {
            const size_t open = s.find("__write(\"");
            if (open == std::string::npos)
                continue;
            const size_t from = open + 9;
            all += Base64Decode(s.substr(from, s.find('"', from) - from)).value_or("?");
        }
        return all;
    }
    std::vector<std::string> Scripts;
    int Focused = 0;
};

struct TSessionLog {
    std::string Input;
    std::vector<std::pair<int, int>> Sizes;
    int Starts = 0;
};

class TScriptedSession : public ITerminalSession {
public:
    explicit TScriptedSession(TSessionLog& ALog) : FLog(ALog) {}
    void WriteBytes(std::string_view ABytes) override { FLog.Input += ABytes; }
    void Resize(uint16_t ACols, uint16_t ARows) override { FLog.Sizes.emplace_back(ACols, ARows); }
    bool Running() const override { return true; }
    int ProcessId() const override { return 4242; }

private:
    TSessionLog& FLog;
};

std::string In(const std::string& AText) { return R"({"t":"in","d":")" + Base64Encode(AText) + R"("})"; }

class TTermPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        Page.SetLive(true);
        Page.OnStateChanged = [this] { ++StateChanges; };
    }
    TScriptedPage View;
    TSessionLog Log;
    bool FailStart = false;
    TTermPage Page{nullptr, View, [this](int c, int r) -> std::unique_ptr<ITerminalSession> {
                       if (FailStart)
                           throw std::runtime_error("Cannot start \"claude\": No such file or directory");
                       ++Log.Starts;
                       Log.Sizes.emplace_back(c, r);
                       return std::make_unique<TScriptedSession>(Log);
                   }};
    int StateChanges = 0;
};

} // namespace

TEST_F(TTermPageTest, ReadyStartsOnceAndALaterReadyReattaches) {
    Page.HandleMessage(R"({"t":"ready","cols":120,"rows":40})");
    ASSERT_EQ(Log.Starts, 1);
    EXPECT_EQ(Log.Sizes, (std::vector<std::pair<int, int>>{{120, 40}}));
    EXPECT_GE(View.Focused, 1);
    // The page loaded again: one row less at once, the true size a moment later.
    Page.HandleMessage(R"({"t":"ready","cols":100,"rows":30})");
    EXPECT_EQ(Log.Starts, 1) << "never a second child";
    ASSERT_EQ(Log.Sizes.size(), 2u);
    EXPECT_EQ(Log.Sizes[1], std::make_pair(100, 29));
    ASSERT_TRUE(WaitUntil([&] { return Log.Sizes.size() == 3; }, 2000));
    EXPECT_EQ(Log.Sizes[2], std::make_pair(100, 30));
}

TEST_F(TTermPageTest, KeysAndSizesReachTheSessionOnlyFromALivePage) {
    Page.HandleMessage(R"({"t":"ready","cols":80,"rows":24})");
    Page.HandleMessage(In("hello\r"));
    Page.HandleMessage(R"({"t":"size","cols":90,"rows":20})");
    EXPECT_EQ(Log.Input, "hello\r");
    EXPECT_EQ(Log.Sizes.back(), std::make_pair(90, 20));
    // Another document started in the view: nothing it says reaches the session, and the
    // session's output waits for the terminal page.
    Page.SetLive(false);
    Page.HandleMessage(In("/exit 9\r"));
    Page.HandleMessage(R"({"t":"size","cols":20,"rows":5})");
    Page.SessionData("while away");
    EXPECT_EQ(Log.Input, "hello\r");
    EXPECT_EQ(Log.Sizes.back(), std::make_pair(90, 20));
    EXPECT_EQ(View.Written().find("while away"), std::string::npos);
    Page.SetLive(true);
    Page.SessionData("back");
    EXPECT_EQ(View.Written(), "back");
    EXPECT_EQ(Page.OutputChunks(), 2u) << "every chunk is counted, shown or not";
}

TEST_F(TTermPageTest, ScreenStatesDriveBusyWaitingAndTheBlink) {
    Page.HandleMessage(R"({"t":"ready","cols":80,"rows":24})");
    Page.HandleMessage(R"({"t":"state","s":"busy"})");
    EXPECT_TRUE(Page.Busy());
    EXPECT_FALSE(Page.Waiting());
    const int afterBusy = StateChanges;
    Page.HandleMessage(R"({"t":"state","s":"busy"})");
    EXPECT_EQ(StateChanges, afterBusy) << "a repeated state is no change";
    Page.HandleMessage(R"({"t":"state","s":"wait"})");
    EXPECT_TRUE(Page.Waiting());
    EXPECT_FALSE(Page.Busy());
    EXPECT_TRUE(Page.WaitBlinkOn());
    ASSERT_TRUE(WaitUntil([&] { return !Page.WaitBlinkOn(); }, 3000)) << "the blink turns";
    Page.HandleMessage(R"({"t":"state","s":"idle"})");
    EXPECT_FALSE(Page.Waiting());
    EXPECT_FALSE(Page.WaitBlinkOn());
    // The end of the session ends Busy and says so in red.
    Page.HandleMessage(R"({"t":"state","s":"busy"})");
    Page.SessionExit(3);
    EXPECT_FALSE(Page.Busy());
    EXPECT_NE(View.Written().find("\033[31m"), std::string::npos) << View.Written();
}

TEST_F(TTermPageTest, AFailedStartIsShownInRed) {
    FailStart = true;
    Page.HandleMessage(R"({"t":"ready","cols":80,"rows":24})");
    EXPECT_EQ(Page.Session(), nullptr);
    EXPECT_NE(View.Written().find("No such file or directory"), std::string::npos) << View.Written();
}

TEST_F(TTermPageTest, MessagesThatChangeTheWindowWaitUntilThePageWriteReturned) {
    int toggles = 0, pastes = 0, tab = 0;
    Page.OnToggleView = [&] { ++toggles; };
    Page.OnPaste = [&] { ++pastes; };
    Page.OnTab = [&](int n, bool) { tab = n; };
    Page.HandleMessage(R"({"t":"toggleview"})");
    Page.HandleMessage(R"({"t":"paste"})");
    Page.HandleMessage(R"({"t":"tab","n":3})");
    EXPECT_EQ(toggles + pastes + tab, 0) << "not inside the page's own call";
    ASSERT_TRUE(WaitUntil([&] { return toggles == 1 && pastes == 1 && tab == 3; }, 2000));
    // Once the session is being ended nothing deferred runs any more.
    Page.HandleMessage(R"({"t":"toggleview"})");
    Page.EndSession();
    WaitUntil([] { return false; }, 50);
    EXPECT_EQ(toggles, 1);
}

TEST_F(TTermPageTest, MessagesAreTypedAsOneAndPastesWaitForEnter) {
    Page.HandleMessage(R"({"t":"ready","cols":80,"rows":24})");
    Page.TypeMessage("one\r\ntwo");
    EXPECT_EQ(Log.Input, "one\ntwo\r") << "no bracketed paste asked for: line feeds, one Enter";
    Log.Input.clear();
    Page.SessionData("\033[?2004h");
    Page.Paste("a\nb");
    EXPECT_EQ(Log.Input, "\033[200~a\rb\033[201~");
}
