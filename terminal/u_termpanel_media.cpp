// The panel's background video, its volume and the watermark: the files the main window
// hands out, turned into the page's scripts. Whether they play is the page's business.
#include "u_termpanel.h"

#include "u_base64.h"
#include "u_browsercontrol.h"
#include "u_termscripts.h"
#include "u_webassets.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace tsr {

namespace {

std::string PanelFileAddress(const QString& APath) {
    return EscapeMediaAddress(PageAddress(std::filesystem::path(APath.toStdString())));
}

} // namespace

void TTerminalPanel::ApplyBackgroundVideo() {
    if (!FBrowser || FDestroying)
        return;
    if (!FBackgroundVideo.isEmpty() && QFileInfo::exists(FBackgroundVideo)) {
        const auto now = std::chrono::system_clock::now();
        RunScript(SetBgVideoScript(PanelFileAddress(FBackgroundVideo),
                                   VideoOffsetSeconds(FVideoEpoch, now), FVideoToken));
    } else {
        RunScript(ClearBgVideoScript());
        // A file gone since the list was made is as unplayable as a broken one: said after
        // this call, as the owner may be in the middle of handing videos out.
        if (!FBackgroundVideo.isEmpty())
            QTimer::singleShot(0, this, [this, token = FVideoToken] {
                if (OnVideoFailed && !FDestroying)
                    OnVideoFailed(this, token);
            });
    }
    ApplyVideoVolume();
}

void TTerminalPanel::ApplyVideoVolume() {
    if (!FBrowser || FDestroying)
        return;
    RunScript(SetVolumeScript(FAudioActive ? FVideoVolume : 0));
}

void TTerminalPanel::SetVideoVolume(int AVolume) {
    FVideoVolume = ClampVolume(AVolume);
    ApplyVideoVolume();
}

void TTerminalPanel::SetAudioActive(bool AActive) {
    FAudioActive = AActive;
    ApplyVideoVolume();
    if (!FBrowser || FDestroying)
        return;
    RunScript(SetPlayingScript(AActive, VideoPositionSeconds(FVideoEpoch, std::chrono::system_clock::now())));
    RunScript(SetWmActiveScript(AActive));
}

void TTerminalPanel::PlayVideo(const QString& APath, TWallTime AEpoch, int AToken) {
    FBackgroundVideo = APath;
    FVideoEpoch = AEpoch;
    FVideoToken = AToken;
    ApplyBackgroundVideo();
}

void TTerminalPanel::ApplyWatermark() {
    if (!FBrowser || FDestroying)
        return;
    if (FWatermark.isEmpty() || !QFileInfo::exists(FWatermark)) {
        RunScript(ClearWatermarkScript());
        return;
    }
    if (IsLottieWatermark(FWatermark.toStdString())) {
        QFile f(FWatermark);
        if (!f.open(QIODevice::ReadOnly))
            return; // an unreadable animation leaves the page's watermark as it is
        const QByteArray data = f.readAll();
        RunScript(SetWatermarkLottieScript(Base64Encode(std::string_view(data.constData(), data.size()))));
        return;
    }
    RunScript(SetWatermarkImageScript(PanelFileAddress(FWatermark)));
}

void TTerminalPanel::SetWatermarkLive(const QString& APath) {
    FWatermark = APath;
    ApplyWatermark();
}

} // namespace tsr
