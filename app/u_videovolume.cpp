#include "u_videovolume.h"

#include "u_maintuning.h"
#include "u_sessionlookup.h"
#include "u_termpanel.h"
#include "u_toast.h"

#include <QApplication>
#include <QThread>
#include <algorithm>
#include <cmath>

namespace tsr {

TVideoVolume::TVideoVolume(const ISessionLookup& ASessions, TSay ASay)
    : FSessions(ASessions), FSay(std::move(ASay)) {}

void TVideoVolume::SetAudioOwner(int AIndex) {
    for (int i = 0; i < FSessions.PageCount(); ++i)
        if (TTerminalPanel* t = FSessions.TerminalAt(i))
            t->SetAudioActive(i == AIndex);
}

void TVideoVolume::SetAllVolumes(int AVolume) {
    for (int i = 0; i < FSessions.PageCount(); ++i)
        if (TTerminalPanel* t = FSessions.TerminalAt(i))
            t->SetVideoVolume(std::clamp(AVolume, 0, 100));
}

void TVideoVolume::FadeOut(int AVolume) {
    // Fade instead of cutting the sound off; the caller keeps the stored volume for the next
    // start.
    for (int k = 1; k <= TMainTuning::FadeSteps; ++k) {
        SetAllVolumes(static_cast<int>(
            std::lround(AVolume * (TMainTuning::FadeSteps - k) / double(TMainTuning::FadeSteps))));
        QThread::msleep(TMainTuning::FadeStepMs);
        QApplication::processEvents();
    }
    SetAllVolumes(0);
}

void TVideoVolume::VideoClick() { FSay(QString::fromUtf8(kNotAvailableYet)); }
void TVideoVolume::SpeakerClick() { FSay(QString::fromUtf8(kNotAvailableYet)); }
void TVideoVolume::WatermarkClick() { FSay(QString::fromUtf8(kNotAvailableYet)); }

} // namespace tsr
