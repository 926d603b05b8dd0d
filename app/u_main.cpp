#include "u_main.h"

#include "u_errorlog.h"
#include "u_launch.h"
#include "u_pagecontrol.h"
#include "u_program.h"
#include "u_tablook.h"
#include "u_termpanel.h"
#include "u_uidialogs.h"
#include "u_uiqueue_qt.h"
#include "u_usagelabels.h"
#include "u_usagemonitor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QOpenGLWidget>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdlib>

namespace tsr {

namespace {

constexpr const char* kPickFolderTitle = "Working directory for the new Claude session";
constexpr const char* kNoActiveSession = "No active session.";
constexpr const char* kFolderMissing = "The session folder does not exist: ";
constexpr const char* kNotAvailableYet = "Not available yet";
const QColor kBackground(0x1E, 0x1E, 0x1E);
const QColor kText(0xD4, 0xD4, 0xD4);

QString IconFontFamily() {
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/codicon.ttf"));
        const QStringList f = QFontDatabase::applicationFontFamilies(id);
        return f.isEmpty() ? QString() : f.first();
    }();
    return family;
}

QColor FromBgr(uint32_t ABgr) {
    return QColor(ABgr & 0xFF, (ABgr >> 8) & 0xFF, (ABgr >> 16) & 0xFF);
}

// Under the mouse a button gets a light face and its glyph turns black, so the glyph stays
// readable on any bar colour; the note, skill and MCP buttons keep their glyph and only get
// a darker face.
QString StatusButtonStyle(const char* AName) {
    static const QStringList kKeepGlyph = {QStringLiteral("FBtnNote"), QStringLiteral("FBtnSkill"),
                                           QStringLiteral("FBtnMcp")};
    const QString hover = kKeepGlyph.contains(QString::fromUtf8(AName))
                              ? QStringLiteral("QToolButton:hover { background: #444444; }")
                              : QStringLiteral("QToolButton:hover { color: black; background: #D4D4D4; }");
    return QStringLiteral("QToolButton { color: #D4D4D4; border: none; border-radius: 3px; background: transparent; }") +
           hover + QStringLiteral("QToolButton:disabled { color: #6A6A6A; background: transparent; }");
}

QColor Rgb(uint32_t ARgb) { return QColor((ARgb >> 16) & 0xFF, (ARgb >> 8) & 0xFF, ARgb & 0xFF); }

// Icons: glyphs of the icon font the program carries.
namespace glyph {
constexpr char16_t Browser = 0xEB01;   // globe
constexpr char16_t Folder = 0xEAF7;    // folder-opened
constexpr char16_t Title = 0xEA73;     // edit
constexpr char16_t Color = 0xEB5C;     // symbol-color
constexpr char16_t Video = 0xEAD9;     // device-camera-video
constexpr char16_t Speaker = 0xEB75;   // unmute
constexpr char16_t Bluetooth = 0xEAAD; // broadcast
constexpr char16_t Note = 0xEB26;      // note
constexpr char16_t Watermark = 0xEAEA; // file-media
constexpr char16_t Usb = 0xEB2D;       // plug
constexpr char16_t Skill = 0xEC10;     // sparkle
constexpr char16_t Mcp = 0xEBA2;       // server-process
constexpr char16_t Refresh = 0xEB37;   // refresh
constexpr char16_t Help = 0xEB32;      // question
constexpr char16_t NewTab = 0xEA60;    // add
} // namespace glyph

} // namespace

