// The spoken tab titles: the system's text-to-speech voice, made on first use. Speaking never
// waits, a new text cuts the one still being spoken short, and a machine without a speech
// engine (or without audio) simply stays silent.
#pragma once

#include <QString>
#include <memory>

class QTextToSpeech;

namespace tsr {

class TSpeech {
public:
    TSpeech();
    ~TSpeech();
    void Say(const QString& AText);

private:
    std::unique_ptr<QTextToSpeech> FVoice;
    bool FTried = false;
};

} // namespace tsr
