/*
 * Connects the background video and its sound to the session tabs. TVideoVolume owns the shared
 * playlist, the set of files that failed to play and an epoch time; each playlist change resets
 * the epoch and sends the same path, epoch and position to every tab, so the tabs play in step and
 * report ends and failures with that position as token. The volume pop-up writes the volume into
 * the settings and onto every tab, and ducking runs a TDuckRamp from a 50 ms timer. Menus and
 * dialogs call the pause and resume focus hooks around their modal calls.
 */
#include "u_videovolume.h"

#include "u_colours.h"
#include "u_errorlog.h"
#include "u_look.h"
#include "u_maintuning.h"
#include "u_random.h"
#include "u_sessionlookup.h"
#include "u_settings.h"
#include "u_termpanel.h"
#include "u_uidialogs.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QMenu>
#include <QSlider>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

namespace tsr {

namespace {

constexpr const char* kNextVideo = "Next video";
constexpr const char* kPreviousVideo = "Previous video";
constexpr const char* kRandomOrder = "Random order";
constexpr const char* kChooseFolder = "Choose folder...";
constexpr const char* kChooseFolderTitle = "Choose background video folder";
// Folders of videos that come with the program, offered in the menu.
constexpr const char* kBundledVideos = "Backgroundvideos";
constexpr const char* kNoTabForWatermark =
    "Please open a session tab first - the watermark is applied to the active tab.";
constexpr const char* kWatermarkTitle = "Choose watermark (PNG, SVG or Lottie)";
constexpr const char* kWatermarkFilter = "Watermark (PNG / SVG / Lottie) (*.png *.svg *.json);;All files (*)";
constexpr const char* kVideoLog = "video.log";

constexpr int kPopupWidth = 120;
constexpr int kPopupHeight = 20;
constexpr int kPopupGap = 4;       // between the pop-up's bottom and the button's top
constexpr int kBarMarginX = 8;
constexpr int kBarMarginY = 3;
// The click that closed the pop-up (by leaving it) also lands on the speaker button; within
// this time it must not open the pop-up again.
constexpr uint64_t kReopenGuardMs = 300;
constexpr int kDuckTickMs = 50;

// Monotonic milliseconds, so the reopen guard is not upset when the wall clock changes.
uint64_t TickMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Seeded from RandomBytes; the engine is shared by the returned function and its copies, so they
// all draw from one stream.
TVideoPlaylist::TRandomIndex SystemRandom() {
    uint64_t seed = 0;
    RandomBytes(&seed, sizeof seed);
    auto engine = std::make_shared<std::mt19937_64>(seed);
    return [engine](size_t AMax) { return std::uniform_int_distribution<size_t>(0, AMax)(*engine); };
}

QString SliderStyle(const QColor& ABack) {
    return QStringLiteral(
               "QSlider { background: %1; border: none; }"
               "QSlider::groove:horizontal { height: 2px; background: white; border: none; }"
               "QSlider::sub-page:horizontal, QSlider::add-page:horizontal { background: white; height: 2px; }"
               "QSlider::handle:horizontal { background: white; border: none; width: 9px; height: 9px;"
               " margin: -4px 0; border-radius: 4px; }"
               "QSlider::handle:horizontal:pressed { background: #E0E0E0; }")
        .arg(ABack.name());
}

// Records when the pop-up was hidden, whoever hid it.
class THideWatch : public QObject {
public:
    THideWatch(QObject* AParent, uint64_t& ATick) : QObject(AParent), FTick(ATick) {}
    // Passes every event on; it only notes the time of a Hide.
    bool eventFilter(QObject* AObject, QEvent* AEvent) override {
        if (AEvent->type() == QEvent::Hide)
            FTick = TickMs();
        return QObject::eventFilter(AObject, AEvent);
    }

private:
    uint64_t& FTick;
};

} // namespace

TVideoVolume::TVideoVolume(QWidget* AWindow, const ISessionLookup& ASessions, TMainSettings& ASettings, THooks AHooks)
    : FWindow(AWindow), FSessions(ASessions), FSettings(ASettings), FHooks(std::move(AHooks)),
      FPlaylist(SystemRandom()), FDuck(kDuckTickMs) {
    // The window's child, so a look at the window finds it; it stops with this part.
    FDuckTimer = new QTimer(AWindow);
    FDuckTimer->setObjectName(QStringLiteral("FDuckTimer"));
    FDuckTimer->setInterval(kDuckTickMs);
    connect(FDuckTimer, &QTimer::timeout, this, [this] { DuckTick(); });
}

TVideoVolume::~TVideoVolume() {
    // The timer is the window's child and outlives this object, so it is stopped here to end any
    // running ramp.
    FDuckTimer->stop();
    // The tabs outlive this part by a moment: nothing they report may reach it any more.
    for (int i = 0; i < FSessions.PageCount(); ++i)
        if (TTerminalPanel* t = FSessions.TerminalAt(i)) {
            t->OnVideoEnded = nullptr;
            t->OnVideoFailed = nullptr;
        }
}

void TVideoVolume::Start() {
    FPlaylist.SetRandom(FSettings.VideoRandomOrder);
    FVideoEpoch = std::chrono::system_clock::now();
    const QString dir = QString::fromStdString(FSettings.BackgroundVideoFolder);
    // An unset or vanished folder leaves the playlist empty.
    if (!dir.isEmpty() && QFileInfo(dir).isDir())
        LoadPlaylist(dir);
}

void TVideoVolume::JoinTab(TTerminalPanel* ATerminal) {
    if (!ATerminal)
        return;
    // VideoEnded and VideoFailed ignore which tab reported; only the token counts.
    ATerminal->OnVideoEnded = [this](TTerminalPanel* s, int tok) { VideoEnded(s, tok); };
    ATerminal->OnVideoFailed = [this](TTerminalPanel* s, int tok) { VideoFailed(s, tok); };
    ATerminal->SetVideoVolume(FSettings.VideoVolume);
    // At the shared position: the page seeks to the time passed since the epoch.
    ATerminal->PlayVideo(CurrentVideo(), FVideoEpoch, FPlaylist.Position());
}

// ---- playlist ---------------------------------------------------------------------------

void TVideoVolume::LoadPlaylist(const QString& ADir) {
    // A new folder forgets earlier failures, so a file that failed before is tried again.
    FFailedVideos.clear();
    FPlaylist.Load(ListVideoFiles(ADir.toStdString()));
}

QString TVideoVolume::CurrentVideo() const {
    const std::string path = FPlaylist.CurrentVideo();
    // Once every file has failed nothing is left to show.
    return FFailedVideos.count(path) ? QString() : QString::fromStdString(path);
}

void TVideoVolume::PlayCurrentVideo() {
    const QString path = CurrentVideo();
    for (int i = 0; i < FSessions.PageCount(); ++i)
        if (TTerminalPanel* t = FSessions.TerminalAt(i))
            t->PlayVideo(path, FVideoEpoch, FPlaylist.Position());
}

void TVideoVolume::SkipFailedVideos() {
    // At most one round: when every file has failed the current one stays (and shows nothing).
    for (size_t n = 0; n < FPlaylist.Files().size() && FFailedVideos.count(FPlaylist.CurrentVideo()); ++n)
        FPlaylist.NextVideo();
}

void TVideoVolume::NextVideo() {
    if (!FPlaylist.NextVideo())
        return;
    SkipFailedVideos();
    // A fresh epoch makes every tab start the new video from its beginning.
    FVideoEpoch = std::chrono::system_clock::now();
    PlayCurrentVideo();
}

void TVideoVolume::PreviousVideo() {
    if (!FPlaylist.PreviousVideo())
        return;
    // The same bounded search backwards; PreviousVideo wraps to the last position without building
    // a new order.
    for (size_t n = 0; n < FPlaylist.Files().size() && FFailedVideos.count(FPlaylist.CurrentVideo()); ++n)
        FPlaylist.PreviousVideo();
    FVideoEpoch = std::chrono::system_clock::now();
    PlayCurrentVideo();
}

void TVideoVolume::ToggleRandomOrder() {
    FPlaylist.ToggleRandomOrder();
    // The choice goes into the settings at once and is saved through the hook when one is set.
    FSettings.VideoRandomOrder = FPlaylist.Random();
    SkipFailedVideos();
    FVideoEpoch = std::chrono::system_clock::now();
    PlayCurrentVideo();
    if (FHooks.SaveSettings)
        FHooks.SaveSettings();
}

void TVideoVolume::SetVideoFolder(const QString& ADir) {
    FSettings.BackgroundVideoFolder = ADir.toStdString();
    LoadPlaylist(ADir);
    FVideoEpoch = std::chrono::system_clock::now();
    PlayCurrentVideo();
    if (FHooks.SaveSettings)
        FHooks.SaveSettings();
}

void TVideoVolume::ChooseVideoFolder() {
    if (FHooks.PauseFocus)
        FHooks.PauseFocus();
    const QString current = QString::fromStdString(FSettings.BackgroundVideoFolder);
    QString chosen;
    // The callback fills chosen only when the pick succeeds, so a cancel keeps the current folder.
    TUiDialogs::PickFolder(QFileInfo(current).isDir() ? current : QString(), QString::fromUtf8(kChooseFolderTitle),
                           [&](bool ok, const QString& d) {
                               if (ok)
                                   chosen = d;
                           });
    if (!chosen.isEmpty())
        SetVideoFolder(chosen);
    if (FHooks.ResumeFocus)
        FHooks.ResumeFocus();
}

void TVideoVolume::ShowVideoMenu() {
    // The menu is made once and refilled on each opening, so its entries follow the playlist and
    // the bundled folders as they are now.
    if (!FVideoMenu) {
        FVideoMenu = new QMenu(FWindow);
        FVideoMenu->setObjectName(QStringLiteral("FVideoMenu"));
    }
    FVideoMenu->clear();
    // FVideoDirs lists the bundled folders in the order of their menu entries.
    FVideoDirs.clear();
    const bool any = !FPlaylist.Empty();
    QAction* next = FVideoMenu->addAction(QString::fromUtf8(kNextVideo), this, [this] { NextVideo(); });
    next->setEnabled(any);
    QAction* previous = FVideoMenu->addAction(QString::fromUtf8(kPreviousVideo), this, [this] { PreviousVideo(); });
    previous->setEnabled(any);
    QAction* random = FVideoMenu->addAction(QString::fromUtf8(kRandomOrder), this, [this] { ToggleRandomOrder(); });
    random->setCheckable(true);
    random->setChecked(FPlaylist.Random());
    FVideoMenu->addSeparator();
    FVideoMenu->addAction(QString::fromUtf8(kChooseFolder), this, [this] { ChooseVideoFolder(); });
    const QString bundled = QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromUtf8(kBundledVideos));
    if (QFileInfo(bundled).isDir()) {
        FVideoMenu->addSeparator();
        for (const std::string& sub : ListSubfolders(bundled.toStdString())) {
            const QString dir = QString::fromStdString(sub);
            FVideoDirs << dir;
            // The name exactly as it is: an "&" in it is no shortcut.
            QString caption = QFileInfo(dir).fileName();
            caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
            FVideoMenu->addAction(caption, this, [this, dir] { SetVideoFolder(dir); });
        }
    }
    if (FHooks.PauseFocus)
        FHooks.PauseFocus();
    // exec blocks until the menu closes, and focus stays paused for that time.
    FVideoMenu->exec(QCursor::pos());
    if (FHooks.ResumeFocus)
        FHooks.ResumeFocus();
}

