// The terminal page's side of a tab: it starts the session when the page is ready (or, at
// the size the page will have, while it loads), pumps
// output into the page and the page's keys and size into the session, reattaches after the
// page loaded again, and turns the page's screen reports into Busy, Waiting and the blink.
// It reaches the page and the session only through ITerminalPage and ITerminalSession, so it
// is tested with scripted ones; widgets, views and tabs belong to the panel around it.
#pragma once

#include "u_outputflow.h"
#include "u_pastemode.h"
#include "u_sessionhooks.h"
#include "u_termports.h"
#include "u_termscripts.h"

#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>

class QTimer;

namespace tsr {

struct TPanelTuning {
    // Chromium keeps adding widgets that would take drops away from the main window.
    static constexpr int DropTargetRevokeMs = 700;
    // Panel resizes are coalesced into one page refit.
    static constexpr int RefitMs = 80;
    // After a reload, the console goes one row smaller and this much later back, so
    // Claude repaints its whole screen into the fresh page.
    static constexpr int ReattachMs = 150;
    // Blink phase while Claude waits for an answer.
    static constexpr int WaitBlinkMs = 600;
    // A background tab's view is parked at this size (in pixels, both ways): its frames shrink
    // to nothing, and the page never fits itself to it (term.html knows the same number).
    static constexpr int ParkedViewPx = 8;
    // The frames a parked view let go are given back to the system this long after the last
    // tab went to the background, so switching tabs quickly trims once.
    static constexpr int ReturnMemoryMs = 2000;
    // A terminal page whose renderer ends again this soon after it was reloaded for that is
    // not reloaded once more.
    static constexpr int RendererRetryMs = 10000;
    // The page and the host count the keys that went through the page; should the counts
    // disagree (a key the page never had), they are made to agree again once no key has gone
    // to the page for this long, and until then every key goes through the page.
    static constexpr int KeySyncMs = 1000;
};

// The text of a key that the page's terminal would pass on unchanged whatever its modes: one
// printable character, with no modifier but Shift (or the third-level shift that some
// layouts type characters with). Empty for any other key: it goes through the page.
std::string DirectKeyText(const QString& AText, Qt::KeyboardModifiers AModifiers);

class TTermPage : public QObject {
    Q_OBJECT
public:
    // Starts the session at the page's size; raises when it cannot be started.
    using TSessionStarter = std::function<std::unique_ptr<ITerminalSession>(int ACols, int ARows)>;

    TTermPage(QObject* AParent, ITerminalPage& APage, TSessionStarter AStart);
    ~TTermPage() override;

    // The page finished loading (ALive: it is the terminal page and its bridge is open) or a
    // new document started (false): only a live page gets output and may speak. Either way
    // the output flow starts afresh, as a page that went away acknowledges nothing any more,
    // and output waits for the new page's "ready". Only the first page finds the output of a
    // session that started before it kept for it.
    void SetLive(bool ALive);
    bool Live() const { return FLive; }
    // One message the page wrote to its host object.
    void HandleMessage(const std::string& AText);
    // Starts the session before the first page is ready, at the size that page will have:
    // the program loads while the page does. Its output waits for the page; should the page
    // come out another size after all, the session gets the page's size.
    void StartBeforePage(int ACols, int ARows);

    // What the session reports.
    void SessionData(const std::string& AChunk);
    void SessionExit(uint32_t AExitCode);
    // Ends the session (and its whole process tree) now; no event follows.
    void EndSession();
    ITerminalSession* Session() const { return FSession.get(); }

    // Host text into the page (e.g. red status lines).
    void WriteToTerminal(const std::string& AText);
    // Typed into the session as it stands / as one message, submitted once / as one paste.
    void InsertText(const std::string& AText);
    void TypeMessage(const std::string& AText);
    void Paste(const std::string& AText);
    // The clipboard's text for Ctrl+V or a right click: a program that switched on Windows key
    // records gets the key record of Ctrl+V and reads the clipboard itself; any other gets the
    // text through the page's own paste, bracketed when it asked for that.
    void PasteClipboardText(const std::string& AText);
    // A key the page's terminal would only pass on as AText (DirectKeyText): written to the
    // session at once, without the round trip through the page, when nothing typed earlier is
    // still on its way through the page (it would come after), the program reads no key
    // records and no input method composes. The page is told, for what typing does to it.
    // False: the key goes to the page as usual, and the caller reports it with KeyToPage.
    bool TypeKeyDirect(const std::string& AText);
    // A key press went to the page: keys typed after it go through the page too, until the
    // page reports it finished.
    void KeyToPage();

    // Where a key press goes. AText is its DirectKeyText; AToPage hands the key to the page as
    // it was pressed, and is kept for as long as the key waits. A page that is not ready (not
    // loaded yet, or loading again) would lose it, so until it is ready every key is held, in
    // order, and handed on once it is; a plain character with nothing held before it goes to
    // a running session at once instead (unless the program reads key records). Once the page
    // is ready: Direct as TypeKeyDirect, else Page (counted with KeyToPage; the caller lets
    // the key go on).
    enum class TKeyWay { Direct, Page, Held };
    using TKeyToPage = std::function<void()>;
    TKeyWay TakeKey(const std::string& AText, TKeyToPage AToPage);
    // An input method event on its way to the page: held like a key while keys are held
    // (true), else it goes on to the page uncounted (the page counts no key for it).
    bool HoldInput(TKeyToPage AToPage);
    size_t HeldKeys() const { return FHeld.size(); }
    // The page has passed on every key press and paste it was given, as far as the host knows.
    bool PageKeysFinished() const { return !FKeysOutOfStep && FInputsToPage == FInputsFinished; }
    // An input method (or a compose key) speaks to the page: from now on every key goes
    // through the page, whose composition knows what belongs together.
    void InputMethodSeen();
    bool BracketedPaste() const { return FPasteMode.BracketedPaste(); }
    bool KeyRecords() const { return FPasteMode.KeyRecords(); }