void ApplyDarkLook() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    p.setColor(QPalette::Window, kBackground);
    p.setColor(QPalette::WindowText, kText);
    p.setColor(QPalette::Base, QColor(0x25, 0x25, 0x26));
    p.setColor(QPalette::AlternateBase, QColor(0x2D, 0x2D, 0x2D));
    p.setColor(QPalette::Text, kText);
    p.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::ButtonText, kText);
    p.setColor(QPalette::ToolTipBase, QColor(0x25, 0x25, 0x26));
    p.setColor(QPalette::ToolTipText, kText);
    p.setColor(QPalette::Highlight, QColor(0x3A, 0x50, 0x70));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6A, 0x6A, 0x6A));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6A, 0x6A, 0x6A));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6A, 0x6A, 0x6A));
    QApplication::setPalette(p);
    // The terminal font travels with the program, so widgets can use it everywhere; its bold
    // face too, so the active tab's title is really bold and not the regular face again.
    for (const char* res : {":/web/FONT_MONO_LATIN", ":/web/FONT_MONO_LATIN_EXT", ":/web/FONT_MONO_SYMBOLS",
                            ":/web/FONT_MONO_BOLD"})
        QFontDatabase::addApplicationFont(QString::fromUtf8(res));
    IconFontFamily();
}

TFormMain::TFormMain(const QStringList& AArgs) : FArgs(AArgs) {
    // The focus keeper exists before anything can open a dialog (the font warning may).
    FFocusTimer = new QTimer(this);
    FFocusTimer->setInterval(TMainTuning::FocusKeeperMs);
    connect(FFocusTimer, &QTimer::timeout, this, [this] { FocusTimerTick(); });
    TUiDialogs::SetHooks([this] { PauseFocus(); }, [this] { ResumeFocus(); });
    setWindowTitle(QString::fromUtf8(TProgram::Name));
    resize(1280, 860);
    // Centred on the screen at start.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.x() + std::max(0, (area.width() - width()) / 2),
             area.y() + std::max(0, (area.height() - height()) / 2));
    }
    FFontName = TerminalFontName();
    QFont f(FFontName);
    f.setPointSize(10);
    setFont(f);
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
    if (FUsageTimer)
        FUsageTimer->stop();
    FUsageMonitor.reset(); // a running refresh is cancelled and joined
    TUiDialogs::SetHooks(nullptr, nullptr);
    if (FPageControl)
        FPageControl->DetachHandlers();
    SaveSettings();
    // Pages (and with them the terminals and their Claude processes) go with the widgets.
}

void TFormMain::BuildLayout() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    FPageControl = new TPageControl(central);
    QFont tabFont(FFontName);
    tabFont.setPointSize(10);
    FPageControl->TabBar()->SetTabFont(tabFont);
    layout->addWidget(FPageControl, 1);
    BuildStatusBar();
    layout->addWidget(FUsageBar);
    setCentralWidget(central);

    FPageControl->OnBeforeInsert = [this] {
        QString dir;
        if (!PickSessionFolder(dir))
            return false;
        FPendingWorkDir = dir;
        return true;
    };
    FPageControl->OnInserted = [this](int index) {
        CreateTerminalInPage(index);
        AfterPageCreated(index);
    };
    FPageControl->OnBeforeClose = [this](int index) {
        TTerminalPanel* t = TerminalAt(index);
        bool yes = false;
        TUiDialogs::ConfirmCloseSession(t ? t->Title() : QStringLiteral("Claude"), [&](bool a) { yes = a; });
        return yes;
    };
    FPageControl->OnClosed = [this] {
        if (FDestroying)
            return;
        UpdateIdleState();
        UpdateToolbar();
        UpdateUsageDisplay();
    };
    FPageControl->OnActiveChanged = [this](int from, int to) { PageActiveChanged(from, to); };
    FPageControl->OnDoubleClick = [this](int index) { RenameTab(index); };

    FNewTabBar = new QWidget(central);
    FNewTabBar->setGeometry(0, 0, 40, 34);
    FNewTabBar->setAutoFillBackground(true);
    auto* newTab = new QToolButton(FNewTabBar);
    newTab->setObjectName(QStringLiteral("FBtnNewTab"));
    newTab->setGeometry(6, 4, 30, 28);
    newTab->setText(QString(QChar(glyph::NewTab)));
    QFont iconFont(IconFontFamily());
    iconFont.setPixelSize(16);
    newTab->setFont(iconFont);
    newTab->setToolTip(QStringLiteral("New session"));
    newTab->setStyleSheet(QStringLiteral("QToolButton { color: #D4D4D4; border: none; background: transparent; }"
                                         "QToolButton:hover { color: black; background: #D4D4D4; }"));
    connect(newTab, &QToolButton::clicked, this, [this] { NewSessionPrompt(); });
    FNewTabBar->hide();

    FToast = new QLabel(this);
    FToast->setObjectName(QStringLiteral("FToast"));
    FToast->setAlignment(Qt::AlignCenter);
    FToast->setStyleSheet(QStringLiteral("QLabel { background: #2D2D2D; color: white; }"));
    QFont toastFont = font();
    toastFont.setPointSize(16);
    FToast->setFont(toastFont);
    FToast->setGeometry(20, 40, 260, 44);
    FToast->hide();
    FToastTimer = new QTimer(this);
    FToastTimer->setSingleShot(true);
    FToastTimer->setInterval(TMainTuning::ToastMs);
    connect(FToastTimer, &QTimer::timeout, FToast, &QWidget::hide);

    UpdateToolbar();
    if (FFocusPause == 0)
        FFocusTimer->start();
}

