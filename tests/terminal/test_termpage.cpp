// The terminal page's controller on its own: a scripted page and a scripted session stand in
// for Chromium and the pty, so starting, reattaching, state, input and output are checked in
// milliseconds.
#include "u_base64.h"
#include "u_json.h"
#include "u_guitestenv.h"
#include "u_termpage.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace tsr;
using test::WaitUntil;

namespace {

class TScriptedPage : public ITerminalPage {
public:
    struct TWrite {
        std::string Text;
        size_t Bytes;
    };
    void RunScript(const std::string& AScript) override { Scripts.push_back(AScript); }
    void Write(const std::string& AText, size_t ABytes) override { Writes.push_back({AText, ABytes}); }
    void Focus() override { ++Focused; }
    // Everything the page was asked to write, in order.
    std::string Written() const {
        std::string all;
        for (const TWrite& w : Writes)
            all += w.Text;
        return all;
    }
    // The session bytes the writes stand for, which is what the page acknowledges.
    size_t WrittenBytes() const {
        size_t n = 0;
        for (const TWrite& w : Writes)
            n += w.Bytes;
        return n;
    }
    std::vector<std::string> Scripts;
    std::vector<TWrite> Writes;
    int Focused = 0;
};

struct TSessionLog {
    std::string Input;
    std::vector<std::pair<int, int>> Sizes;
    int Starts = 0;
    bool ReadPaused = false;
};

class TScriptedSession : public ITerminalSession {
public:
    explicit TScriptedSession(TSessionLog& ALog) : FLog(ALog) {}
    void WriteBytes(std::string_view ABytes) override { FLog.Input += ABytes; }
    void Resize(uint16_t ACols, uint16_t ARows) override { FLog.Sizes.emplace_back(ACols, ARows); }
    void SetReadPaused(bool APaused) override { FLog.ReadPaused = APaused; }
    bool Running() const override { return true; }
    int ProcessId() const override { return 4242; }

private:
    TSessionLog& FLog;
};

std::string In(const std::string& AText) { return R"({"t":"in","d":")" + Base64Encode(AText) + R"("})"; }
std::string Ack(uint64_t ABytes) { return R"({"t":"ack","n":)" + std::to_string(ABytes) + "}"; }
// The page has finished this many key presses (and pastes); the answer to the host's question.
std::string KeysDone(int AKeys) { return R"({"t":"keys","k":)" + std::to_string(AKeys) + "}"; }
std::string KeysSync(int AKeys) { return R"({"t":"keys","sync":1,"k":)" + std::to_string(AKeys) + "}"; }

// Output that shows a lost, doubled or reordered piece: numbered, of changing length.
std::string Chunk(int ANumber, size_t ASize) {
    std::string c = "<" + std::to_string(ANumber) + ":";
    c.resize(std::max(ASize, c.size() + 1), static_cast<char>('a' + ANumber % 26));
    c.back() = '>';
    return c;
}

class TTermPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        Page.SetLive(true);
        Page.OnStateChanged = [this] { ++StateChanges; };
    }
    TScriptedPage View;
    TSessionLog Log;
    bool FailStart = false;
    bool ProgramMissing = false;
    TTermPage Page{nullptr, View, [this](int c, int r) -> std::unique_ptr<ITerminalSession> {
                       if (ProgramMissing)
                           throw TProgramNotFound("claude");
                       if (FailStart)
                           throw std::runtime_error("Cannot start \"claude\": No such file or directory");
                       ++Log.Starts;
                       Log.Sizes.emplace_back(c, r);
                       return std::make_unique<TScriptedSession>(Log);
                   }};
    int StateChanges = 0;
    // The page has parsed everything it was given.
    void AckAll() { Page.HandleMessage(Ack(Page.OutputUnacked())); }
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
    EXPECT_EQ(View.Written(), "") << "a new page has no terminal before it is ready";
    Page.HandleMessage(R"({"t":"ready","cols":90,"rows":20})");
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

