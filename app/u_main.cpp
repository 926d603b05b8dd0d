#include "u_main.h"

#include "u_firstpaint.h"

#include "u_browsercontrol.h"
#include "u_delayedenter.h"
#include "u_devicewiring.h"
#include "u_droptarget.h"
#include "u_focuskeeper.h"
#include "u_hidarrival.h"
#include "u_idlepage.h"
#include "u_keyzones.h"
#include "u_env.h"
#include "u_mcpform.h"
#include "u_pagecontrol.h"
#include "u_program.h"
#include "u_skillform.h"
#include "u_startsessions.h"
#include "u_statusbar.h"
#include "u_summarynote.h"
#include "u_tabkeeper.h"
#include "u_tablook.h"
#include "u_termpanel.h"
#include "u_toast.h"
#include "u_uidialogs.h"
#include "u_colours.h"
#include "u_usagebar.h"
#include "u_videovolume.h"
#include "u_waitalerts.h"
#include "u_windowkeeper.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QOpenGLWidget>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace tsr {

namespace {
constexpr const char* kNoActiveSession = "No active session.";
constexpr const char* kFolderMissing = "The session folder does not exist: ";
} // namespace

TFormMain::TFormMain(const QStringList& AArgs) : FArgs(AArgs) {
    // The focus keeper exists before anything can open a dialog (the font warning may).
    FFocus = new TFocusKeeper(this, [this] { return ActiveTerminal(); });
    TUiDialogs::SetHooks([this] { PauseFocus(); }, [this] { ResumeFocus(); });
    setWindowTitle(QString::fromUtf8(TProgram::Name));
    FLook = std::make_unique<TWindowLook>();
    setFont(FLook->WindowFont());
    FSettings = LoadMainSettings(SettingsFileName(), UserProfileFolder().string());
    // Where the last run was closed, on a screen that is still there; else fitted and centred.
    FPlace = std::make_unique<TWindowKeeper>(*this);
    FPlace->PlaceAtStart(FSettings.WindowPlace, FSettings.WindowMaximized);
    BuildLayout();
    // Where the session views draw through OpenGL, say so before the window exists: its very
    // first native window is then made for that path; otherwise Qt would throw the window away
    // and make another when the first tab appears, and the replacement starts without the
    // keyboard. Drawn in software, the window must not take that path: every repaint would
    // then go through a composition pass of the whole window.
    if (WebViewsDrawThroughOpenGl()) {
        auto* gpuPath = new QOpenGLWidget(this);
        gpuPath->setObjectName(QStringLiteral("FGpuPath"));
        gpuPath->hide();
    }
}

TFormMain::~TFormMain() {
    FDestroying = true;
    FFocus->Stop();
    FEnter->Stop();
    FVideo->StopDucking();
    FUsage.reset(); // the timer stops, a running refresh is cancelled and joined
    FDevices->Stop(); // the deck readers and the ring end; every tab's BlinkSticks go dark
    FStatusBar->OnResized = nullptr;
    TUiDialogs::SetHooks(nullptr, nullptr);
    FTabs->Detach();
    SaveSettings();
    // Pages (and with them the terminals and their Claude processes) go with the widgets.
}

