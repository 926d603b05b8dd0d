// The background video, its volume and the watermark, the main window's side: the one
// playlist every tab plays in step (the tab in front is heard, the others play silently),
// the video menu and folder choice, the volume pop-up above the speaker button, the ducking
// ramp for voice input, the watermark choice for the tab in front, and the fade-out on close.
// It reaches the sessions only through the session lookup and keeps its choices in the
// window's settings, which the window saves.
#pragma once

#include "u_termscripts.h"
#include "u_videoplaylist.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

class QMenu;
class QSlider;
class QTimer;
class QToolButton;
class QWidget;

namespace tsr {

class ISessionLookup;
class TTerminalPanel;
struct TMainSettings;

class TVideoVolume : public QObject {
    Q_OBJECT
public:
    struct THooks {
        std::function<void()> PauseFocus;
        std::function<void()> ResumeFocus;
        std::function<void()> SaveSettings;
    };
    // AWindow: the main window (owner of the menu and the pop-up); ASettings: the window's
    // settings, read and changed in place.
    TVideoVolume(QWidget* AWindow, const ISessionLookup& ASessions, TMainSettings& ASettings, THooks AHooks);
    ~TVideoVolume() override;

    // Start-up: the epoch is now and the settings' folder is loaded.
    void Start();
    // A new tab: its events bound, the current video at the shared position, the volume.
    void JoinTab(TTerminalPanel* ATerminal);

    // The playlist.
    void LoadPlaylist(const QString& ADir);
    void PlayCurrentVideo();
    void NextVideo();
    void PreviousVideo();
    void ToggleRandomOrder();
    void SetVideoFolder(const QString& ADir);
    void ChooseVideoFolder();
    // The video menu at the mouse pointer; returns when it has closed.
    void ShowVideoMenu();
    void VideoEnded(TTerminalPanel* ASender, int AToken);
    // A tab cannot play the current video: it is logged once and skipped.
    void VideoFailed(TTerminalPanel* ASender, int AToken);
    QString CurrentVideo() const;
    int OrderPos() const { return FPlaylist.Position(); }
    TWallTime VideoEpoch() const { return FVideoEpoch; }
    const TVideoPlaylist& Playlist() const { return FPlaylist; }
    // The folder entries of the last menu (the subfolders of "Backgroundvideos").
    const QStringList& VideoDirs() const { return FVideoDirs; }

    // Exactly the tab on page AActiveIndex is heard.
    void UpdateAudioOwner(int AActiveIndex);

    // The volume pop-up: opened above AButton, or closed when open (or just closed).
    void ShowVolumePopup(QToolButton* AButton);
    void HideVolumePopup();
    bool VolumePopupVisible() const;
    void VolumeChanging(int AValue);
    void VolumeChanged(int AValue);
    // Every tab's video at AVolume (clamped to 0..100); the stored volume is not changed.
    void SetAllVideoVolumes(int AVolume);
    // Voice input started (true) or ended: the videos go quiet and come back, each in a second.
    void Duck(bool AOn);
    void DuckTick();
    void StopDucking();
    // Closing: from AVolume down to silence in about a second, the window kept responsive.
    void FadeOut(int AVolume);

    // The watermark for the tab in front.
    void ChooseWatermark();

private:
    void BuildVolumePopup();
    void SkipFailedVideos();

    QWidget* FWindow;
    const ISessionLookup& FSessions;
    TMainSettings& FSettings;
    THooks FHooks;
    TVideoPlaylist FPlaylist;
    TWallTime FVideoEpoch{};
    std::set<std::string> FFailedVideos; // logged once each; skipped while the list plays
    QMenu* FVideoMenu = nullptr;
    QStringList FVideoDirs;
    QWidget* FVolumeForm = nullptr;
    QSlider* FVolumeBar = nullptr;
    uint64_t FVolumeClosedTick = 0;
    QTimer* FDuckTimer = nullptr;
    TDuckRamp FDuck;
};

} // namespace tsr
