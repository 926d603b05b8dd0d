#include "u_termpage.h"

#include "u_base64.h"
#include "u_errorlog.h"
#include "u_launch.h"
#include "u_sharedbeat.h"
#include "u_termscripts.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace tsr {

namespace {

constexpr const char* kBridgeLogContext = "TerminalBridge";
// Ctrl+V pressed, as a console key record: virtual key 86, scan code 47, character 22, key
// down, left Ctrl held, repeat 1.
constexpr const char* kCtrlVKeyRecord = "\033[86;47;22;1;8;1_";

uint16_t Clamp16(int AValue) { return static_cast<uint16_t>(std::clamp(AValue, 0, 65535)); }

TSharedBeat& WaitBlinkBeat() {
    static TSharedBeat beat(TPanelTuning::WaitBlinkMs, "FWaitBlinkBeat");
    return beat;
}

} // namespace

TTermPage::TTermPage(QObject* AParent, ITerminalPage& APage, TSessionStarter AStart)
    : QObject(AParent), FPage(APage), FStart(std::move(AStart)) {
    FFlow.OnDeliver = [this](std::string_view ABytes) {
        ++FOutputDeliveries;
        FPage.Write(OutputText(ABytes, FUtf8Carry), ABytes.size());
    };
    FFlow.OnPauseChanged = [this](bool APaused) {
        if (FSession)
            FSession->SetReadPaused(APaused);
    };
}

std::string DirectKeyText(const QString& AText, Qt::KeyboardModifiers AModifiers) {
    // Ctrl, Alt and Meta make sequences of their own, and so does the keypad once the
    // program switched it to application mode.
    if (AModifiers & ~(Qt::ShiftModifier | Qt::GroupSwitchModifier))
        return {};
    const QList<uint> points = AText.toUcs4();
    if (points.size() != 1)
        return {};
    const uint c = points.front();
    const bool control = c < 0x20 || (c >= 0x7f && c < 0xa0);
    if (control || !QChar::isPrint(char32_t(c)))
        return {};
    return AText.toStdString();
}

void TTermPage::SetLive(bool ALive) {
    if (!ALive) {
        // A new document starts: it counts the keys it is given from nothing, and none goes
        // past it before it is ready.
        FPageReady = false;
        FInputsToPage = FInputsFinished = 0;
        FKeysOutOfStep = false;
        FKeySyncAt = -1;
        FPasteComing = false;
    }
    if (ALive != FLive && FHadPage) {
        FFlow.Reset();
        FUtf8Carry.clear();
        FStartedBeforePage = false;
    }
    if (ALive)
        FHadPage = true;
    FLive = ALive;
}

void TTermPage::StartBeforePage(int ACols, int ARows) {
    if (FStarted || FHadPage || FEnding || ACols <= 0 || ARows <= 0)
        return;
    FCols = ACols;
    FRows = ARows;
    FStartedBeforePage = true;
    StartSession(ACols, ARows);
}

TTermPage::~TTermPage() {
    WaitBlinkBeat().Unwatch(this);
    EndSession();
}

void TTermPage::EndSession() {
    FEnding = true;
    FSession.reset(); // ends the whole process tree; no event follows
}

