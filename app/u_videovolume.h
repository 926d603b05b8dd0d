// Home of the background video, watermark and volume: the playlist, the video and watermark
// choices, the volume pop-up and ducking will live here. Today it decides which tab's video
// may be heard and fades the sound out when the window closes. It reaches the sessions only
// through the session lookup.
#pragma once

#include <QString>
#include <functional>

namespace tsr {

class ISessionLookup;

class TVideoVolume {
public:
    using TSay = std::function<void(const QString&)>;
    // ASay: a short message to the user (the toast).
    TVideoVolume(const ISessionLookup& ASessions, TSay ASay);

    // The tab in front owns the sound; the others play silently.
    void SetAudioOwner(int AIndex);
    // Every tab's video at AVolume (clamped to 0..100); the stored volume is not changed.
    void SetAllVolumes(int AVolume);
    // Closing: from AVolume down to silence in about a second, the window kept responsive.
    void FadeOut(int AVolume);

    void VideoClick();
    void SpeakerClick();
    void WatermarkClick();

private:
    const ISessionLookup& FSessions;
    TSay FSay;
};

} // namespace tsr
