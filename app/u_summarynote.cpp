/*
 * Handles a click on the note button for the session in front. A first click reads the summary
 * file from the session's folder. If the file is empty it types an instruction asking Claude for a
 * first summary; otherwise it asks the user whether Claude should update it. Either way the sheet
 * then shows the current text, and a second click hides it.
 */
#include "u_summarynote.h"

#include "u_sessionlookup.h"
#include "u_summarytext.h"
#include "u_termpanel.h"
#include "u_uidialogs.h"

#include <QDir>
#include <QFile>

namespace tsr {

namespace {

constexpr const char* kAskUpdate = "Zusammenfassung aktualisieren?";

// Copies only the fields SummaryTimeStamp prints. QDate counts years and months from 1, std::tm
// from 1900 and 0, so 2025-03-07 09:05 becomes tm_year 125, tm_mon 2.
std::string StampOf(const QDateTime& AWhen) {
    std::tm t{};
    const QDate d = AWhen.date();
    const QTime c = AWhen.time();
    t.tm_year = d.year() - 1900;
    t.tm_mon = d.month() - 1;
    t.tm_mday = d.day();
    t.tm_hour = c.hour();
    t.tm_min = c.minute();
    return SummaryTimeStamp(t);
}

} // namespace

TSummaryNote::TSummaryNote(const ISessionLookup& ASessions, THooks AHooks)
    : FSessions(ASessions), FHooks(std::move(AHooks)) {}

QString TSummaryNote::ReadSummary(const QString& ADir) {
    QFile f(QDir(ADir).filePath(QString::fromUtf8(kSummaryFileName)));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return QString(); // a read that broke off counts as no summary
    return QString::fromStdString(SummaryTextFromBytes(std::string_view(bytes.constData(), bytes.size())));
}

void TSummaryNote::NoteClick() {
    TTerminalPanel* t = FSessions.ActiveTerminal();
    if (!t)
        return;
    if (t->SummaryVisible()) {
        t->HideSummaryView();
        return;
    }
    const QString content = ReadSummary(t->WorkingDir());
    const std::string stamp = StampOf(Now());
    const auto send = [&](const std::string& APrompt) {
        if (FHooks.SendPrompt)
            FHooks.SendPrompt(t, QString::fromStdString(APrompt));
    };
    // A file of nothing but blanks counts as none, so Claude is asked to create one without a
    // question to the user.
    if (SummaryIsEmpty(content.toStdString())) {
        send(SummaryCreatePrompt(stamp));
        t->ShowSummaryView(QString::fromStdString(SummaryCreatingText()));
        return;
    }
    if (FHooks.PauseFocus)
        FHooks.PauseFocus();
    bool update = false;
    TUiDialogs::Confirm(QString::fromUtf8(kAskUpdate), [&](bool AYes) { update = AYes; });
    if (update) {
        send(SummaryUpdatePrompt(stamp));
        // The sheet shows the current file at once with a note appended, because Claude writes the
        // update after the prompt is sent.
        t->ShowSummaryView(QString::fromStdString(SummaryWithUpdateNote(content.toStdString())));
    } else {
        t->ShowSummaryView(content);
    }
    if (FHooks.ResumeFocus)
        FHooks.ResumeFocus();
}

} // namespace tsr