// However many tabs wait, their blinks share one beat: one repeating timer, and both turn
// together; none is left once nobody waits.
TEST_F(TTermPageTest, WaitingTabsBlinkOnOneBeat) {
    TScriptedPage otherView;
    TSessionLog otherLog;
    TTermPage other{nullptr, otherView, [&](int, int) -> std::unique_ptr<ITerminalSession> {
                        return std::make_unique<TScriptedSession>(otherLog);
                    }};
    other.SetLive(true);
    const auto repeating = [&] {
        int n = 0;
        for (QObject* owner : {static_cast<QObject*>(qApp), static_cast<QObject*>(&Page), static_cast<QObject*>(&other)})
            for (QTimer* t : owner->findChildren<QTimer*>())
                n += t->isActive() && !t->isSingleShot();
        return n;
    };
    const int before = repeating();
    for (TTermPage* p : {&Page, &other}) {
        p->HandleMessage(R"({"t":"ready","cols":80,"rows":24})");
        p->HandleMessage(R"({"t":"state","s":"wait"})");
        ASSERT_TRUE(p->Waiting());
    }
    EXPECT_EQ(repeating(), before + 1);
    EXPECT_TRUE(Page.WaitBlinkOn() && other.WaitBlinkOn());
    ASSERT_TRUE(WaitUntil([&] { return !Page.WaitBlinkOn(); }, 3000));
    EXPECT_FALSE(other.WaitBlinkOn()) << "the two tabs blink out of step";
    ASSERT_TRUE(WaitUntil([&] { return Page.WaitBlinkOn(); }, 3000));
    EXPECT_TRUE(other.WaitBlinkOn());
    for (TTermPage* p : {&Page, &other})
        p->HandleMessage(R"({"t":"state","s":"idle"})");
    EXPECT_EQ(repeating(), before);
}

TEST_F(TTermPageTest, AFailedStartIsShownInRed) {
    FailStart = true;
    Page.HandleMessage(R"({"t":"ready","cols":80,"rows":24})");
    EXPECT_EQ(Page.Session(), nullptr);
    EXPECT_NE(View.Written().find("No such file or directory"), std::string::npos) << View.Written();
}

TEST_F(TTermPageTest, AMissingProgramIsExplainedAndEnterTriesAgainAtThePageSize) {
    ProgramMissing = true;
    Page.HandleMessage(R"({"t":"ready","cols":80,"rows":24})");
    EXPECT_EQ(Page.Session(), nullptr);
    for (const char* part : {"Failed to start Claude session: Cannot start \"claude\": No such file or directory",
                             "Claude Code was not found", "npm install -g @anthropic-ai/claude-code",
                             "Press Enter to try again."})
        EXPECT_NE(View.Written().find(part), std::string::npos) << part << "\n" << View.Written();

    // Other keys do nothing; Enter while it is still missing explains again.
    Page.HandleMessage(In("x"));
    Page.HandleMessage(R"({"t":"size","cols":100,"rows":30})");
    EXPECT_EQ(Log.Starts, 0);
    const size_t before = View.Written().size();
    AckAll();
    Page.HandleMessage(In("\r"));
    AckAll();
    EXPECT_EQ(Page.Session(), nullptr);
    EXPECT_NE(View.Written().find("Press Enter to try again.", before), std::string::npos);

    // Once it is there, Enter starts it at the size the page has now, and only once.
    ProgramMissing = false;
    Page.HandleMessage(In("\r"));
    ASSERT_NE(Page.Session(), nullptr);
    EXPECT_EQ(Log.Starts, 1);
    EXPECT_EQ(Log.Sizes, (std::vector<std::pair<int, int>>{{100, 30}}));
    Page.HandleMessage(In("\r"));
    EXPECT_EQ(Log.Starts, 1);
    EXPECT_EQ(Log.Input, "\r") << "from now on Enter is the session's";
}