    // What a hook says the session does now; joined with the screen's reports by the rule of
    // TSessionStateArbiter.
    void ApplyHookState(TSessionState AState);

    bool Busy() const { return FBusy; }
    bool Waiting() const { return FWaiting; }
    // What the page's screen said last ("idle", "busy", "wait"; empty before it spoke), whether
    // or not it decided the state.
    const std::string& ScreenState() const { return FState; }
    bool WaitBlinkOn() const { return FWaitBlinkOn; }
    quint64 OutputChunks() const { return FOutputChunks; }
    quint64 OutputBytes() const { return FOutputBytes; }
    // How many pieces the output went to the page in.
    quint64 OutputDeliveries() const { return FOutputDeliveries; }
    // Output handed to the page and not yet reported parsed, and output kept back meanwhile.
    quint64 OutputUnacked() const { return FFlow.Unacked(); }
    quint64 OutputWaiting() const { return FFlow.Waiting(); }

    // The page reported "ready" with its size, before the session starts or reattaches.
    std::function<void(int ACols, int ARows)> OnReady;
    // The page's ready message told how it measured its cells.
    std::function<void(const TCellGeometry& ACells)> OnCellsMeasured;
    // The session has started.
    std::function<void()> OnStarted;
    // Busy, Waiting or the blink phase changed.
    std::function<void()> OnStateChanged;
    // Deferred until the page's write has returned, so they may change the browser.
    std::function<void()> OnPaste;
    std::function<void()> OnToggleView;
    std::function<void(int ATabNumber, bool ARename)> OnTab;
    std::function<void(int AToken)> OnVideoEnded;
    // The page could not play the video it was given with AToken.
    std::function<void(int AToken)> OnVideoFailed;

private:
    void PageReady(int ACols, int ARows);
    void StartSession(int ACols, int ARows);
    // After a failed start, Enter in the tab: the same start once more at the page's size.
    void RetryStart();
    // Writes the failure and the hint that Enter tries again.
    void OfferRetry(const std::string& AFailure);
    void Reattach(int ACols, int ARows);
    void ApplyScreenState(const std::string& AState);
    void ApplyState(TSessionState AState);
    void SetBusyFlag(bool ABusy);
    void NotifyStateChanged();
    void Defer(std::function<void()> AWork);
    void KeysFinished(long long AKeys, bool ASync);
    // Whether a key pressed now has to wait: the page cannot take it, or keys before it wait.
    bool HoldsKeys() const { return !FLive || !FPageReady || !FHeld.empty(); }
    // Hands the held keys on once the page's ready has returned, in the order they came.
    void ReleaseHeldKeysSoon();
    void ReleaseHeldKeys();
    // (Re)starts the wait after which disagreeing key counts are settled.
    void WaitForKeySync();
    // Whether output and host text go into the flow: for a live page, and for the first page
    // before it is there.
    bool TakesOutput() const { return !FEnding && (FLive || !FHadPage); }

    ITerminalPage& FPage;
    TSessionStarter FStart;
    std::unique_ptr<ITerminalSession> FSession;
    bool FLive = false;
    // A page has been live once: from then on output goes only to a live page.
    bool FHadPage = false;
    // The session started before its page and all its output is still kept for that page,
    // so the page's ready needs no repaint, at most the page's size.
    bool FStartedBeforePage = false;
    bool FStarted = false;
    bool FEnding = false;
    // The start failed and Enter tries again.
    bool FRetryOffered = false;
    // The page's size as last reported.
    int FCols = 0;
    int FRows = 0;
    std::string FState;
    bool FBusy = false;
    bool FWaiting = false;
    bool FWaitBlinkOn = false;
    QTimer* FReattachTimer = nullptr;
    TSessionStateArbiter FArbiter;
    QTimer* FGraceTimer = nullptr;
    int FReattachCols = 0;
    int FReattachRows = 0;
    TPasteModeTracker FPasteMode;
    // Key presses and pastes given to the current page, and how many of them it has finished
    // (its input sent on): only when the two agree may a key skip the page.
    long long FInputsToPage = 0;
    long long FInputsFinished = 0;
    // The page reported more finished than it was given: only a settlement puts that right.
    bool FKeysOutOfStep = false;
    // The current page said "ready": its terminal is there to be told about typed keys.
    bool FPageReady = false;
    bool FInputMethod = false;
    // The page asked for a paste, which the host has not handed back yet.
    bool FPasteComing = false;
    // The count of keys to the page when the page was asked for its own (-1: not asked).
    long long FKeySyncAt = -1;
    QTimer* FKeySyncTimer = nullptr;
    struct THeldKey {
        std::string Text;
        TKeyToPage ToPage;
        bool Counted = true; // a key press (not an input method event)
    };
    std::deque<THeldKey> FHeld;
    bool FReleaseQueued = false;
    TOutputFlow FFlow;
    // The start of a character whose rest the next delivery brings.
    std::string FUtf8Carry;
    quint64 FOutputChunks = 0;
    quint64 FOutputBytes = 0;
    quint64 FOutputDeliveries = 0;
};

} // namespace tsr
