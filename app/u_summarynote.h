// The session summary note: the note button asks Claude (by typing an instruction into the
// session in front) to write or extend a summary of the session's work in the file
// ".summary" of its folder, and shows that file as a yellow sheet over the tab; a second
// click takes the sheet away. The program only reads the file: Claude writes it.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

namespace tsr {

class ISessionLookup;
class TTerminalPanel;

class TSummaryNote {
public:
    struct THooks {
        std::function<void()> PauseFocus;
        std::function<void()> ResumeFocus;
        // Types the text into the terminal and submits it a moment later.
        std::function<void(TTerminalPanel*, const QString&)> SendPrompt;
    };
    TSummaryNote(const ISessionLookup& ASessions, THooks AHooks);
    void NoteClick();
    // The summary file's text in ADir; "" when it is missing or cannot be read.
    static QString ReadSummary(const QString& ADir);
    // The time Claude is told it is; the current local time unless a test says otherwise.
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };

private:
    const ISessionLookup& FSessions;
    THooks FHooks;
};

} // namespace tsr
