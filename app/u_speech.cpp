#include "u_speech.h"

#include <QTextToSpeech>

namespace tsr {

TSpeech::TSpeech() = default;
TSpeech::~TSpeech() = default;

void TSpeech::Say(const QString& AText) {
    const QString text = AText.trimmed();
    if (text.isEmpty())
        return;
    try {
        if (!FTried) {
            FTried = true;
            // No engine plugin on the machine leaves the voice unmade: speech is then silent.
            if (!QTextToSpeech::availableEngines().isEmpty())
                FVoice = std::make_unique<QTextToSpeech>();
        }
        if (!FVoice || FVoice->state() == QTextToSpeech::Error)
            return;
        // say() stops whatever is still being spoken and returns at once.
        FVoice->say(text);
    } catch (...) {
        // A voice that fails is no reason to disturb the tab switch that asked for it.
    }
}

} // namespace tsr
