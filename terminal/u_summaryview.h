// The summary note over a tab: Claude's summary of the session as a yellow, hand-written
// looking sheet that covers the whole tab while it is shown. It only shows text; what it
// shows and when is the panel's and the main window's business.
#pragma once

#include <QPlainTextEdit>

namespace tsr {

class TSummaryOverlay : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TSummaryOverlay(QWidget* AParent);
    // Replaces the shown text and scrolls to its start.
    void ShowText(const QString& AText);
};

// "Ink Free" when installed, else a handwriting-like family the desktop has, else whatever
// the platform substitutes for a cursive face.
QString SummaryFontFamily();

} // namespace tsr