QToolButton* TFormMain::AddButton(const char* AName, int ALeft, char16_t AGlyph, const char* ATooltip,
                                  bool AEnabled) {
    auto* b = new QToolButton(FUsageBar);
    b->setObjectName(QString::fromUtf8(AName));
    b->setGeometry(ALeft, 2, 24, 24);
    b->setText(QString(QChar(AGlyph)));
    QFont iconFont(IconFontFamily());
    iconFont.setPixelSize(15);
    b->setFont(iconFont);
    b->setToolTip(QString::fromUtf8(ATooltip));
    b->setEnabled(AEnabled);
    b->setStyleSheet(StatusButtonStyle(AName));
    return b;
}

void TFormMain::BuildStatusBar() {
    FUsageBar = new QWidget(this);
    FUsageBar->setObjectName(QStringLiteral("FUsageBar"));
    FUsageBar->setFixedHeight(28);
    FUsageBar->setAutoFillBackground(true);
    QPalette pal = FUsageBar->palette();
    pal.setColor(QPalette::Window, FromBgr(FSettings.BackColor));
    FUsageBar->setPalette(pal);

    connect(AddButton("FBtnBrowser", 6, glyph::Browser, "Toggle session browser (terminal / browser)", false),
            &QToolButton::clicked, this, [this] {
                if (TTerminalPanel* t = ActiveTerminal())
                    t->ToggleBrowserView();
            });
    connect(AddButton("FBtnFolder", 32, glyph::Folder, "Open session folder in Explorer", false),
            &QToolButton::clicked, this, [this] { OpenSessionFolder(); });
    connect(AddButton("FBtnTitle", 72, glyph::Title, "Set window title", true), &QToolButton::clicked, this,
            [this] { ChooseWindowTitle(); });
    // What later work brings (colours, video, devices, notes, skills, MCP servers) has its
    // place already and says so honestly until then.
    const struct {
        const char* Name;
        int Left;
        char16_t Glyph;
        const char* Tooltip;
        bool Enabled;
    } later[] = {
        {"FBtnColor", 98, glyph::Color, "Choose status bar color", true},
        {"FBtnVideo", 124, glyph::Video, "Choose background video", true},
        {"FBtnSpeaker", 150, glyph::Speaker, "Video volume", true},
        {"FBtnBluetooth", 176, glyph::Bluetooth, "Genki Wave (Bluetooth)", true},
        {"FBtnNote", 216, glyph::Note, "Session summary note (yellow overlay)", false},
        {"FBtnWatermark", 242, glyph::Watermark, "Choose watermark (PNG, SVG or Lottie)", false},
        {"FBtnUsb", 268, glyph::Usb, "USB devices (Stream Deck, BlinkStick)", false},
        {"FBtnSkill", 294, glyph::Skill, "Add a skill (for this session)", false},
        {"FBtnMcp", 320, glyph::Mcp, "Add an MCP server (for this session)", false},
    };
    for (const auto& b : later)
        connect(AddButton(b.Name, b.Left, b.Glyph, b.Tooltip, b.Enabled), &QToolButton::clicked, this,
                [this] { NotAvailableYet(); });
    connect(AddButton("FBtnRefresh", 0, glyph::Refresh, kRefreshUsageHint, true), &QToolButton::clicked, this,
            [this] { RefreshUsageClick(); });
    connect(AddButton("FBtnHelp", 0, glyph::Help, kExplainUsageHint, true), &QToolButton::clicked, this,
            [this] { ExplainUsageClick(); });

    QFont labelFont(FFontName);
    labelFont.setPixelSize(11);
    const auto addLabel = [&](const char* AName, const char* AText, int ALeft, int AWidth) {
        auto* l = new QLabel(QString::fromUtf8(AText), FUsageBar);
        l->setObjectName(QString::fromUtf8(AName));
        l->setGeometry(ALeft, 7, AWidth, 15);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setFont(labelFont);
        l->setStyleSheet(QStringLiteral("QLabel { color: #D4D4D4; background: transparent; }"));
        return l;
    };
    FAccountLabel = addLabel("FAccountLabel", "Account: -", 400, 400);
    FSessionLabel = addLabel("FSessionLabel", "Session: -", 324, 280);
    FUsageBar->installEventFilter(this);

    FUsageMonitor = std::make_unique<TUsageMonitor>(AppUiQueue());
    FUsageMonitor->OnUpdated = [this](std::shared_ptr<const TUsageSnapshot>) {
        if (!FDestroying)
            UpdateUsageDisplay();
    };
    FUsageTimer = new QTimer(this);
    FUsageTimer->setInterval(TUsageTiming::FirstTickMs);
    connect(FUsageTimer, &QTimer::timeout, this, [this] { UsageTimerTick(); });
    FUsageTimer->start();
}