void TFormMain::BuildLayout() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ISessionTabsHost& host = *this; // the tabs see the window only through this
    FTabs = std::make_unique<TSessionTabs>(central, host, *FLook);
    FTabKeeper = std::make_unique<TTabKeeper>(*FTabs, SettingsFileName());
    layout->addWidget(FTabs->Pages(), 1);
    FStatusBar = new TStatusBar(central);
    FStatusBar->SetBackColor(FSettings.BackColor);
    FUsage = std::make_unique<TUsageBar>(*FStatusBar, *FTabs, FSettings, *FLook);
    FStatusBar->OnResized = [this] { LayoutUsageBar(); };
    layout->addWidget(FStatusBar);
    setCentralWidget(central);

    TIdleHost idle;
    idle.Closing = [this] { return FClosing || FDestroying; };
    idle.NewSession = [this] { NewSessionPrompt(); };
    idle.NewWorktreeSession = [this] { FTabs->NewWorktreeSession(); };
    idle.PickFolder = [this](QString& ADir) {
        ADir = LastWorkDir();
        if (!PickDirectory(ADir))
            return false;
        WorkDirChosen(ADir);
        return true;
    };
    idle.OpenSession = [this](const QString& ADir) { OpenSession(ADir); };
    idle.KeyboardPlaced = [this] { return FKeyZones && FKeyZones->UserPlaced(); };
    FIdle = std::make_unique<TIdlePage>(central, *FTabs, std::move(idle));
    FToast = new TToast(this, font());
    const auto say = [this](const QString& AText) { ShowToast(AText); };
    const auto pause = [this] { PauseFocus(); };
    const auto resume = [this] { ResumeFocus(); };
    FVideo = std::make_unique<TVideoVolume>(this, *FTabs, FSettings,
                                            TVideoVolume::THooks{pause, resume, [this] { SaveSettings(); }});
    FVideo->Start();
    FDrop = std::make_unique<TDropTarget>(*FTabs, TDropTarget::TVisual{[this] { BeginDragVisual(); },
                                                                       [this] { EndDragVisual(); }});
    // Drops are taken wherever they land: the web views inside refuse them, so they reach here.
    setAcceptDrops(true);
    FEnter = new TDelayedEnter(this, TMainTuning::PromptEnterMs);
    FNote = std::make_unique<TSummaryNote>(
        *FTabs, TSummaryNote::THooks{pause, resume, [this](TTerminalPanel* t, const QString& s) { SendPrompt(t, s); }});
    TDeviceWiringHost devices;
    devices.Window = this;
    devices.UsbButton = FStatusBar->FBtnUsb;
    devices.BluetoothButton = FStatusBar->FBtnBluetooth;
    devices.ActivatePage = [this](int AIndex) { FTabs->Pages()->SetActiveIndex(AIndex); };
    devices.PauseFocus = [this] { PauseFocus(); };
    devices.ResumeFocus = [this] { ResumeFocus(); };
    devices.Toast = say;
    devices.PressEnterLater = [this](TTerminalPanel* t) { FEnter->Request(t); };
    devices.OpenHeldSessions = [this] {
        if (FDestroying)
            return;
        OpenStartupSessions(FPendingParams);
        FIdle->UpdateIdleView();
    };
    FDevices = std::make_unique<TDeviceWiring>(*FTabs, std::move(devices));
    // The ring's voice input lowers the background video while it listens.
    FDevices->SetDuck([this](bool AOn) { Duck(AOn); });
    FDevices->Start();
    new THidArrivalWatch(this, [this] { FDevices->UsageTick(); });
    FWaitAlerts = new TWaitAlerts(this, *FTabs, [this](TTerminalPanel* t) { ShowTab(t); });
    FWaitAlerts->setObjectName(QStringLiteral("FWaitAlerts"));
    FWaitAlerts->SetEnabled(FSettings.DesktopNotifications);
    WireButtons();
    BuildKeyboard();

    UpdateToolbar();
    FFocus->Start();
}

void TFormMain::WireButtons() {
    TStatusBar& b = *FStatusBar;
    const auto onClick = [this](QToolButton* AButton, auto AAction) {
        connect(AButton, &QToolButton::clicked, this, AAction);
    };
    onClick(b.FBtnBrowser, [this] {
        if (TTerminalPanel* t = ActiveTerminal())
            t->ToggleBrowserView();
    });
    onClick(b.FBtnFolder, [this] { OpenSessionFolder(); });
    onClick(b.FBtnTitle, [this] { ChooseWindowTitle(); });
    onClick(b.FBtnVideo, [this] { FVideo->ShowVideoMenu(); });
    onClick(b.FBtnSpeaker, [this] { FVideo->ShowVolumePopup(FStatusBar->FBtnSpeaker); });
    onClick(b.FBtnWatermark, [this] { FVideo->ChooseWatermark(); });
    onClick(b.FBtnNote, [this] { NoteClick(); });
    onClick(b.FBtnUsb, [this] { FDevices->UsbClick(); });
    onClick(b.FBtnBluetooth, [this] { FDevices->BluetoothClick(); });
    onClick(b.FBtnSkill, [this] { SkillsClick(); });
    onClick(b.FBtnMcp, [this] { McpClick(); });
    onClick(b.FBtnColor, [this] { ChooseBackColor(); });
    onClick(b.FBtnRefresh, [this] { RefreshUsageClick(); });
    onClick(b.FBtnHelp, [this] { ExplainUsageClick(); });
}

// Sessions: the tabs do the work; these stay the window's public face.

