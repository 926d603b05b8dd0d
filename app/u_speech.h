// The spoken tab titles: the system's text-to-speech voice, made on first use. Speaking never
// waits. A new text does not cut off the one being spoken: it waits for it, and a newer text
// takes the place of one still waiting (switching through several tabs speaks the one being
// spoken, then the one the user landed on). A machine without a speech engine (or without
// audio) simply stays silent.
#pragma once

#include <QString>
#include <functional>
#include <memory>

class QTextToSpeech;
class QTimer;

namespace tsr {

class TSpeech {
public:
    TSpeech();
    // A stand-in voice (tests): AStart begins speaking a text; Spoken says it has ended.
    explicit TSpeech(std::function<void(const QString&)> AStart);
    ~TSpeech();
    void Say(const QString& AText);
    // The voice has finished (or given up on) the text it was speaking.
    void Spoken();

private:
    void Start(const QString& AText);
    bool MakeVoice();

    std::function<void(const QString&)> FStart;
    std::unique_ptr<QTextToSpeech> FVoice;
    std::unique_ptr<QTimer> FGuard;
    bool FTried = false;
    bool FSpeaking = false;
    QString FWaiting;
};

struct TSpeechTuning {
    // A voice that never reports the end of a text is taken as done after this long, so that
    // the titles after it are not held back for ever.
    static constexpr int GiveUpMs = 15000;
};

} // namespace tsr