void TFormMain::UsageTimerTick() {
    FUsageTimer->setInterval(TUsageTiming::TickMs);
    // The device hint joins this tick once devices exist.
    FUsageMonitor->Tick(); // starts nothing while a refresh still runs
}

void TFormMain::RefreshUsageClick() { FUsageTimer->setInterval(TUsageTiming::RefreshNowMs); }

void TFormMain::UpdateUsageDisplay() {
    // The snapshot is immutable, so the last one is good to show while the next is built.
    if (!FUsageMonitor)
        return;
    const auto snapshot = FUsageMonitor->Snapshot();
    if (!snapshot)
        return;
    TTerminalPanel* t = ActiveTerminal();
    FCurHasTab = t != nullptr;
    if (t)
        FCurSession = snapshot->SessionStats(
            t->WorkingDir().toStdString(),
            std::chrono::time_point_cast<std::chrono::milliseconds>(t->StartedAt()));
    FCurBlock = snapshot->BlockStats();
    LayoutUsageBar();
}

void TFormMain::LayoutUsageBar() {
    QToolButton* help = Button(QStringLiteral("FBtnHelp"));
    if (!FAccountLabel || !help)
        return;
    TUsageBarInput in;
    in.HelpButtonLeft = help->x();
    in.DpiScale = 1.0; // Qt already lays widgets out in device-independent pixels
    in.Block = FCurBlock;
    in.PlanName = FSettings.Plan;
    in.PlanLimit = FSettings.PlanMsgLimit;
    in.HasTab = FCurHasTab && ActiveTerminal() != nullptr;
    in.Session = FCurSession;
    const QFontMetrics fm(FAccountLabel->font());
    const auto measure = [&fm](std::string_view text) {
        return fm.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    };
    // Token counts take the decimal separator of the user's locale, passed in here only.
    const TUsageBarLayout l = tsr::LayoutUsageBar(in, measure, UserNumberLocale());
    FAccountLabel->setText(QString::fromStdString(l.AccountText));
    FAccountLabel->setGeometry(l.AccountLeft, l.AccountTop, l.AccountWidth, l.AccountHeight);
    FAccountLabel->setStyleSheet(QStringLiteral("QLabel { color: rgb(%1,%2,%3); background: transparent; }")
                                     .arg(l.AccountColour.R)
                                     .arg(l.AccountColour.G)
                                     .arg(l.AccountColour.B));
    FSessionLabel->setVisible(l.SessionVisible);
    if (l.SessionVisible) {
        FSessionLabel->setText(QString::fromStdString(l.SessionText));
        FSessionLabel->setGeometry(l.SessionLeft, l.SessionTop, l.SessionWidth, l.SessionHeight);
    }
}