void TVideoVolume::VideoEnded(TTerminalPanel*, int AToken) {
    // With position 3, the first tab's end report with token 3 moves the list to 4; the other
    // tabs' reports with token 3 then do nothing.
    if (!FPlaylist.VideoEnded(AToken))
        return;
    SkipFailedVideos();
    FVideoEpoch = std::chrono::system_clock::now();
    PlayCurrentVideo();
}

void TVideoVolume::VideoFailed(TTerminalPanel*, int AToken) {
    // Every tab reports the same file; the first report with the current token counts.
    if (AToken != FPlaylist.Position() || FPlaylist.Empty())
        return;
    const std::string path = FPlaylist.CurrentVideo();
    // insert returns false for a path already marked, so a second report of the same file is
    // dropped.
    if (path.empty() || !FFailedVideos.insert(path).second)
        return;
    AppendToFile(AppDataFolder() / kVideoLog,
                 DeviceLogLine(LocalTimeOfDay(), "Cannot play the background video, skipped: " + path));
    // With four files, the fourth distinct failure sends every tab an empty path; before that
    // NextVideo moves on and skips the files already marked.
    if (FFailedVideos.size() >= FPlaylist.Files().size()) {
        PlayCurrentVideo(); // nothing playable is left: the tabs hide the video
        return;
    }
    NextVideo();
}