TEST_F(TTermPageTest, AnyFailedStartCanBeRetried) {
    FailStart = true;
    Page.HandleMessage(R"({"t":"ready","cols":80,"rows":24})");
    EXPECT_EQ(View.Written().find("Claude Code was not found"), std::string::npos)
        << "only a missing program gets the explanation";
    EXPECT_NE(View.Written().find("Press Enter to try again."), std::string::npos);
    FailStart = false;
    // The page loaded again meanwhile: still no session until Enter.
    Page.HandleMessage(R"({"t":"ready","cols":90,"rows":20})");
    EXPECT_EQ(Log.Starts, 0);
    Page.HandleMessage(In("\x1b[13;28;13;1;0;1_"));
    EXPECT_EQ(Log.Starts, 1);
    EXPECT_EQ(Log.Sizes, (std::vector<std::pair<int, int>>{{90, 20}}));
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

// ---- keys that skip the page ---------------------------------------------------------

TEST(DirectKeyText, OnlyOnePrintableCharacterWithAtMostShift) {
    struct TCase {
        QString Text;
        Qt::KeyboardModifiers Mods;
        std::string Expected;
    };
    const TCase cases[] = {
        {"a", Qt::NoModifier, "a"},
        {"A", Qt::ShiftModifier, "A"},
        {" ", Qt::NoModifier, " "},
        {QString::fromUtf8("\xc3\xa9"), Qt::NoModifier, "\xc3\xa9"},            // é
        {QString::fromUtf8("\xe2\x82\xac"), Qt::GroupSwitchModifier, "\xe2\x82\xac"}, // € on AltGr
        {QString::fromUtf8("\xf0\x9f\x98\x80"), Qt::NoModifier, "\xf0\x9f\x98\x80"},  // two UTF-16 units
        {"\r", Qt::NoModifier, ""},
        {"\t", Qt::NoModifier, ""},
        {"\x7f", Qt::NoModifier, ""},
        {"\x1b", Qt::NoModifier, ""},
        {QString(QChar(0x85)), Qt::NoModifier, ""}, // a C1 control
        {"", Qt::NoModifier, ""},                   // arrows, function keys
        {"ab", Qt::NoModifier, ""},
        {"a", Qt::ControlModifier, ""},
        {"a", Qt::AltModifier, ""},
        {"a", Qt::MetaModifier, ""},
        {"1", Qt::KeypadModifier, ""}, // the keypad has a mode of its own
    };
    for (const TCase& c : cases)
        EXPECT_EQ(DirectKeyText(c.Text, c.Mods), c.Expected) << c.Text.toStdString() << " " << int(c.Mods);
}

TEST_F(TTermPageTest, APlainKeySkipsThePageOnlyWhenNothingBeforeItIsStillThere) {
    Page.HandleMessage(R"({"t":"ready","cols":80,"rows":24})");
    View.Scripts.clear();
    ASSERT_TRUE(Page.TypeKeyDirect("a"));
    EXPECT_EQ(Log.Input, "a");
    EXPECT_EQ(View.Scripts, std::vector<std::string>{TypedScript("a")}) << "the page is told, for its side of typing";

    // Enter goes through the page; keys typed before the page has passed it on follow it.
    Page.KeyToPage();
    EXPECT_FALSE(Page.TypeKeyDirect("b"));
    Page.KeyToPage();
    Page.HandleMessage(In("\r"));
    Page.HandleMessage(KeysDone(1));
    EXPECT_FALSE(Page.TypeKeyDirect("c")) << "b is still in the page";
    Page.KeyToPage();
    Page.HandleMessage(In("b"));
    Page.HandleMessage(In("c"));
    Page.HandleMessage(KeysDone(3));
    EXPECT_TRUE(Page.TypeKeyDirect("d"));
    EXPECT_EQ(Log.Input, "a\rbcd");

    // A paste the page asked for: keys wait until the page has passed the text on.
    Page.OnPaste = [this] { Page.PasteClipboardText("pasted"); };
    Page.HandleMessage(R"({"t":"paste"})");
    EXPECT_FALSE(Page.TypeKeyDirect("e")) << "the host has not even read the clipboard yet";
    Page.KeyToPage();
    ASSERT_TRUE(WaitUntil([&] { return View.Scripts.back() == PasteScript(Base64Encode("pasted")); }, 2000));
    EXPECT_FALSE(Page.TypeKeyDirect("f"));
    Page.KeyToPage();
    Page.HandleMessage(In("e"));
    Page.HandleMessage(In("pasted"));
    Page.HandleMessage(In("f"));
    Page.HandleMessage(KeysDone(6));
    EXPECT_TRUE(Page.TypeKeyDirect("g"));
    EXPECT_EQ(Log.Input, "a\rbcdepastedfg");
}

TEST_F(TTermPageTest, KeysGoThroughThePageWheneverItsTerminalMustSeeThem) {
    struct TCase {
        const char* Name;
        std::function<void(TTermPage&)> Setup;
    };
    const auto ready = [](TTermPage& p) { p.HandleMessage(R"({"t":"ready","cols":80,"rows":24})"); };
    const TCase cases[] = {
        {"the page is not ready yet", [](TTermPage&) {}},
        {"the program reads key records", [&](TTermPage& p) { ready(p); p.SessionData("\033[?9001h"); }},
        {"an input method composes", [&](TTermPage& p) { ready(p); p.InputMethodSeen(); }},
        {"another document started", [&](TTermPage& p) { ready(p); p.SetLive(false); }},
        {"a new document is not ready yet", [&](TTermPage& p) { ready(p); p.SetLive(false); p.SetLive(true); }},
        {"the session is being ended", [&](TTermPage& p) { ready(p); p.EndSession(); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScriptedPage view;
        TSessionLog log;
        TTermPage page(nullptr, view, [&](int, int) { return std::make_unique<TScriptedSession>(log); });
        page.SetLive(true);
        c.Setup(page);
        view.Scripts.clear();
        EXPECT_FALSE(page.TypeKeyDirect("x"));
        EXPECT_EQ(log.Input, "");
        EXPECT_TRUE(view.Scripts.empty());
    }
    // Without a session the key goes to the page, whose Enter may start one.
    FailStart = true;
    Page.HandleMessage(R"({"t":"ready","cols":80,"rows":24})");
    EXPECT_FALSE(Page.TypeKeyDirect("x"));
}

TEST_F(TTermPageTest, KeyCountsThatDisagreeAreSettledOnlyAfterAQuietWhile) {
    Page.HandleMessage(R"({"t":"ready","cols":80,"rows":24})");
    const auto asked = [&] { return std::count(View.Scripts.begin(), View.Scripts.end(), KeySyncScript()); };
    // The page says it finished more keys than it was given: no count of it is trusted now,
    // not even one that happens to agree.
    Page.HandleMessage(KeysDone(2));
    EXPECT_FALSE(Page.TypeKeyDirect("a"));
    Page.KeyToPage();
    Page.KeyToPage();
    Page.HandleMessage(KeysDone(3));
    Page.KeyToPage();
    EXPECT_FALSE(Page.TypeKeyDirect("b")) << "3 and 3 by chance, with a key still in the page";
    Page.KeyToPage();
    WaitUntil([] { return false; }, TPanelTuning::KeySyncMs / 2);
    EXPECT_EQ(asked(), 0) << "not while keys went to the page a moment ago";
    ASSERT_TRUE(WaitUntil([&] { return asked() == 1; }, 3 * TPanelTuning::KeySyncMs));
    // A key went to the page after the question: the answer cannot have counted it.
    Page.KeyToPage();
    Page.HandleMessage(KeysSync(5));
    EXPECT_FALSE(Page.TypeKeyDirect("c"));
    ASSERT_TRUE(WaitUntil([&] { return asked() == 2; }, 3 * TPanelTuning::KeySyncMs));
    Page.HandleMessage(KeysSync(6));
    EXPECT_TRUE(Page.TypeKeyDirect("d"));

    // A key the page never had: it falls behind for good, until the counts are settled.
    Page.KeyToPage();
    Page.HandleMessage(KeysDone(6));
    EXPECT_FALSE(Page.TypeKeyDirect("e"));
    ASSERT_TRUE(WaitUntil([&] { return asked() == 3; }, 3 * TPanelTuning::KeySyncMs));
    Page.HandleMessage(KeysSync(6));
    EXPECT_TRUE(Page.TypeKeyDirect("f"));
    EXPECT_EQ(Log.Input, "df");
}

// ---- output under flow control ----------------------------------------------------------

namespace {
using Flow = TOutputFlowTuning;
constexpr size_t kRead = 64 * 1024; // one pty read at most

class TTermPageFlowTest : public TTermPageTest {
protected:
    void SetUp() override {
        TTermPageTest::SetUp();
        Page.HandleMessage(R"({"t":"ready","cols":80,"rows":24})");
        View.Scripts.clear();
    }
    // Session output as the pty would read it; remembered for the comparison at the end.
    void Out(const std::string& AChunk) {
        Sent += AChunk;
        Page.SessionData(AChunk);
    }
    // Full reads until the session is asked to stop reading; returns how many it took.
    int FloodUntilPaused() {
        int n = 0;
        while (!Log.ReadPaused && n < 1000) {
            Out(Chunk(Next, kRead));
            ++Next;
            ++n;
        }
        return n;
    }
    // The page reports everything it was given as parsed, until nothing is left.
    void AckAll() {
        while (Page.OutputUnacked() > 0)
            Page.HandleMessage(Ack(Page.OutputUnacked()));
    }
    std::string Sent;
    int Next = 0;
};
} // namespace

TEST_F(TTermPageFlowTest, ABusyPageGetsGatheredOutputInFewPiecesAndABehindOneStopsTheSession) {
    Out(Chunk(Next++, kRead));
    EXPECT_EQ(View.Writes.size(), 1u) << "an idle page gets output at once";
    // The page is still parsing that: what comes meanwhile is gathered, and at the high mark
    // the session is told to stop reading.
    const int toPause = FloodUntilPaused();
    EXPECT_EQ(toPause, int(Flow::HighWaterBytes / kRead)) << "paused at the high mark";
    EXPECT_EQ(View.Writes.size(), 1u);
    // Reads already under way when the pause came are kept too, in order.
    for (int i = 0; i < 3; ++i)
        Out(Chunk(Next++, 1000 + i * 20000));
    EXPECT_EQ(Page.OutputWaiting(), Sent.size() - View.Written().size());
    // The page acknowledges: the gathered bytes go out as a few large pieces up to the window,
    // and with little left waiting the session reads again.
    const size_t gathered = Page.OutputWaiting();
    Page.HandleMessage(Ack(kRead));
    const size_t pieces = View.Writes.size() - 1;
    const size_t sent = std::min(gathered, Flow::WindowBytes);
    EXPECT_EQ(pieces, (sent + Flow::MaxDeliveryBytes - 1) / Flow::MaxDeliveryBytes);
    EXPECT_EQ(Page.OutputUnacked(), sent);
    EXPECT_FALSE(Log.ReadPaused);
    EXPECT_EQ(Sent.substr(0, View.Written().size()), View.Written());
    AckAll();
    EXPECT_EQ(View.Written(), Sent);
    // Acknowledgements that say nothing change nothing.
    Out("x");
    Page.HandleMessage(R"({"t":"ack","n":-5})");
    Page.HandleMessage(R"({"t":"ack"})");
    EXPECT_EQ(Page.OutputUnacked(), 1u);
}

TEST_F(TTermPageFlowTest, AFloodOfAnySizeArrivesWholeAndInOrderWithBoundedMemory) {
    // The session reads while it may (and a few reads more that were under way when it was
    // paused); the page parses a varying share of what it has at each step.
    struct TCase {
        const char* Name;
        int AckPercent; // of the unacknowledged bytes, per step
        int PerStep;    // reads per step while the session may read
    };
    const TCase cases[] = {{"page keeps up", 100, 1}, {"page slightly behind", 60, 3},
                           {"page far behind", 7, 8}, {"page crawls", 1, 16}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        View.Writes.clear();
        Sent.clear();
        size_t largest = 0, seen = 0;
        int inFlight = 0, reads = 0;
        while (Sent.size() < 40u * 1024 * 1024) {
            for (int i = 0; i < c.PerStep; ++i) {
                if (Log.ReadPaused && inFlight >= 4)
                    break;
                inFlight = Log.ReadPaused ? inFlight + 1 : 0;
                Out(Chunk(Next, 500 + (size_t(Next) * 7919) % kRead));
                ++Next;
                ++reads;
            }
            Page.HandleMessage(Ack(std::max<quint64>(1, Page.OutputUnacked() * c.AckPercent / 100)));
            ASSERT_LT(Page.OutputUnacked(), Flow::WindowBytes + Flow::MaxDeliveryBytes);
            ASSERT_LE(Page.OutputWaiting(), Flow::HighWaterBytes + 5 * kRead) << "a paused session stops the growth";
            for (; seen < View.Writes.size(); ++seen)
                largest = std::max(largest, View.Writes[seen].Text.size());
        }
        AckAll();
        EXPECT_FALSE(Log.ReadPaused);
        EXPECT_TRUE(View.Written() == Sent) << "lost, doubled or reordered output";
        EXPECT_EQ(View.WrittenBytes(), Sent.size()) << "the counts to acknowledge add up to what was read";
        EXPECT_LE(largest, Flow::MaxDeliveryBytes);
        if (c.AckPercent < 100) {
            EXPECT_LT(View.Writes.size(), size_t(reads) / 2) << "a busy page gets fewer, larger pieces";
        }
    }
}

TEST_F(TTermPageFlowTest, AReloadedPageIsOwedNothingAndNeverBlocksOutput) {
    FloodUntilPaused();
    ASSERT_TRUE(Log.ReadPaused);
    // The page goes away while it owes acknowledgements: the session may read again at
    // once, and what waited for the old page is dropped (the reattach repaints).
    Page.SetLive(false);
    EXPECT_FALSE(Log.ReadPaused);
    EXPECT_EQ(Page.OutputUnacked(), 0u);
    EXPECT_EQ(Page.OutputWaiting(), 0u);
    View.Writes.clear();
    Page.SetLive(true);
    Page.HandleMessage(Ack(Flow::WindowBytes)); // late word from the old page
    Out("fresh");
    Page.HandleMessage(R"({"t":"ready","cols":80,"rows":24})");
    EXPECT_EQ(View.Written(), "fresh") << "the new page gets output once it is ready";
    EXPECT_EQ(Page.OutputUnacked(), 5u);
    // A new page that never acknowledges still gets its full window before the pause.
    View.Writes.clear();
    Sent.clear();
    Page.HandleMessage(Ack(5));
    FloodUntilPaused();
    EXPECT_EQ(View.Written(), Sent.substr(0, View.Written().size()));
    EXPECT_GE(View.Written().size(), kRead);
    AckAll();
    EXPECT_EQ(View.Written(), Sent);
}

TEST_F(TTermPageFlowTest, TheEndOfTheSessionIsToldAfterItsKeptOutput) {
    Out(Chunk(Next++, kRead));
    FloodUntilPaused();
    Out("last words");
    Page.SessionExit(0);
    EXPECT_EQ(View.Written().find("last words"), std::string::npos) << "still kept back";
    AckAll();
    const std::string shown = View.Written();
    const size_t words = shown.find("last words"), red = shown.find("\033[31m");
    ASSERT_NE(words, std::string::npos);
    ASSERT_NE(red, std::string::npos);
    EXPECT_LT(words, red);
}

TEST_F(TTermPageTest, ClipboardTextGoesThroughThePageUnlessTheProgramWantsKeyRecords) {
    Page.PasteClipboardText("before start");
    EXPECT_TRUE(View.Scripts.empty()) << "no session, nothing to paste into";
    Page.HandleMessage(R"({"t":"ready","cols":80,"rows":24})");
    View.Scripts.clear();
    Page.PasteClipboardText("two\nlines \xC3\xA4");
    ASSERT_EQ(View.Scripts.size(), 1u);
    EXPECT_EQ(View.Scripts[0], "window.__paste && window.__paste(\"" + Base64Encode("two\nlines \xC3\xA4") + "\");");
    EXPECT_EQ(Log.Input, "") << "the page's paste comes back as input";
    // The program switched on Windows key records: Ctrl+V as a key record, nothing through the page.
    Page.SessionData("\033[?9001h");
    View.Scripts.clear();
    Page.PasteClipboardText("text");
    EXPECT_EQ(Log.Input, "\033[86;47;22;1;8;1_");
    EXPECT_EQ(View.Written().find("text"), std::string::npos);
    Page.SessionData("\033[?9001l");
    Log.Input.clear();
    View.Scripts.clear();
    Page.PasteClipboardText("");
    EXPECT_TRUE(View.Scripts.empty());
    EXPECT_EQ(Log.Input, "");
}

// ---- a session that starts while its first page loads -----------------------------------

namespace {
class TTermPageBeforeTest : public TTermPageTest {
protected:
    // No page yet: the view has only begun to load its first one.
    void SetUp() override {
        Page.OnStateChanged = [this] { ++StateChanges; };
    }
    void Ready(int ACols, int ARows) {
        Page.HandleMessage(R"({"t":"ready","cols":)" + std::to_string(ACols) + R"(,"rows":)" +
                           std::to_string(ARows) + "}");
    }
    // Waits past the reattach's second step, which would come by now.
    static void PastReattach() { QTest::qWait(TPanelTuning::ReattachMs + 100); }
};
} // namespace

TEST_F(TTermPageBeforeTest, ItsOutputWaitsForThePageWholeAndInOrderAndBounded) {
    Page.StartBeforePage(100, 30);
    ASSERT_EQ(Log.Starts, 1);
    EXPECT_EQ(Log.Sizes, (std::vector<std::pair<int, int>>{{100, 30}}));
    std::string sent;
    for (int n = 0; !Log.ReadPaused && n < 1000; ++n) {
        sent += Chunk(n, kRead);
        Page.SessionData(Chunk(n, kRead));
    }
    EXPECT_TRUE(Log.ReadPaused) << "a page that takes long to load does not make memory grow";
    Page.WriteToTerminal("note");
    sent += "note";
    // The view loads: a document starts, finishes, and its terminal reports ready.
    Page.SetLive(false);
    Page.SetLive(true);
    EXPECT_TRUE(View.Writes.empty()) << "nothing before the page's terminal exists";
    Page.StartBeforePage(90, 20);
    Ready(100, 30);
    EXPECT_EQ(Log.Starts, 1);
    while (Page.OutputUnacked() > 0)
        AckAll();
    EXPECT_TRUE(View.Written() == sent) << "lost, doubled or reordered output";
    EXPECT_FALSE(Log.ReadPaused);
    PastReattach();
    EXPECT_EQ(Log.Sizes.size(), 1u) << "the page had the size: no resize and no repaint";
}

TEST_F(TTermPageBeforeTest, ThePageHasTheLastWordOnTheSize) {
    struct TCase {
        const char* Name;
        bool EarlyStart;     // the session was started before the page
        bool LoadedAgain;    // the first page went away again before it was ready
        std::vector<std::pair<int, int>> Sizes;
        const char* Written; // what the page shows of "banner"
    };
    const TCase cases[] = {
        {"the guess was wrong: one resize to the page's size", true, false, {{100, 30}, {80, 24}}, "banner"},
        {"the first page went away: its output is gone, the reattach repaints", true, true,
         {{100, 30}, {80, 23}, {80, 24}}, ""},
        {"no guess: the session starts at the page's size", false, false, {{80, 24}}, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Log = {};
        View.Writes.clear();
        TTermPage page(nullptr, View, [this](int ACols, int ARows) -> std::unique_ptr<ITerminalSession> {
            ++Log.Starts;
            Log.Sizes.emplace_back(ACols, ARows);
            return std::make_unique<TScriptedSession>(Log);
        });
        if (c.EarlyStart) {
            page.StartBeforePage(100, 30);
            page.SessionData("banner");
        }
        page.SetLive(true);
        if (c.LoadedAgain) {
            page.SetLive(false);
            page.SetLive(true);
        }
        page.StartBeforePage(100, 30); // too late once a page was there
        page.HandleMessage(R"({"t":"ready","cols":80,"rows":24})");
        PastReattach();
        EXPECT_EQ(Log.Starts, 1);
        EXPECT_EQ(Log.Sizes, c.Sizes);
        EXPECT_EQ(View.Written(), c.Written);
    }
}

TEST_F(TTermPageBeforeTest, AStartThatFailedBeforeThePageIsShownThereAndEnterTriesAgain) {
    ProgramMissing = true;
    Page.StartBeforePage(100, 30);
    EXPECT_EQ(Page.Session(), nullptr);
    Page.SetLive(true);
    const int focusedBefore = View.Focused;
    Ready(80, 24);
    EXPECT_NE(View.Written().find("claude"), std::string::npos) << View.Written();
    EXPECT_GT(View.Focused, focusedBefore) << "the page takes the keys, so Enter can reach it";
    ProgramMissing = false;
    Page.HandleMessage(In("\r"));
    ASSERT_NE(Page.Session(), nullptr);
    EXPECT_EQ(Log.Sizes, (std::vector<std::pair<int, int>>{{80, 24}})) << "the retry starts at the page's size";
}

// Keys pressed before the page is ready wait for it and are handed on in the order they were
// pressed; a plain character goes ahead to a running session only while nothing waits before
// it (and the program reads no key records, which only the page makes).
TEST_F(TTermPageBeforeTest, KeysPressedBeforeThePageWaitForItInOrder) {
    using W = TTermPage::TKeyWay;
    struct TCase {
        const char* Name;
        bool EarlyStart;
        const char* Output; // the session's output before the page
        const char* Direct; // what reached the session without the page, in the end
        std::vector<std::string> ToPage;
    };
    const TCase cases[] = {
        {"the session runs: letters go ahead until a key waits", true, "", "ab", {"Enter", "c", "d"}},
        {"no session before the page: it starts, then the letters before Enter", false, "", "ab", {"Enter", "c", "d"}},
        {"the program reads key records", true, "\033[?9001h", "", {"a", "b", "Enter", "c", "d"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScriptedPage view;
        TSessionLog log;
        TTermPage page(nullptr, view, [&](int, int) { return std::make_unique<TScriptedSession>(log); });
        if (c.EarlyStart) {
            page.StartBeforePage(80, 24);
            page.SessionData(c.Output);
        }
        std::vector<std::string> toPage;
        const auto press = [&](const std::string& AText, const std::string& AName) {
            return page.TakeKey(AText, [&toPage, AName] { toPage.push_back(AName); });
        };
        press("a", "a");
        press("b", "b");
        EXPECT_EQ(press("", "Enter"), W::Held);
        EXPECT_EQ(press("c", "c"), W::Held) << "never ahead of Enter";
        EXPECT_EQ(log.Input, c.EarlyStart ? c.Direct : "");
        page.SetLive(false);
        page.SetLive(true);
        page.HandleMessage(R"({"t":"ready","cols":80,"rows":24})");
        EXPECT_TRUE(toPage.empty()) << "not from within the page's own ready";
        EXPECT_EQ(press("d", "d"), W::Held) << "behind the keys still waiting";
        ASSERT_TRUE(WaitUntil([&] { return page.HeldKeys() == 0; }, 2000));
        EXPECT_EQ(log.Input, c.Direct);
        EXPECT_EQ(toPage, c.ToPage);
        EXPECT_EQ(press("e", "e"), W::Page) << "the page has not passed the keys before it on yet";
    }
}

TEST_F(TTermPageTest, KeysPressedWhileThePageLoadsAgainWaitForIt) {
    using W = TTermPage::TKeyWay;
    Page.HandleMessage(R"({"t":"ready","cols":80,"rows":24})");
    std::vector<std::string> toPage;
    const auto press = [&](const std::string& AText, const std::string& AName) {
        return Page.TakeKey(AText, [&toPage, AName] { toPage.push_back(AName); });
    };
    EXPECT_EQ(press("a", "a"), W::Direct);
    // Reloaded (or its renderer ended): the new document loads.
    Page.SetLive(false);
    EXPECT_EQ(press("b", "b"), W::Direct) << "the session is there";
    EXPECT_EQ(press("", "Up"), W::Held);
    EXPECT_TRUE(Page.HoldInput([&] { toPage.push_back("composed"); })) << "an input method's text waits too";
    Page.SetLive(true);
    EXPECT_EQ(press("c", "c"), W::Held) << "loaded, not ready";
    Page.HandleMessage(R"({"t":"ready","cols":80,"rows":24})");
    ASSERT_TRUE(WaitUntil([&] { return Page.HeldKeys() == 0; }, 2000));
    EXPECT_EQ(Log.Input, "ab");
    EXPECT_EQ(toPage, (std::vector<std::string>{"Up", "composed", "c"}));
    EXPECT_FALSE(Page.HoldInput([] {})) << "nothing waits any more";
}
