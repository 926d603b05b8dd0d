#include "u_idlepage.h"

#include "u_browsercontrol.h"
#include "u_colours.h"
#include "u_errorlog.h"
#include "u_look.h"
#include "u_sessionlookup.h"
#include "u_webassets.h"

#include <QEvent>
#include <QPointer>
#include <QShortcut>
#include <QWebEngineView>
#include <QTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QToolButton>
#include <QWidget>
#include <utility>

namespace tsr {

namespace {
constexpr char16_t kNewTabGlyph = 0xEA60; // "add" in the icon font
constexpr const char* kHostObjectName = "corvid";
constexpr const char* kBridgeLogContext = "IdleBridge: ";
constexpr const char* kInitLogContext = "IdleBrowserInitialized";

constexpr const char* kMsgReady = "ready";
constexpr const char* kMsgPick = "pick";
constexpr const char* kMsgChatsDone = "chatsdone";

constexpr const char* kPlayChats = "window.__playChats();";
constexpr const char* kReset = "window.__reset();";
constexpr const char* kDragStart = "window.__dragStart();";
constexpr const char* kDragEnd = "window.__dragEnd();";
// The keyboard presses the plus exactly as a click does: the same animation, the same dialog.
constexpr const char* kPressPlus = "document.getElementById('anim').click();";

std::string Context(const QString& AMessage) { return kBridgeLogContext + AMessage.toStdString(); }

QString IdlePageFile() { return QString::fromStdString(IdlePagePath().string()); }
} // namespace

TIdleBridge::TIdleBridge(THandler AHandler)
    : TTerminalBridge([handler = std::move(AHandler)](const QString& AValue) {
          try {
              if (handler)
                  handler(AValue);
          } catch (const std::exception& e) {
              LogException(e, Context(AValue));
          } catch (...) {
              LogException(std::current_exception(), Context(AValue));
          }
      }) {}

TIdlePage::TIdlePage(QWidget* AParent, const ISessionLookup& ASessions, TIdleHost AHost)
    : FParent(AParent), FSessions(ASessions), FHost(std::move(AHost)) {
    FNewTabBar = new QWidget(AParent);
    FNewTabBar->setObjectName(QStringLiteral("FNewTabBar"));
    FNewTabBar->setGeometry(0, 0, 40, 34);
    FNewTabBar->setAutoFillBackground(true);
    auto* newTab = new QToolButton(FNewTabBar);
    newTab->setObjectName(QStringLiteral("FBtnNewTab"));
    newTab->setGeometry(6, 4, 30, 28);
    newTab->setText(QString(QChar(kNewTabGlyph)));
    newTab->setFont(TWindowLook::IconFont(16));
    newTab->setToolTip(QStringLiteral("New session"));
    newTab->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; background: transparent; }"
                                         "QToolButton:hover { color: black; background: %1; }")
                              .arg(Css(TColours::Text)));
    connect(newTab, &QToolButton::clicked, this, [this] {
        if ((QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) && FHost.NewWorktreeSession)
            FHost.NewWorktreeSession();
        else if (FHost.NewSession)
            FHost.NewSession();
    });
    newTab->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(newTab, &QWidget::customContextMenuRequested, this, [this, newTab](const QPoint& APos) {
        QMenu menu;
        menu.addAction(QStringLiteral("New session…"), this, [this] {
            if (FHost.NewSession)
                FHost.NewSession();
        });
        menu.addAction(QStringLiteral("New worktree session…"), this, [this] {
            if (FHost.NewWorktreeSession)
                FHost.NewWorktreeSession();
        });
        menu.exec(newTab->mapToGlobal(APos));
    });
    FNewTabBar->hide();
    // Ctrl+0 opens a session in a new tab; with a tab open its terminal passes the key on, so
    // the window takes it only while there is none.
    FNewSessionKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_0), AParent);
    FNewSessionKey->setObjectName(QStringLiteral("FNewSessionKey"));
    FNewSessionKey->setEnabled(false);
    connect(FNewSessionKey, &QShortcut::activated, this, [this] { PressPlus(); });
    // Re-centred whenever the client area changes size.
    AParent->installEventFilter(this);
}

TIdlePage::~TIdlePage() {
    FParent->removeEventFilter(this);
    if (FIdleBrowser) {
        FIdleBrowser->SetHostObjectsAttached(false);
        delete FIdleBrowser;
    }
    delete FIdleBridge;
}

bool TIdlePage::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (AWatched == FParent && AEvent->type() == QEvent::Resize && FIdleBrowser && FIdleBrowser->isVisible()) {
        if (FDragActive)
            PlaceDragIdle();
        else
            UpdateIdleView();
    }
    return QObject::eventFilter(AWatched, AEvent);
}

void TIdlePage::UpdateNewTabBar() {
    FNewTabBar->setVisible(FSessions.PageCount() == 0);
    FNewTabBar->raise();
    FNewSessionKey->setEnabled(FSessions.PageCount() == 0);
}

void TIdlePage::PressPlus() {
    if (FHost.Closing() || FDragActive || FSessions.PageCount() > 0)
        return;
    if (FIdleReady && FIdleBrowser && FIdleBrowser->isVisible())
        Run(kPressPlus);
    else if (FHost.NewSession)
        FHost.NewSession(); // the page is not there yet: the bar's button does the same
}