TTerminalPanel* TFormMain::TerminalAt(int AIndex) const { return FTabs ? FTabs->TerminalAt(AIndex) : nullptr; }
TTerminalPanel* TFormMain::ActiveTerminal() const { return FTabs ? FTabs->ActiveTerminal() : nullptr; }
int TFormMain::IndexOfTerminal(TTerminalPanel* ATerminal) const { return FTabs->IndexOfTerminal(ATerminal); }
int TFormMain::PageCount() const { return FTabs ? FTabs->PageCount() : 0; }
void TFormMain::OpenSession(const QString& ADir) { FTabs->OpenSessionWithTitle(ADir, QString()); }
void TFormMain::OpenSessionWithTitle(const QString& ADir, const QString& ATitle) {
    FTabs->OpenSessionWithTitle(ADir, ATitle);
}
void TFormMain::NewSessionPrompt() { FTabs->NewSessionPrompt(); }
bool TFormMain::PickDirectory(QString& ADir) { return FTabs->PickDirectory(ADir); }
bool TFormMain::PickSessionFolder(QString& ADir) { return FTabs->PickSessionFolder(ADir); }
void TFormMain::RenameTab(int APageIndex) { FTabs->RenameTab(APageIndex); }
void TFormMain::CloseTab(int APageIndex) { FTabs->CloseTab(APageIndex); }
void TFormMain::UpdateTabLook(int AIndex) { FTabs->UpdateTabLook(AIndex); }

void TFormMain::TabHotkey(int ATabNumber, bool ARename) {
    if (ATabNumber == 0 && !ARename) {
        NewSessionPrompt();
    } else if (ATabNumber == 0) {
        TUiDialogs::InputText(QStringLiteral("Window title"), QStringLiteral("Title:"), windowTitle(),
                              [this](bool ok, const QString& t) {
                                  if (ok && !t.isEmpty())
                                      setWindowTitle(t);
                              });
    } else {
        FTabs->SwitchOrRename(ATabNumber, ARename);
    }
}

// What the tabs report.

QString TFormMain::LastWorkDir() const { return QString::fromStdString(FSettings.LastWorkDir); }

void TFormMain::WorkDirChosen(const QString& ADir) {
    FSettings.LastWorkDir = ADir.toStdString();
    SaveSettings();
}

int TFormMain::VideoVolume() const { return FSettings.VideoVolume; }

void TFormMain::PageCreated(int AIndex) {
    FIdle->UpdateIdleView();
    UpdateToolbar();
    // The new tab joins the running video at the shared position; it is in front, so it is
    // the one heard.
    FVideo->JoinTab(TerminalAt(AIndex));
    FVideo->UpdateAudioOwner(AIndex);
}

void TFormMain::PageClosed() {
    if (FDestroying)
        return;
    FIdle->UpdateIdleView();
    FDevices->PagesChanged();
    UpdateToolbar();
    UpdateUsageDisplay();
    FVideo->UpdateAudioOwner(FTabs->Pages()->ActiveIndex());
}

void TFormMain::ActivePageChanged(int ATo) {
    if (FDestroying)
        return;
    UpdateUsageDisplay(); // the session label follows the tab
    UpdateToolbar();
    FVideo->UpdateAudioOwner(ATo);
    FDevices->ActiveTabChanged(ATo);
}

void TFormMain::ActiveBrowserChanged() { UpdateToolbar(); }

void TFormMain::TabsChanged() {
    if (!FDestroying)
        FTabKeeper->Save();
}

void TFormMain::TerminalHotkey(int ATabNumber, bool ARename) { TabHotkey(ATabNumber, ARename); }

void TFormMain::TerminalStateChanged(TTerminalPanel* ATerminal) {
    if (FDestroying)
        return;
    FDevices->TerminalStateChanged(ATerminal);
    FWaitAlerts->StateChanged(ATerminal);
}

void TFormMain::ShowTab(TTerminalPanel* ATerminal) {
    const int index = IndexOfTerminal(ATerminal);
    if (index < 0 || FDestroying)
        return;
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    FTabs->Pages()->SetActiveIndex(index);
}

// Usage.

void TFormMain::UsageTimerTick() { FUsage->TimerTick(); }
void TFormMain::UpdateUsageDisplay() {
    if (FUsage)
        FUsage->UpdateDisplay();
}
void TFormMain::LayoutUsageBar() {
    if (FUsage)
        FUsage->Layout();
}
void TFormMain::RefreshUsageClick() { FUsage->RefreshNow(); }
void TFormMain::ExplainUsageClick() { FUsage->ExplainUsage(); }