void TFormMain::ExplainUsageClick() {
    TTerminalPanel* t = ActiveTerminal();
    if (!t) {
        TUiDialogs::ShowWarning(QString::fromUtf8(kExplainUsageNoSession));
        return;
    }
    TBlockStats block;
    if (FUsageMonitor && FUsageMonitor->Snapshot())
        block = FUsageMonitor->Snapshot()->BlockStats();
    const std::string prompt =
        ExplainUsagePrompt(block, FSettings.Plan, FSettings.PlanMsgLimit, UserNumberLocale());
    t->TypeMessage(QString::fromStdString(prompt));
    t->FocusTerminal();
}

bool TFormMain::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (AWatched == FUsageBar && AEvent->type() == QEvent::Resize)
        LayoutStatusBar();
    return QMainWindow::eventFilter(AWatched, AEvent);
}

QToolButton* TFormMain::Button(const QString& AName) const {
    return findChild<QToolButton*>(AName);
}

void TFormMain::NotAvailableYet() { ShowToast(QString::fromUtf8(kNotAvailableYet)); }

void TFormMain::LayoutStatusBar() {
    const int w = FUsageBar->width();
    if (QToolButton* r = Button(QStringLiteral("FBtnRefresh")))
        r->move(w - 30, 2);
    if (QToolButton* h = Button(QStringLiteral("FBtnHelp")))
        h->move(w - 56, 2);
    LayoutUsageBar();
}

void TFormMain::resizeEvent(QResizeEvent* AEvent) {
    QMainWindow::resizeEvent(AEvent);
    if (FToast->isVisible())
        FToast->move((width() - FToast->width()) / 2, 44);
}

