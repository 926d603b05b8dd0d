#include "u_speech.h"

#include <QTextToSpeech>
#include <QTimer>

namespace tsr {

TSpeech::TSpeech() = default;
TSpeech::TSpeech(std::function<void(const QString&)> AStart) : FStart(std::move(AStart)) {}
TSpeech::~TSpeech() = default;

void TSpeech::Say(const QString& AText) {
    const QString text = AText.trimmed();
    if (text.isEmpty())
        return;
    if (FSpeaking) {
        FWaiting = text;
        return;
    }
    Start(text);
}

void TSpeech::Spoken() {
    if (FGuard)
        FGuard->stop();
    FSpeaking = false;
    if (FWaiting.isEmpty())
        return;
    const QString next = FWaiting;
    FWaiting.clear();
    Start(next);
}

void TSpeech::Start(const QString& AText) {
    if (FStart) {
        FSpeaking = true;
        FStart(AText);
        return;
    }
    try {
        if (!MakeVoice() || FVoice->state() == QTextToSpeech::Error)
            return;
        FSpeaking = true;
        FGuard->start();
        FVoice->say(AText); // returns at once; the end comes as a state change
        if (FVoice->state() == QTextToSpeech::Error)
            Spoken();
    } catch (...) {
        // A voice that fails is no reason to disturb the tab switch that asked for it.
        FSpeaking = false;
    }
}

bool TSpeech::MakeVoice() {
    if (!FTried) {
        FTried = true;
        // No engine plugin on the machine leaves the voice unmade: speech is then silent.
        if (!QTextToSpeech::availableEngines().isEmpty()) {
            FVoice = std::make_unique<QTextToSpeech>();
            FGuard = std::make_unique<QTimer>();
            FGuard->setSingleShot(true);
            FGuard->setInterval(TSpeechTuning::GiveUpMs);
            QObject::connect(FGuard.get(), &QTimer::timeout, [this] { Spoken(); });
            QObject::connect(FVoice.get(), &QTextToSpeech::stateChanged, [this](QTextToSpeech::State AState) {
                if (FSpeaking && (AState == QTextToSpeech::Ready || AState == QTextToSpeech::Error))
                    Spoken();
            });
        }
    }
    return FVoice != nullptr;
}

} // namespace tsr