void TIdlePage::UpdateIdleView() {
    if (FHost.Closing() || FDragActive)
        return;
    FNewSessionKey->setEnabled(FSessions.PageCount() == 0);
    if (FSessions.PageCount() > 0) {
        if (FIdleBrowser)
            FIdleBrowser->hide();
        FNewTabBar->hide();
        return;
    }
    EnsureIdleBrowser();
    if (!FIdleReady) {
        FNewTabBar->show();
        FNewTabBar->raise();
        return; // shown when the page says it is ready
    }
    // One plus: the page's, once it is there; the bar only stood in for it.
    FNewTabBar->hide();
    const int size = FIdleBrowser->width();
    const int band = TIdleTuning::TopBand;
    FIdleBrowser->move((FParent->width() - size) / 2, band + (FParent->height() - band - size) / 2);
    FIdleBrowser->show();
    FIdleBrowser->raise();
    FIdleBrowser->RevokeDropTargets();
    // The empty window's keyboard belongs to the plus (Enter and Space), also when it fell on
    // some button as the last tab went; only where the user put it (F6) it stays.
    if (!(FHost.KeyboardPlaced && FHost.KeyboardPlaced()))
        FIdleBrowser->View()->setFocus(Qt::OtherFocusReason);
}

void TIdlePage::EnsureIdleBrowser() {
    if (FIdleBrowser)
        return;
    FIdleBrowser = new TBrowserControl(FParent);
    FIdleBrowser->setObjectName(QStringLiteral("FIdleBrowser"));
    FIdleBrowser->SetContextMenuEnabled(false);
    FIdleBrowser->SetExternalDropsEnabled(false);
    FIdleBrowser->SetAcceleratorKeysEnabled(false);
    FIdleBrowser->OnInitialized = [this] { IdleBrowserInitialized(); };
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        auto* press = new QShortcut(QKeySequence(key), FIdleBrowser, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(press, &QShortcut::activated, this, [this] { PressPlus(); });
    }
    const int size = TIdleTuning::ViewSize;
    // Parked outside the visible area, but shown, so that the page loads and draws unseen.
    FIdleBrowser->setGeometry(-size - 100, 0, size, size);
    FIdleBrowser->show();
}

void TIdlePage::IdleBrowserInitialized() {
    if (FHost.Closing())
        return;
    FIdleBrowser->SetDefaultBackgroundColor(QColor::fromRgb(TColours::Background));
    FIdleBridge = new TIdleBridge([this](const QString& AMessage) { HandleIdleMessage(AMessage); });
    FIdleBrowser->RegisterHostObject(QString::fromUtf8(kHostObjectName), FIdleBridge);
    QString page;
    try {
        page = IdlePageFile();
    } catch (const std::exception& e) {
        // Without its page the widget never shows; the new-session bar still opens sessions.
        LogException(e, kInitLogContext);
        return;
    }
    // The host object is offered to the program's own page only, once it has loaded, and
    // withdrawn the moment any other document starts.
    FIdleBrowser->OnLoadStarted = [this] { FIdleBrowser->SetHostObjectsAttached(false); };
    FIdleBrowser->OnLoadFinished = [this, page](bool AOk) {
        if (AOk && FIdleBrowser->ShowsFile(page))
            FIdleBrowser->SetHostObjectsAttached(true);
    };
    FIdleBrowser->NavigateFile(page);
}

void TIdlePage::HandleIdleMessage(const QString& AMessage) {
    if (AMessage == QLatin1String(kMsgReady)) {
        Defer(AMessage, [this] {
            FIdleReady = true;
            FIdleBrowser->RevokeDropTargets();
            if (FDragActive)
                ShowDragIdle();
            else
                UpdateIdleView();
        });
    } else if (AMessage == QLatin1String(kMsgPick)) {
        Defer(AMessage, [this] {
            QString dir;
            if (FHost.PickFolder(dir)) {
                FIdleWorkDir = dir;
                Run(kPlayChats);
            } else {
                Run(kReset);
            }
        });
    } else if (AMessage == QLatin1String(kMsgChatsDone)) {
        Defer(AMessage, [this] {
            // One folder chosen, one tab: a repeated "chatsdone" finds the folder taken.
            const QString dir = std::exchange(FIdleWorkDir, QString());
            if (!dir.isEmpty()) {
                FIdleBrowser->hide();
                FHost.OpenSession(dir);
            }
            Run(kReset);
        });
    }
    // Anything else is not ours to act on.
}

void TIdlePage::Defer(const QString& AMessage, std::function<void()> AWork) {
    // The page's write returns first; a dialog opened here would otherwise hold it.
    QPointer<TIdlePage> self(this);
    QTimer::singleShot(0, this, [self, AMessage, work = std::move(AWork)] {
        if (!self || self->FHost.Closing() || !self->FIdleBrowser)
            return;
        try {
            work();
        } catch (const std::exception& e) {
            LogException(e, Context(AMessage));
        } catch (...) {
            LogException(std::current_exception(), Context(AMessage));
        }
    });
}

void TIdlePage::Run(const char* AScript) {
    if (FIdleBrowser)
        FIdleBrowser->ExecuteScript(QString::fromUtf8(AScript));
}

void TIdlePage::BeginDrag() {
    if (FDragActive || FHost.Closing())
        return;
    FDragActive = true;
    EnsureIdleBrowser();
    ShowDragIdle();
}

void TIdlePage::ShowDragIdle() {
    if (!FIdleReady)
        return;
    Run(kDragStart);
    PlaceDragIdle();
    FIdleBrowser->show();
    FIdleBrowser->raise();
}

void TIdlePage::PlaceDragIdle() {
    // In the middle of the whole client area: over a session the band holds no meaning.
    const int size = FIdleBrowser->width();
    FIdleBrowser->move((FParent->width() - size) / 2, (FParent->height() - size) / 2);
}

void TIdlePage::EndDrag() {
    if (!FDragActive)
        return;
    FDragActive = false;
    if (FIdleBrowser) {
        Run(kDragEnd);
        FIdleBrowser->hide();
    }
    UpdateIdleView();
}

} // namespace tsr
