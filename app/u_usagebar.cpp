/*
 * Puts the account and session labels on the status bar and keeps them current from a usage
 * monitor. One single-shot timer drives the monitor: the monitor asks for ticks through
 * OnWantTick, each tick calls Tick, and each finished refresh calls UpdateDisplay. UpdateDisplay
 * gathers the block stats, the stats of the tab in front and the newest current rate limits, then
 * Layout measures and places the labels. The account label also acts as a button that opens the
 * usage page, through an event filter.
 */
#include "u_usagebar.h"

#include "u_colours.h"
#include "u_look.h"
#include "u_sessionlookup.h"
#include "u_settings.h"
#include "u_statusbar.h"
#include "u_termpanel.h"
#include "u_uidialogs.h"
#include "u_uiqueue_qt.h"
#include "u_usagelabels.h"
#include "u_usagemonitor.h"
#include "u_usagewindow.h"

#include <QKeyEvent>

#include <QFontMetrics>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

namespace tsr {

namespace {

constexpr const char* kAccountLabelHint = "Usage history: click, or Enter";

// A click on the account label, or Enter or Space while it has the focus.
class TClickFilter : public QObject {
public:
    explicit TClickFilter(std::function<void()> AOnClick) : FOnClick(std::move(AOnClick)) {}
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
        // Consumes the release of any mouse button and the three keys, so the label never handles
        // them itself; every other event passes on.
        if (AEvent->type() == QEvent::MouseButtonRelease ||
            (AEvent->type() == QEvent::KeyPress &&
             (static_cast<QKeyEvent*>(AEvent)->key() == Qt::Key_Return ||
              static_cast<QKeyEvent*>(AEvent)->key() == Qt::Key_Enter ||
              static_cast<QKeyEvent*>(AEvent)->key() == Qt::Key_Space))) {
            FOnClick();
            return true;
        }
        return QObject::eventFilter(AWatched, AEvent);
    }

private:
    std::function<void()> FOnClick;
};

} // namespace

TUsageBar::TUsageBar(TStatusBar& ABar, const ISessionLookup& ASessions, const TMainSettings& ASettings,
                     const TWindowLook& ALook)
    : FBar(ABar), FSessions(ASessions), FSettings(ASettings) {
    const auto addLabel = [&](const char* AName, const char* AText, int ALeft, int AWidth) {
        auto* l = new QLabel(QString::fromUtf8(AText), &FBar);
        l->setObjectName(QString::fromUtf8(AName));
        l->setGeometry(ALeft, 7, AWidth, 15);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setFont(ALook.LabelFont());
        l->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(Css(TColours::Text)));
        return l;
    };
    FAccountLabel = addLabel("FAccountLabel", "Account: -", 400, 400);
    FSessionLabel = addLabel("FSessionLabel", "Session: -", 324, 280);
    // The filter is owned here, not by the label, so the destructor removes it from the label
    // before it is freed.
    FAccountClick = std::make_unique<TClickFilter>([this] { OpenUsagePage(); });
    FAccountLabel->installEventFilter(FAccountClick.get());
    FAccountLabel->setCursor(Qt::PointingHandCursor);
    FAccountLabel->setFocusPolicy(Qt::TabFocus);
    FAccountLabel->setToolTip(QString::fromUtf8(kAccountLabelHint));

    FMonitor = std::make_unique<TUsageMonitor>(AppUiQueue());
    FMonitor->OnUpdated = [this](std::shared_ptr<const TUsageSnapshot>) { UpdateDisplay(); };
    // The refresh timer runs only when the monitor has work for it: the logs changed, the
    // running block ends, or the logs cannot be watched.
    FTimer = new QTimer(&FBar);
    FTimer->setObjectName(QStringLiteral("FUsageTimer"));
    FTimer->setSingleShot(true);
    // The timer itself is the context object, so the connection ends with the timer.
    QObject::connect(FTimer, &QTimer::timeout, FTimer, [this] { TimerTick(); });
    FMonitor->OnWantTick = [this](int AMs) { TickIn(AMs); };
    // Only the first tick is scheduled here; later ones come when the monitor asks through
    // OnWantTick.
    FTimer->start(TUsageTiming::FirstTickMs);
}

TUsageBar::~TUsageBar() {
    // FPage is a QPointer, so data() is null once the page has closed and deleted itself, and
    // deleting null does nothing.
    delete FPage.data();
    FAccountLabel->removeEventFilter(FAccountClick.get());
    FTimer->stop();
    // Reset before the timer is deleted, so no OnWantTick from the monitor can reach TickIn on a
    // freed timer.
    FMonitor.reset(); // a running refresh is cancelled and joined
    delete FTimer;
}

void TUsageBar::TimerTick() {
    FMonitor->Tick(); // starts nothing while a refresh still runs
}