void TTermPage::HandleMessage(const std::string& AText) {
    // Only the terminal page speaks for the session: a web page never types into it,
    // whatever it manages to reach.
    if (!FLive || FEnding)
        return;
    try {
        const TBridgeMessage m = ParseBridgeMessage(AText);
        switch (m.Kind) {
        case TBridgeKind::Ready:
            if (m.Cells && OnCellsMeasured)
                OnCellsMeasured(*m.Cells);
            // From now on the page's terminal takes output (and acknowledges it).
            FFlow.Open();
            FPageReady = true;
            PageReady(m.Cols, m.Rows);
            ReleaseHeldKeysSoon();
            break;
        case TBridgeKind::In:
            if (FSession && !m.Bytes.empty())
                FSession->WriteBytes(m.Bytes);
            else if (!FSession && FRetryOffered && IsEnterInput(m.Bytes))
                RetryStart();
            break;
        case TBridgeKind::Size:
            if (m.Cols > 0 && m.Rows > 0) {
                FCols = m.Cols;
                FRows = m.Rows;
            }
            if (FSession && m.Cols > 0 && m.Rows > 0)
                FSession->Resize(Clamp16(m.Cols), Clamp16(m.Rows));
            break;
        case TBridgeKind::State:
            ApplyScreenState(m.State);
            break;
        case TBridgeKind::Paste:
            FPasteComing = true;
            Defer([this] {
                if (OnPaste)
                    OnPaste();
                FPasteComing = false;
            });
            break;
        case TBridgeKind::Tab:
            Defer([this, n = m.TabNumber, r = m.Rename] {
                if (OnTab)
                    OnTab(n, r);
            });
            break;
        case TBridgeKind::ToggleView:
            Defer([this] {
                if (OnToggleView)
                    OnToggleView();
            });
            break;
        case TBridgeKind::VideoEnd:
            Defer([this, tok = m.Token] {
                if (OnVideoEnded)
                    OnVideoEnded(tok);
            });
            break;
        case TBridgeKind::VideoError:
            Defer([this, tok = m.Token] {
                if (OnVideoFailed)
                    OnVideoFailed(tok);
            });
            break;
        case TBridgeKind::Ack:
            FFlow.Ack(static_cast<uint64_t>(m.Acked));
            break;
        case TBridgeKind::Keys:
            KeysFinished(m.Keys, m.KeySync);
            break;
        case TBridgeKind::Ignored:
            break;
        }
    } catch (const std::exception& e) {
        // A broken message is logged and goes no further: never back into the page.
        LogException(e, kBridgeLogContext);
    } catch (...) {
        LogException(std::current_exception(), kBridgeLogContext);
    }
}

void TTermPage::Defer(std::function<void()> AWork) {
    QPointer<TTermPage> self(this);
    QTimer::singleShot(0, this, [self, work = std::move(AWork)] {
        if (self && !self->FEnding)
            work();
    });
}

void TTermPage::PageReady(int ACols, int ARows) {
    const bool sameSize = ACols == FCols && ARows == FRows;
    const bool startedBefore = FStartedBeforePage;
    FStartedBeforePage = false;
    FCols = ACols;
    FRows = ARows;
    if (OnReady)
        OnReady(ACols, ARows);
    if (!FSession) {
        StartSession(ACols, ARows);
        // A start that failed before the page was there: its keys go to it now (Enter retries).
        if (!FSession)
            FPage.Focus();
    } else if (startedBefore) {
        // Everything the session wrote is on its way into this page: nothing to repaint.
        if (!sameSize && ACols > 0 && ARows > 0)
            FSession->Resize(Clamp16(ACols), Clamp16(ARows));
        FPage.Focus();
    } else {
        Reattach(ACols, ARows);
    }
}

void TTermPage::StartSession(int ACols, int ARows) {
    if (FStarted)
        return;
    FStarted = true;
    try {
        FSession = FStart(ACols, ARows);
        if (FFlow.Paused())
            FSession->SetReadPaused(true);
        if (OnStarted)
            OnStarted();
        FPage.Focus();
    } catch (const TProgramNotFound& e) {
        FSession.reset();
        OfferRetry(StartFailedLine(e.what()) + ProgramMissingLines(e.Program(), ClaudeSearch()));
    } catch (const std::exception& e) {
        FSession.reset();
        OfferRetry(StartFailedLine(e.what()));
    }
}

void TTermPage::OfferRetry(const std::string& AFailure) {
    FRetryOffered = true;
    WriteToTerminal(AFailure + RetryHintLine());
    // The keys go to the page even without a session: Enter has to reach us.
    FPage.Focus();
}

void TTermPage::RetryStart() {
    FRetryOffered = false;
    FStarted = false;
    WriteToTerminal("\r\n");
    StartSession(FCols, FRows);
}

void TTermPage::Reattach(int ACols, int ARows) {
    // The page was loaded again: one row less and, a moment later, the true size make Claude
    // repaint everything into it.
    FReattachCols = ACols;
    FReattachRows = ARows;
    const int rows = ARows >= 2 ? ARows - 1 : ARows;
    if (ACols > 0 && rows > 0)
        FSession->Resize(Clamp16(ACols), Clamp16(rows));
    if (!FReattachTimer) {
        FReattachTimer = new QTimer(this);
        FReattachTimer->setSingleShot(true);
        FReattachTimer->setInterval(TPanelTuning::ReattachMs);
        connect(FReattachTimer, &QTimer::timeout, this, [this] {
            if (FSession && FReattachCols > 0 && FReattachRows > 0)
                FSession->Resize(Clamp16(FReattachCols), Clamp16(FReattachRows));
            FPage.Focus();
        });
    }
    FReattachTimer->start();
    FPage.Focus();
}

