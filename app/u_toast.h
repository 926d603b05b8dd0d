// The toast: a short message centred near the top of the window that hides itself after a
// moment. It shows text only; who has something to say decides what.
#pragma once

#include <QLabel>

class QTimer;

namespace tsr {

class TToast : public QLabel {
    Q_OBJECT
public:
    // AWindow: the window it floats in; AFont: the window's font (drawn larger).
    TToast(QWidget* AWindow, const QFont& AFont);
    void ShowText(const QString& AText);
    // Keeps a visible toast centred when the window changes size.
    void Recentre();

private:
    QTimer* FTimer;
};

} // namespace tsr