void TVideoVolume::UpdateAudioOwner(int AActiveIndex) {
    for (int i = 0; i < FSessions.PageCount(); ++i)
        if (TTerminalPanel* t = FSessions.TerminalAt(i))
            t->SetAudioActive(i == AActiveIndex);
}

// ---- volume -----------------------------------------------------------------------------

void TVideoVolume::BuildVolumePopup() {
    FVolumeForm = new QWidget(FWindow, Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    FVolumeForm->setObjectName(QStringLiteral("FVolumeForm"));
    FVolumeForm->setFixedSize(kPopupWidth, kPopupHeight);
    FVolumeForm->setAutoFillBackground(true);
    // The watch is a child of the form and writes FVolumeClosedTick, which ShowVolumePopup reads.
    FVolumeForm->installEventFilter(new THideWatch(FVolumeForm, FVolumeClosedTick));
    FVolumeBar = new QSlider(Qt::Horizontal, FVolumeForm);
    FVolumeBar->setObjectName(QStringLiteral("FVolumeBar"));
    FVolumeBar->setGeometry(kBarMarginX, kBarMarginY, kPopupWidth - 2 * kBarMarginX, kPopupHeight - 2 * kBarMarginY);
    FVolumeBar->setRange(0, 100);
    FVolumeBar->setAccessibleName(QStringLiteral("Video volume"));
    FVolumeBar->setTickPosition(QSlider::NoTicks);
    FVolumeBar->setFocusPolicy(Qt::StrongFocus);
    // Dragging is heard at once; the file is written when the slider is let go (or moved by
    // key or wheel, which is a finished change).
    connect(FVolumeBar, &QSlider::valueChanged, this, [this](int v) {
        // While the handle is held each move is heard but not saved; sliderReleased then saves the
        // final value.
        if (FVolumeBar->isSliderDown())
            VolumeChanging(v);
        else
            VolumeChanged(v);
    });
    connect(FVolumeBar, &QSlider::sliderReleased, this, [this] { VolumeChanged(FVolumeBar->value()); });
    FVolumeForm->hide();
}

bool TVideoVolume::VolumePopupVisible() const { return FVolumeForm && FVolumeForm->isVisible(); }

void TVideoVolume::ShowVolumePopup(QToolButton* AButton) {
    if (!FVolumeForm)
        BuildVolumePopup();
    // A click while the pop-up is open closes it; a click within 300 ms of it closing, as when
    // that same click closed it, is ignored and leaves it hidden.
    if (FVolumeForm->isVisible() || TickMs() - FVolumeClosedTick < kReopenGuardMs) {
        FVolumeForm->hide();
        return;
    }
    // The colour is read from the settings on every opening, so a changed background colour shows
    // the next time the pop-up opens.
    const QColor back = Rgb(SwapRedBlue(FSettings.BackColor));
    QPalette pal = FVolumeForm->palette();
    pal.setColor(QPalette::Window, back);
    FVolumeForm->setPalette(pal);
    FVolumeBar->setStyleSheet(SliderStyle(back));
    {
        const QSignalBlocker quiet(FVolumeBar); // showing the value is no change
        FVolumeBar->setValue(std::clamp(FSettings.VideoVolume, 0, 100));
    }
    if (AButton) {
        const QPoint top = AButton->mapToGlobal(QPoint(0, 0));
        // Placed above the button, with its left edge aligned to the button's and its bottom 4 px
        // above the button's top.
        FVolumeForm->move(top.x(), top.y() - FVolumeForm->height() - kPopupGap);
    }
    FVolumeForm->show();
    FVolumeForm->raise();
}

void TVideoVolume::HideVolumePopup() {
    if (VolumePopupVisible())
        FVolumeForm->hide();
}

void TVideoVolume::VolumeChanging(int AValue) {
    // The clamp keeps the stored volume in 0..100: a value of 130 is stored as 100.
    FSettings.VideoVolume = std::clamp(AValue, 0, 100);
    SetAllVideoVolumes(FSettings.VideoVolume);
}

void TVideoVolume::VolumeChanged(int AValue) {
    VolumeChanging(AValue);
    if (FHooks.SaveSettings)
        FHooks.SaveSettings();
}

void TVideoVolume::SetAllVideoVolumes(int AVolume) {
    for (int i = 0; i < FSessions.PageCount(); ++i)
        if (TTerminalPanel* t = FSessions.TerminalAt(i))
            t->SetVideoVolume(std::clamp(AVolume, 0, 100));
}

void TVideoVolume::Duck(bool AOn) {
    if (!FDuckTimer)
        return;
    // The ramp starts from the stored volume; when a ramp is already running or the sound is held
    // low, TDuckRamp goes on from its current value instead.
    if (FDuck.Duck(AOn, FSettings.VideoVolume))
        FDuckTimer->start();
}

void TVideoVolume::DuckTick() {
    int volume = 0;
    const bool finished = FDuck.Tick(volume);
    // The ramp's value goes to the tabs only; FSettings.VideoVolume stays as it was.
    SetAllVideoVolumes(volume);
    if (finished)
        FDuckTimer->stop();
}

// Stops the ramp where it is, without restoring the volume.
void TVideoVolume::StopDucking() { FDuckTimer->stop(); }

void TVideoVolume::FadeOut(int AVolume) {
    // Fade instead of cutting the sound off; the stored volume stays for the next start.
    for (int k = 1; k <= TMainTuning::FadeSteps; ++k) {
        SetAllVideoVolumes(static_cast<int>(
            std::lround(AVolume * (TMainTuning::FadeSteps - k) / double(TMainTuning::FadeSteps))));
        QThread::msleep(TMainTuning::FadeStepMs);
        QApplication::processEvents();
    }
    // Ends at 0 in every case, also when FadeSteps is zero or less and the loop does not run.
    SetAllVideoVolumes(0);
}

// ---- watermark --------------------------------------------------------------------------

void TVideoVolume::ChooseWatermark() {
    TTerminalPanel* t = FSessions.ActiveTerminal();
    // Without a tab in front there is nothing to show a watermark on, so the user is warned and no
    // dialog opens.
    if (!t) {
        TUiDialogs::ShowWarning(QString::fromUtf8(kNoTabForWatermark));
        return;
    }
    if (FHooks.PauseFocus)
        FHooks.PauseFocus();
    const QFileInfo last(QString::fromStdString(FSettings.Watermark));
    QString chosen;
    // The dialog opens in the folder of the last watermark when that file still exists.
    TUiDialogs::PickFile(last.isFile() ? last.absolutePath() : QString(), QString::fromUtf8(kWatermarkTitle),
                         QString::fromUtf8(kWatermarkFilter), [&](bool ok, const QString& f) {
                             if (ok)
                                 chosen = f;
                         });
    if (!chosen.isEmpty()) {
        // Remembered for the next choice; only the tab in front shows it.
        FSettings.Watermark = chosen.toStdString();
        t->SetWatermarkLive(chosen);
    }
    if (FHooks.ResumeFocus)
        FHooks.ResumeFocus();
}

} // namespace tsr