void TUsageBar::TickIn(int AMs) {
    // Restarts only when idle or when the new delay is shorter: with 5000 ms left, TickIn(200)
    // moves the tick to 200 ms, while TickIn(8000) leaves it at 5000.
    if (!FTimer->isActive() || FTimer->remainingTime() > AMs)
        FTimer->start(AMs);
}

void TUsageBar::RefreshNow() { TickIn(TUsageTiming::RefreshNowMs); }

void TUsageBar::UpdateDisplay() {
    // The snapshot is immutable, so the last one is good to show while the next is built.
    const auto snapshot = FMonitor->Snapshot();
    if (!snapshot)
        return;
    TTerminalPanel* t = FSessions.ActiveTerminal();
    // Without a tab in front FCurSession keeps its last value; FCurHasTab tells Layout there is no
    // session to show.
    FCurHasTab = t != nullptr;
    if (t)
        FCurSession = TabSessionStats(*snapshot, t->WorkingDir().toStdString(),
                                      std::filesystem::path(t->TranscriptPath().toStdString()),
                                      std::chrono::time_point_cast<std::chrono::milliseconds>(t->StartedAt()));
    FCurBlock = snapshot->BlockStats();
    // The limits are the account's: the newest any tab's Claude reported, while their window runs.
    FCurLimits = TRateLimits();
    TWallTime newest{};
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    for (int i = 0; i < FSessions.PageCount(); ++i)
        if (TTerminalPanel* p = FSessions.TerminalAt(i))
            if (RateLimitsCurrent(p->RateLimits(), now) && p->RateLimitsAt() > newest) {
                newest = p->RateLimitsAt();
                FCurLimits = p->RateLimits();
            }
    Layout();
}

void TUsageBar::Layout() {
    TUsageBarInput in;
    in.HelpButtonLeft = FBar.FBtnHelp->x();
    in.DpiScale = 1.0; // Qt already lays widgets out in device-independent pixels
    in.Block = FCurBlock;
    in.PlanName = FSettings.Plan;
    in.PlanLimit = FSettings.PlanMsgLimit;
    // Checked again here, since Layout is public and can run later than the last UpdateDisplay,
    // after the tab has closed.
    in.HasTab = FCurHasTab && FSessions.ActiveTerminal() != nullptr;
    in.Session = FCurSession;
    in.Limits = FCurLimits;
    const QFontMetrics fm(FAccountLabel->font());
    // The layout gets text widths in pixels measured with the account label's font.
    const auto measure = [&fm](std::string_view text) {
        return fm.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    };
    // Token counts take the decimal separator of the user's locale, passed in here only.
    const TUsageBarLayout l = LayoutUsageBar(in, measure, UserNumberLocale());
    FAccountLabel->setText(QString::fromStdString(l.AccountText));
    FAccountLabel->setGeometry(l.AccountLeft, l.AccountTop, l.AccountWidth, l.AccountHeight);
    // Replaces the style set in the constructor with the colour the layout chose.
    FAccountLabel->setStyleSheet(QStringLiteral("QLabel { color: rgb(%1,%2,%3); background: transparent; }")
                                     .arg(l.AccountColour.R)
                                     .arg(l.AccountColour.G)
                                     .arg(l.AccountColour.B));
    FSessionLabel->setVisible(l.SessionVisible);
    // A hidden session label keeps its old text and geometry.
    if (l.SessionVisible) {
        FSessionLabel->setText(QString::fromStdString(l.SessionText));
        FSessionLabel->setGeometry(l.SessionLeft, l.SessionTop, l.SessionWidth, l.SessionHeight);
    }
}

void TUsageBar::ExplainUsage() {
    TTerminalPanel* t = FSessions.ActiveTerminal();
    if (!t) {
        TUiDialogs::ShowWarning(QString::fromUtf8(kExplainUsageNoSession));
        return;
    }
    TBlockStats block;
    // Without a snapshot yet, the prompt is built from default-constructed block stats.
    if (const auto snapshot = FMonitor->Snapshot())
        block = snapshot->BlockStats();
    const std::string prompt =
        ExplainUsagePrompt(block, FSettings.Plan, FSettings.PlanMsgLimit, UserNumberLocale());
    // The prompt is typed into the active tab's terminal, and focus then moves to that terminal.
    t->TypeMessage(QString::fromStdString(prompt));
    t->FocusTerminal();
}

void TUsageBar::OpenUsagePage() {
    // The page deletes itself on close and the QPointer turns null, so the next click builds a new
    // one; an open page is only raised and activated.
    if (!FPage) {
        FPage = new TUsagePageWindow(FBar.window());
        FPage->show();
    }
    FPage->raise();
    FPage->activateWindow();
}

} // namespace tsr