TTerminalPanel* TFormMain::TerminalAt(int AIndex) const {
    QWidget* page = FPageControl ? FPageControl->Page(AIndex) : nullptr;
    return page ? page->findChild<TTerminalPanel*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

TTerminalPanel* TFormMain::ActiveTerminal() const {
    return FPageControl ? TerminalAt(FPageControl->ActiveIndex()) : nullptr;
}

int TFormMain::IndexOfTerminal(TTerminalPanel* ATerminal) const {
    for (int i = 0; i < PageCount(); ++i)
        if (TerminalAt(i) == ATerminal)
            return i;
    return -1;
}

int TFormMain::PageCount() const { return FPageControl ? FPageControl->Count() : 0; }

QString TFormMain::StartFolder() const {
    TTerminalPanel* t = ActiveTerminal();
    if (t && QFileInfo(t->WorkingDir()).isDir())
        return t->WorkingDir();
    return QString::fromStdString(FSettings.LastWorkDir);
}

bool TFormMain::PickDirectory(QString& ADir) {
    bool ok = false;
    QString chosen;
    TUiDialogs::PickFolder(ADir, QString::fromUtf8(kPickFolderTitle), [&](bool o, const QString& d) {
        ok = o;
        chosen = d;
    });
    if (ok)
        ADir = chosen;
    return ok;
}

void TFormMain::CreateTerminalInPage(int AIndex) {
    QString dir = FPendingWorkDir;
    FPendingWorkDir.clear();
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        dir = QString::fromStdString(FSettings.LastWorkDir);
    QWidget* page = FPageControl->Page(AIndex);
    auto* t = new TTerminalPanel(page, dir);
    t->SetTitle(!FPendingTitle.isEmpty() ? FPendingTitle
                                         : QString::fromStdString(DefaultTabTitle(FNextSessionNo)));
    t->SetVideoVolume(FSettings.VideoVolume);
    FPendingTitle.clear();
    t->OnBusyChanged = [this](TTerminalPanel* s) { TerminalBusyChanged(s); };
    t->OnTabHotkey = [this](int n, bool r) { TabHotkey(n, r); };
    t->OnBrowserUrlSet = [this](TTerminalPanel* s) {
        if (s == ActiveTerminal())
            UpdateToolbar();
    };
    ++FNextSessionNo;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(t);
    t->InitTerminal();
    UpdateTabLook(AIndex);
}

void TFormMain::AfterPageCreated(int AIndex) {
    FPageControl->SetActiveIndex(AIndex);
    // The first page is current from the moment it exists, so no change of tab reports it:
    // it gets the keyboard here.
    if (TTerminalPanel* t = TerminalAt(AIndex))
        t->FocusTerminal();
    UpdateIdleState();
    UpdateToolbar();
    UpdateTabLook(AIndex);
    for (int i = 0; i < PageCount(); ++i)
        if (TTerminalPanel* t = TerminalAt(i))
            t->SetAudioActive(i == AIndex);
}

void TFormMain::OpenSession(const QString& ADir) { OpenSessionWithTitle(ADir, QString()); }

void TFormMain::OpenSessionWithTitle(const QString& ADir, const QString& ATitle) {
    FPendingWorkDir = ADir;
    FPendingTitle = ATitle;
    const int index = FPageControl->AppendPage(QString());
    CreateTerminalInPage(index);
    AfterPageCreated(index);
}

bool TFormMain::PickSessionFolder(QString& ADir) {
    ADir = StartFolder();
    if (!PickDirectory(ADir))
        return false;
    FSettings.LastWorkDir = ADir.toStdString();
    SaveSettings();
    return true;
}

void TFormMain::NewSessionPrompt() {
    QString dir;
    if (PickSessionFolder(dir))
        OpenSession(dir);
}

void TFormMain::UpdateTabLook(int AIndex) {
    TTerminalPanel* t = TerminalAt(AIndex);
    if (!t)
        return;
    const TTabColours c = TabColours(t->Waiting(), t->WaitBlinkOn(), t->Busy());
    auto* bar = FPageControl->TabBar();
    bar->SetTabLook(AIndex, Rgb(c.Normal), Rgb(c.Active));
    // The bar draws plain text: the title shows exactly as typed, "&", "<" and ">" too.
    bar->setTabText(AIndex, t->Title());
    bar->setTabToolTip(AIndex, t->WorkingDir());
}

void TFormMain::TerminalBusyChanged(TTerminalPanel* ASender) {
    if (FDestroying)
        return;
    const int index = IndexOfTerminal(ASender);
    if (index >= 0)
        UpdateTabLook(index);
}

void TFormMain::PageActiveChanged(int AFrom, int ATo) {
    if (FDestroying)
        return;
    if (TTerminalPanel* t = TerminalAt(ATo)) {
        t->FocusTerminal();
        t->ReactivateBrowserView();
    }
    UpdateTabLook(AFrom);
    UpdateTabLook(ATo);
    UpdateUsageDisplay(); // the session label follows the tab
    UpdateToolbar();
    // The visible tab owns the sound; the others play silently.
    for (int i = 0; i < PageCount(); ++i)
        if (TTerminalPanel* t = TerminalAt(i))
            t->SetAudioActive(i == ATo);
}

void TFormMain::TabHotkey(int ATabNumber, bool ARename) {
    if (ATabNumber == 0 && !ARename) {
        NewSessionPrompt();
    } else if (ATabNumber == 0) {
        TUiDialogs::InputText(QStringLiteral("Window title"), QStringLiteral("Title:"), windowTitle(),
                              [this](bool ok, const QString& t) {
                                  if (ok && !t.isEmpty())
                                      setWindowTitle(t);
                              });
    } else if (ATabNumber >= 1 && ATabNumber <= 9 && ATabNumber - 1 < PageCount()) {
        if (ARename)
            RenameTab(ATabNumber - 1);
        else
            FPageControl->SetActiveIndex(ATabNumber - 1);
    }
}

void TFormMain::RenameTab(int APageIndex) {
    TTerminalPanel* t = TerminalAt(APageIndex);
    if (!t)
        return;
    TUiDialogs::InputSessionTitle(t->Title(), [&](bool ok, const QString& title) {
        if (!ok)
            return;
        t->SetTitle(title);
        UpdateTabLook(APageIndex);
        t->InsertText(QStringLiteral("/rename ") + title + QStringLiteral("\r"));
        t->FocusTerminal();
    });
}

void TFormMain::CloseTab(int APageIndex) {
    if (APageIndex < 0 || APageIndex >= PageCount())
        return;
    emit FPageControl->TabBar()->tabCloseRequested(APageIndex);
}

void TFormMain::UpdateToolbar() {
    TTerminalPanel* t = ActiveTerminal();
    for (const char* name : {"FBtnFolder", "FBtnWatermark", "FBtnUsb", "FBtnSkill", "FBtnMcp", "FBtnNote"})
        if (QToolButton* b = Button(QString::fromUtf8(name)))
            b->setEnabled(t != nullptr);
    if (QToolButton* b = Button(QStringLiteral("FBtnBrowser")))
        b->setEnabled(t != nullptr && t->BrowserHasUrl());
}

void TFormMain::UpdateIdleState() {
    // With no session left, the new-session bar is the way back in.
    FNewTabBar->setVisible(PageCount() == 0);
    FNewTabBar->raise();
}

void TFormMain::ShowToast(const QString& AText) {
    FToast->setText(AText);
    FToast->move((width() - FToast->width()) / 2, 44);
    FToast->show();
    FToast->raise();
    FToastTimer->start();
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

void TFormMain::PauseFocus() {
    ++FFocusPause;
    FFocusTimer->stop();
}

void TFormMain::ResumeFocus() {
    if (FFocusPause > 0)
        --FFocusPause;
    if (FFocusPause == 0)
        FFocusTimer->start();
}

void TFormMain::FocusTimerTick() {
    if (FFocusPause > 0 || FDestroying)
        return;
    if (!isActiveWindow() || QApplication::activePopupWidget() || QApplication::activeModalWidget())
        return;
    if (TTerminalPanel* t = ActiveTerminal())
        t->EnsureFocus();
}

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
    QPointer<TFormMain> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || self->FDestroying)
            return;
        self->repaint();
        self->ProcessCommandLine();
        self->UpdateIdleState();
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
}

void TFormMain::SetAllVideoVolumes(int AVolume) {
    for (int i = 0; i < PageCount(); ++i)
        if (TTerminalPanel* t = TerminalAt(i))
            t->SetVideoVolume(std::clamp(AVolume, 0, 100));
}

void TFormMain::closeEvent(QCloseEvent* AEvent) {
    if (!FClosing) {
        FClosing = true;
        // Fade the sound out instead of cutting it off; the stored volume stays for the
        // next start.
        for (int k = 1; k <= TMainTuning::FadeSteps; ++k) {
            SetAllVideoVolumes(static_cast<int>(std::lround(FSettings.VideoVolume * (TMainTuning::FadeSteps - k) /
                                                            double(TMainTuning::FadeSteps))));
            QThread::msleep(TMainTuning::FadeStepMs);
            QApplication::processEvents();
        }
        SetAllVideoVolumes(0);
    }
    AEvent->accept();
}

void TFormMain::SaveSettings() { SaveMainSettings(SettingsFileName(), FSettings); }

} // namespace tsr
