// What the extension dialogs share: their dark look and font, controls placed at fixed
// positions that follow the window's edges as it is resized, the link label, and the one seam
// through which every extension dialog is run (tests drive the dialogs through it).
#pragma once

#include <QDialog>
#include <QLabel>
#include <QRect>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "u_uiqueue.h"

class QPushButton;
class QWidget;

namespace tsr {

// Which edges of the window a control keeps its distance to.
enum TAnchor { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
inline constexpr int kAnchorDefault = akLeft | akTop;
inline constexpr int kAnchorAll = akLeft | akTop | akRight | akBottom;

// Places controls at their design positions within a window of a design size and moves or
// stretches them with its anchored edges as the window's size changes.
class TAnchors {
public:
    void SetDesignSize(QSize ASize) { FDesign = ASize; }
    void Place(QWidget* AControl, QRect ABounds, int AAnchors);
    void Apply(QSize AClientSize) const;

private:
    struct TItem {
        QWidget* Control;
        QRect Bounds;
        int Anchors;
    };
    QSize FDesign;
    std::vector<TItem> FItems;
};

// The dialogs' look: background 0x1E1E1E, text 0xD4D4D4, "Segoe UI" 12 px where installed,
// else the desktop's sans font at the same size.
void ApplyExtensionLook(QDialog& ADialog);
QFont ExtensionFont();
// The style of the list boxes and edits: background RGB (38, 37, 37), text 0xD4D4D4.
QString ExtensionFieldStyle(const char* AClass);
// Centres the dialog on its owner window (or leaves it where it is without one).
void CentreOnOwner(QDialog& ADialog, QWidget* AOwner);
// Opens an http(s) address in the desktop's default browser; other addresses are ignored.
void OpenInBrowser(const QString& AUrl);

// Shows AText in a status label: wrapped over the lines its height holds, the rest cut off
// with an ellipsis and the whole text in the label's tooltip.
void ShowStatusLine(QLabel& ALabel, const QString& AText);

// A label in sky blue with a hand cursor that runs OnClick when clicked.
class TLinkLabel : public QLabel {
public:
    TLinkLabel(const QString& AText, QWidget* AParent);
    std::function<void()> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* AEvent) override;
};

// Runs an extension dialog modally and returns its result. Tests set a runner that shows the
// dialog, drives it and returns its result instead of exec().
class TExtensionDialogs {
public:
    using TRunner = std::function<int(QDialog&)>;
    TExtensionDialogs() = delete;
    static int Run(QDialog& ADialog);
    static void SetRunner(TRunner ARunner);
};

// The frame of an extension dialog: anchored controls, a status line, and a busy state while
// a load or an install runs, which disables the action buttons, shows the busy cursor and
// refuses to close (Escape included). Callbacks from background work check FAlive.
class TExtensionForm : public QDialog {
public:
    explicit TExtensionForm(QWidget* AOwner) : QDialog(AOwner) {}
    ~TExtensionForm() override;
    bool Busy() const { return FBusy; }
    void reject() override;

protected:
    void closeEvent(QCloseEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;
    void SetBusy(bool ABusy, const QString& AText = QString());
    void SetStatus(const std::string& AText);

    std::vector<QPushButton*> FBusyButtons; // disabled while busy
    QLabel* FLblStatus = nullptr;
    QString FStatusText; // in full; the label may show it shortened
    TAnchors FAnchors;
    TLiveness FAlive;
    bool FBusy = false;

private:
    bool FCursorSet = false;
};

} // namespace tsr
