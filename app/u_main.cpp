#include "u_main.h"

#include "u_firstpaint.h"

#include "u_devicewiring.h"
#include "u_droptarget.h"
#include "u_focuskeeper.h"
#include "u_idlepage.h"
#include "u_env.h"
#include "u_mcpform.h"
#include "u_pagecontrol.h"
#include "u_program.h"
#include "u_skillform.h"
#include "u_statusbar.h"
#include "u_summarynote.h"
#include "u_tablook.h"
#include "u_termpanel.h"
#include "u_toast.h"
#include "u_uidialogs.h"
#include "u_usagebar.h"
#include "u_videovolume.h"
#include "u_waitalerts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QOpenGLWidget>
#include <QPointer>
#include <QScreen>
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
    resize(1280, 860);
    // Centred on the screen at start.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.x() + std::max(0, (area.width() - width()) / 2),
             area.y() + std::max(0, (area.height() - height()) / 2));
    }
    FLook = std::make_unique<TWindowLook>();
    setFont(FLook->WindowFont());
    FSettings = LoadMainSettings(SettingsFileName(), UserProfileFolder().string());
    BuildLayout();
    // The session views draw through the GPU path. Said before the window exists, its very first
    // native window is made for that path; otherwise Qt would throw the window away and make
    // another when the first tab appears, and the replacement starts without the keyboard.
    auto* gpuPath = new QOpenGLWidget(this);
    gpuPath->setObjectName(QStringLiteral("FGpuPath"));
    gpuPath->hide();
}

TFormMain::~TFormMain() {
    FDestroying = true;
    FFocus->Stop();
    FUsage.reset(); // the timer stops, a running refresh is cancelled and joined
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
    layout->addWidget(FTabs->Pages(), 1);
    FStatusBar = new TStatusBar(central);
    FStatusBar->SetBackColor(FSettings.BackColor);
    FUsage = std::make_unique<TUsageBar>(*FStatusBar, *FTabs, FSettings, *FLook);
    FStatusBar->OnResized = [this] { LayoutUsageBar(); };
    layout->addWidget(FStatusBar);
    setCentralWidget(central);

    FIdle = std::make_unique<TIdlePage>(central, [this] { NewSessionPrompt(); });
    FToast = new TToast(this, font());
    const auto say = [this](const QString& AText) { ShowToast(AText); };
    FVideo = std::make_unique<TVideoVolume>(*FTabs, say);
    FDrop = std::make_unique<TDropTarget>(*FTabs);
    FNote = std::make_unique<TSummaryNote>(*FTabs, say);
    FDevices = std::make_unique<TDeviceWiring>(*FTabs, say);
    FUsage->OnTick = [this] { FDevices->UsageTick(); };
    FWaitAlerts = new TWaitAlerts(this, *FTabs, [this](TTerminalPanel* t) { ShowTab(t); });
    FWaitAlerts->setObjectName(QStringLiteral("FWaitAlerts"));
    FWaitAlerts->SetEnabled(FSettings.DesktopNotifications);
    WireButtons();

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
    onClick(b.FBtnVideo, [this] { FVideo->VideoClick(); });
    onClick(b.FBtnSpeaker, [this] { FVideo->SpeakerClick(); });
    onClick(b.FBtnWatermark, [this] { FVideo->WatermarkClick(); });
    onClick(b.FBtnNote, [this] { FNote->NoteClick(); });
    onClick(b.FBtnUsb, [this] { FDevices->UsbClick(); });
    onClick(b.FBtnBluetooth, [this] { FDevices->BluetoothClick(); });
    onClick(b.FBtnSkill, [this] { SkillsClick(); });
    onClick(b.FBtnMcp, [this] { McpClick(); });
    // The status bar colour has its place already and says so honestly until it comes.
    onClick(b.FBtnColor, [this] { ShowToast(QString::fromUtf8(kNotAvailableYet)); });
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
    FIdle->Update(PageCount());
    UpdateToolbar();
    FVideo->SetAudioOwner(AIndex);
}

void TFormMain::PageClosed() {
    if (FDestroying)
        return;
    FIdle->Update(PageCount());
    UpdateToolbar();
    UpdateUsageDisplay();
}

void TFormMain::ActivePageChanged(int ATo) {
    if (FDestroying)
        return;
    UpdateUsageDisplay(); // the session label follows the tab
    UpdateToolbar();
    FVideo->SetAudioOwner(ATo);
    FDevices->ActiveTabChanged(ATo);
}

void TFormMain::ActiveBrowserChanged() { UpdateToolbar(); }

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
}

void TFormMain::ShowToast(const QString& AText) { FToast->ShowText(AText); }

void TFormMain::resizeEvent(QResizeEvent* AEvent) {
    QMainWindow::resizeEvent(AEvent);
    FToast->Recentre();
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
    // The window and its bars first, the sessions (each with its web view) after.
    QPointer<TFormMain> self(this);
    AfterFirstPaint(this, [self] {
        if (!self || self->FDestroying)
            return;
        self->ProcessCommandLine();
        self->FIdle->Update(self->PageCount());
    });
}

void TFormMain::ProcessCommandLine() {
    std::vector<std::string> args;
    for (const QString& a : FArgs)
        args.push_back(a.toStdString());
    const TProgramParams params = ParseProgramParams(args);
    FPendingParams = params.Pending;
    // A ring named on the command line is connected first once devices exist; the
    // sessions open either way.
    OpenStartupSessions(FPendingParams);
}

void TFormMain::OpenStartupSessions(const std::vector<std::string>& AParams) {
    const TStartupPlan plan = PlanStartupSessions(AParams);
    if (plan.WindowTitle)
        setWindowTitle(QString::fromStdString(*plan.WindowTitle));
    for (const auto& [dir, title] : plan.Sessions)
        OpenSessionWithTitle(QString::fromStdString(dir), QString::fromStdString(title));
    if (plan.Sessions.empty() && FSettings.RestoreTabs)
        RestoreTabs();
}

void TFormMain::RestoreTabs() {
    for (const TSavedTab& tab : FSettings.Tabs) {
        OpenSessionWithTitle(QString::fromStdString(tab.Dir), QString::fromStdString(tab.Title));
        TTerminalPanel* t = TerminalAt(PageCount() - 1);
        if (t && !tab.SessionId.empty())
            t->SetRestoredSession(QString::fromStdString(tab.SessionId));
    }
}

void TFormMain::RememberTabs() {
    FSettings.Tabs.clear();
    for (int i = 0; i < PageCount(); ++i)
        if (TTerminalPanel* t = TerminalAt(i)) {
            // What Claude said last; a tab it never spoke in keeps the session it was to resume.
            const QString id = !t->ClaudeSessionId().isEmpty() ? t->ClaudeSessionId() : t->ResumeName();
            FSettings.Tabs.push_back({t->WorkingDir().toStdString(), t->Title().toStdString(), id.toStdString()});
        }
    SaveSettings();
}

void TFormMain::closeEvent(QCloseEvent* AEvent) {
    if (!FClosing) {
        FClosing = true;
        RememberTabs();
        FVideo->FadeOut(FSettings.VideoVolume);
    }
    AEvent->accept();
}

void TFormMain::SaveSettings() { SaveMainSettings(SettingsFileName(), FSettings); }

} // namespace tsr