void TTermPage::SessionData(const std::string& AChunk) {
    FPasteMode.Feed(AChunk);
    ++FOutputChunks;
    FOutputBytes += AChunk.size();
    // Only a loaded terminal page gets the session's output (or the first one, while it
    // loads): while a page loads again (after a renderer crash or a reload) it is dropped,
    // and the reattach repaints.
    if (!TakesOutput())
        return;
    FFlow.Push(AChunk);
}

void TTermPage::WriteToTerminal(const std::string& AText) {
    // The same way as the output, so a status line comes after everything before it.
    if (!TakesOutput())
        return;
    FFlow.Push(AText);
}

void TTermPage::SessionExit(uint32_t AExitCode) {
    SetBusyFlag(false);
    WriteToTerminal(SessionEndedLine(AExitCode));
}

void TTermPage::InsertText(const std::string& AText) {
    if (FSession && !AText.empty())
        FSession->WriteBytes(AText);
}

void TTermPage::TypeMessage(const std::string& AText) {
    if (FSession)
        FSession->WriteBytes(EncodeTypedMessage(AText, FPasteMode.BracketedPaste()));
}

void TTermPage::Paste(const std::string& AText) {
    // Several lines arrive as one paste, not as one submitted prompt per line.
    if (FSession && !AText.empty())
        FSession->WriteBytes(EncodePastedText(AText, FPasteMode.BracketedPaste()));
}

void TTermPage::PasteClipboardText(const std::string& AText) {
    if (!FSession)
        return;
    if (FPasteMode.KeyRecords()) {
        FSession->WriteBytes(kCtrlVKeyRecord);
        return;
    }
    // Through the page, so the text goes the way a typed paste goes (and comes back as input).
    if (FLive && !FEnding && !AText.empty()) {
        // Keys typed after it wait for the page to have passed it on.
        ++FInputsToPage;
        WaitForKeySync();
        FPage.RunScript(PasteScript(Base64Encode(AText)));
    }
}

bool TTermPage::TypeKeyDirect(const std::string& AText) {
    // A key typed while an earlier one (or a paste) is still in the page would overtake it.
    if (AText.empty() || !FSession || !FLive || !FPageReady || FEnding || FInputMethod || FPasteComing ||
        FPasteMode.KeyRecords() || !PageKeysFinished())
        return false;
    FSession->WriteBytes(AText);
    FPage.RunScript(TypedScript(AText));
    return true;
}

void TTermPage::KeyToPage() {
    // Counted while the page loads too: the document may have had it. A page can then only
    // ever fall behind the count, never get ahead, so it can never seem to have finished a
    // key it has not.
    if (FEnding)
        return;
    ++FInputsToPage;
    WaitForKeySync();
}

TTermPage::TKeyWay TTermPage::TakeKey(const std::string& AText, TKeyToPage AToPage) {
    if (FEnding)
        return TKeyWay::Page;
    if (!HoldsKeys()) {
        if (TypeKeyDirect(AText))
            return TKeyWay::Direct;
        KeyToPage();
        return TKeyWay::Page;
    }
    // The session may well run before its page: what it is typed echoes into the output kept
    // for the page. Only with nothing held before it, or it would overtake.
    if (FHeld.empty() && !AText.empty() && FSession && !FInputMethod && !FPasteComing &&
        !FPasteMode.KeyRecords() && PageKeysFinished()) {
        FSession->WriteBytes(AText);
        return TKeyWay::Direct;
    }
    FHeld.push_back({AText, std::move(AToPage), true});
    if (FLive && FPageReady)
        ReleaseHeldKeysSoon();
    return TKeyWay::Held;
}

bool TTermPage::HoldInput(TKeyToPage AToPage) {
    if (FEnding || !HoldsKeys())
        return false;
    FHeld.push_back({std::string(), std::move(AToPage), false});
    if (FLive && FPageReady)
        ReleaseHeldKeysSoon();
    return true;
}

void TTermPage::ReleaseHeldKeysSoon() {
    // Not from within the page's ready: the keys go into the page, which is busy writing it.
    if (FHeld.empty() || FReleaseQueued)
        return;
    FReleaseQueued = true;
    Defer([this] { ReleaseHeldKeys(); });
}