// The window itself.

void TFormMain::UpdateToolbar() {
    TTerminalPanel* t = ActiveTerminal();
    FStatusBar->UpdateForSession(t != nullptr, t != nullptr && t->BrowserHasUrl());
    if (FDevices)
        FDevices->ToolbarUpdated();
}

void TFormMain::ShowToast(const QString& AText) { FToast->ShowText(AText); }

void TFormMain::resizeEvent(QResizeEvent* AEvent) {
    QMainWindow::resizeEvent(AEvent);
    FToast->Recentre();
    if (FVideo)
        FVideo->HideVolumePopup();
}

void TFormMain::moveEvent(QMoveEvent* AEvent) {
    QMainWindow::moveEvent(AEvent);
    if (FVideo)
        FVideo->HideVolumePopup(); // it would hang in the air where the window was
}

void TFormMain::OpenSessionFolder() {
    TTerminalPanel* t = ActiveTerminal();
    if (!t) {
        TUiDialogs::ShowWarning(QString::fromUtf8(kNoActiveSession));
        return;
    }
    if (QFileInfo(t->WorkingDir()).isDir())
        QDesktopServices::openUrl(QUrl::fromLocalFile(t->WorkingDir()));
    else
        TUiDialogs::ShowWarning(QString::fromUtf8(kFolderMissing) + t->WorkingDir());
}

void TFormMain::ChooseWindowTitle() {
    PauseFocus();
    TUiDialogs::InputText(QStringLiteral("Fenstertitel"), QStringLiteral("Titel:"), windowTitle(),
                          [this](bool ok, const QString& t) {
                              if (ok)
                                  setWindowTitle(QString::fromStdString(WindowTitleFromInput(t.toStdString())));
                          });
    ResumeFocus();
}

// The extension dialogs act on the project of the tab in front; the keyboard keeper rests
// while they are open.

void TFormMain::SkillsClick() {
    TTerminalPanel* t = ActiveTerminal();
    if (!t)
        return;
    TSkillDialogParams params;
    params.ProjectDir = t->WorkingDir();
    params.Server = FSettings.SkillsServer;
    // The prompt goes to the tab the dialog was opened for, as if typed, and is submitted.
    QPointer<TTerminalPanel> target(t);
    params.OnPrompt = [target](const QString& APrompt) {
        if (target)
            target->InsertText(APrompt + QLatin1Char('\r'));
    };
    PauseFocus();
    ShowSkillDialog(this, std::move(params));
    ResumeFocus();
}

void TFormMain::McpClick() {
    TTerminalPanel* t = ActiveTerminal();
    if (!t)
        return;
    TMcpDialogParams params;
    params.ProjectDir = t->WorkingDir();
    params.Registry = FSettings.McpRegistry;
    PauseFocus();
    ShowMcpDialog(this, std::move(params));
    ResumeFocus();
}

void TFormMain::PauseFocus() { FFocus->Pause(); }
void TFormMain::ResumeFocus() { FFocus->Resume(); }

void TFormMain::changeEvent(QEvent* AEvent) {
    QMainWindow::changeEvent(AEvent);
    if (AEvent->type() == QEvent::ActivationChange && isActiveWindow()) {
        QPointer<TFormMain> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && !self->FDestroying)
                if (TTerminalPanel* t = self->ActiveTerminal())
                    t->FocusTerminal();
        });
    }
}

void TFormMain::showEvent(QShowEvent* AEvent) {
    QMainWindow::showEvent(AEvent);
    if (FFirstShown)
        return;
    FFirstShown = true;
    // The window and its bars first, the sessions (each with its web view) after. A window
    // that opens no session greets with its new-session bar in that first paint already.
    std::vector<std::string> args;
    for (const QString& a : FArgs)
        args.push_back(a.toStdString());
    const TStartupPlan plan = PlanFromCommandLine(ParseProgramParams(args).Pending, QDir::currentPath());
    // A title named on the command line belongs to the window's first look, not to a later one.
    if (plan.WindowTitle)
        setWindowTitle(QString::fromStdString(*plan.WindowTitle));
    if (plan.Sessions.empty())
        FIdle->UpdateNewTabBar();
    QPointer<TFormMain> self(this);
    AfterFirstPaint(this, [self] {
        if (!self || self->FDestroying)
            return;
        // Now the window manager has drawn the frame, its real size is known.
        self->FPlace->FitFrame();
        // Looking the icon up in the icon theme takes milliseconds the first paint need not
        // wait for.
        QApplication::setWindowIcon(QIcon::fromTheme(QString::fromUtf8(TProgram::IconName)));
        self->ProcessCommandLine();
        self->FIdle->UpdateIdleView();
    });
}