void TTermPage::ReleaseHeldKeys() {
    FReleaseQueued = false;
    // A page that went away meanwhile leaves them held for the next one.
    while (!FHeld.empty() && FLive && FPageReady && !FEnding) {
        THeldKey key = std::move(FHeld.front());
        FHeld.pop_front();
        // The plain ones at the front go straight on; from the first that goes through the
        // page, all after it follow it there.
        if (key.Counted && TypeKeyDirect(key.Text))
            continue;
        if (key.Counted)
            KeyToPage();
        if (key.ToPage)
            key.ToPage();
    }
}

void TTermPage::KeysFinished(long long AKeys, bool ASync) {
    // More than it was given: the counts are not to be trusted until they are settled.
    if (AKeys > FInputsToPage)
        FKeysOutOfStep = true;
    // The answer to a question asked once no key had gone to the page for a while, with
    // nothing gone since and nothing open in the page: what it finished is all there is.
    if (ASync && FKeySyncAt == FInputsToPage && !FPasteComing) {
        FInputsToPage = AKeys;
        FKeysOutOfStep = false;
    }
    if (ASync)
        FKeySyncAt = -1;
    FInputsFinished = AKeys;
    if (!PageKeysFinished())
        WaitForKeySync();
}

void TTermPage::WaitForKeySync() {
    if (!FKeySyncTimer) {
        FKeySyncTimer = new QTimer(this);
        FKeySyncTimer->setSingleShot(true);
        FKeySyncTimer->setInterval(TPanelTuning::KeySyncMs);
        connect(FKeySyncTimer, &QTimer::timeout, this, [this] {
            if (!FLive || !FPageReady || FEnding || PageKeysFinished())
                return;
            FKeySyncAt = FInputsToPage;
            FPage.RunScript(KeySyncScript());
        });
    }
    FKeySyncTimer->start();
}

void TTermPage::InputMethodSeen() { FInputMethod = true; }

void TTermPage::ApplyScreenState(const std::string& AState) {
    if (AState == FState)
        return;
    FState = AState;
    const TSessionState state = AState == "busy"   ? TSessionState::Busy
                                : AState == "wait" ? TSessionState::Waiting
                                                   : TSessionState::Idle;
    if (FArbiter.Screen(state, TSessionStateArbiter::TClock::now()))
        ApplyState(FArbiter.State());
}

void TTermPage::ApplyHookState(TSessionState AState) {
    if (FEnding)
        return;
    const auto now = TSessionStateArbiter::TClock::now();
    const bool changed = FArbiter.Hook(AState, now);
    if (!FGraceTimer) {
        FGraceTimer = new QTimer(this);
        FGraceTimer->setSingleShot(true);
        // A coarse timer may fire a twentieth early, and an early tick finds the grace still
        // running; whatever the timer does, the tick comes again until the grace has ended.
        FGraceTimer->setTimerType(Qt::PreciseTimer);
        connect(FGraceTimer, &QTimer::timeout, this, [this] {
            const auto now = TSessionStateArbiter::TClock::now();
            if (FArbiter.Tick(now))
                ApplyState(FArbiter.State());
            else if (const auto end = FArbiter.GraceEnd())
                FGraceTimer->start(static_cast<int>(
                    std::chrono::ceil<std::chrono::milliseconds>(*end - now).count()) + 1);
        });
    }
    FGraceTimer->start(static_cast<int>(TStateTuning::HookGrace.count()) + 5);
    if (changed)
        ApplyState(FArbiter.State());
}

void TTermPage::ApplyState(TSessionState AState) {
    FBusy = AState == TSessionState::Busy;
    FWaiting = AState == TSessionState::Waiting;
    if (FWaiting) {
        // Every waiting tab on one beat: one wake-up per phase however many tabs wait.
        FWaitBlinkOn = true;
        WaitBlinkBeat().Watch(this, [this] {
            FWaitBlinkOn = !FWaitBlinkOn;
            NotifyStateChanged();
        });
    } else {
        WaitBlinkBeat().Unwatch(this);
        FWaitBlinkOn = false;
    }
    // The panel's BlinkSticks follow through OnStateChanged.
    NotifyStateChanged();
}

void TTermPage::SetBusyFlag(bool ABusy) {
    if (ABusy == FBusy)
        return;
    FBusy = ABusy;
    NotifyStateChanged();
}

void TTermPage::NotifyStateChanged() {
    if (OnStateChanged && !FEnding)
        OnStateChanged();
}

} // namespace tsr