void TFormMain::ProcessCommandLine() {
    std::vector<std::string> args;
    for (const QString& a : FArgs)
        args.push_back(a.toStdString());
    const TProgramParams params = ParseProgramParams(args);
    FPendingParams = params.Pending;
    // A ring named on the command line is connected first: its wait page covers the window
    // and the sessions open once it connects or the user gives up.
    if (params.GenkiDevice && !params.GenkiDevice->empty()) {
        FDevices->StartGenkiFromCommandLine(*params.GenkiDevice);
        return;
    }
    // Lists of windows that are gone wait for a start that restores, unless restoring is off.
    FTabKeeper->Claim(FSettings.RestoreTabs);
    OpenStartupSessions(FPendingParams);
    // A start that names no folder takes up the tabs of the last run.
    if (PlanFromCommandLine(FPendingParams, QDir::currentPath()).Sessions.empty() && FSettings.RestoreTabs)
        FTabKeeper->Restore();
    if (params.NewSession)
        NewSessionPrompt();
    OpenWorktreeFromCommandLine(*FTabs, params, QDir::currentPath());
}

void TFormMain::OpenStartupSessions(const std::vector<std::string>& AParams, const QString& AWorkDir, bool AAskMany) {
    const QString base = AWorkDir.isEmpty() ? QDir::currentPath() : AWorkDir;
    const TStartupPlan plan = PlanFromCommandLine(AParams, base);
    if (plan.WindowTitle)
        setWindowTitle(QString::fromStdString(*plan.WindowTitle));
    for (const auto& [dir, title] : SessionsToOpen(plan, base, AAskMany))
        OpenSessionWithTitle(dir, title);
}

void TFormMain::OpenRequested(const std::vector<std::string>& AArgs, const std::string& AWorkDir) {
    if (FClosing || FDestroying)
        return;
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    const TProgramParams params = ParseProgramParams(AArgs);
    OpenStartupSessions(params.Pending, QString::fromStdString(AWorkDir), true);
    if (params.NewSession)
        NewSessionPrompt();
    OpenWorktreeFromCommandLine(*FTabs, params, QString::fromStdString(AWorkDir));
    FIdle->UpdateIdleView();
}

void TFormMain::closeEvent(QCloseEvent* AEvent) {
    if (!FClosing) {
        FClosing = true;
        FVideo->StopDucking(); // the ramp would fight the fade
        FTabKeeper->Save(); // Claude may have named sessions since the last change
        FSettings.WindowPlace = FPlace->NormalPlace();
        FSettings.WindowMaximized = FPlace->Maximized();
        SaveSettings();
        FVideo->FadeOut(FSettings.VideoVolume);
    }
    AEvent->accept();
}

void TFormMain::SaveSettings() { SaveMainSettings(SettingsFileName(), FSettings); }

void TFormMain::SendPrompt(TTerminalPanel* ATerminal, const QString& AText) {
    if (!ATerminal)
        return;
    ATerminal->InsertText(AText);
    FEnter->Request(ATerminal);
}

void TFormMain::NoteClick() { FNote->NoteClick(); }

void TFormMain::Duck(bool AOn) { FVideo->Duck(AOn); }

void TFormMain::ChooseBackColor() {
    PauseFocus();
    const QString start = Rgb(SwapRedBlue(FSettings.BackColor)).name();
    TUiDialogs::PickColor(start, QStringLiteral("Status bar color"), [this](bool AOk, const QString& AColour) {
        if (!AOk)
            return;
        const QColor c = QColor::fromString(AColour);
        ApplyBackColor(SwapRedBlue(static_cast<uint32_t>(c.rgb() & 0xFFFFFF)));
        SaveSettings();
    });
    ResumeFocus();
}

void TFormMain::ApplyBackColor(uint32_t ABgr) {
    FSettings.BackColor = ABgr;
    FStatusBar->SetBackColor(ABgr);
}

} // namespace tsr
