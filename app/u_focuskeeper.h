// The focus keeper: hands the keyboard back to the terminal in front a second after it may
// have gone astray (the window became active, the focus moved, the last dialog closed), and
// rests while any dialog or menu is open (pauses nest). Nothing runs while the keyboard stays
// where it is: an idle window costs no wake-ups. It decides when to give focus; how a
// terminal takes it is the terminal's business.
#pragma once

#include <QObject>
#include <functional>

class QTimer;
class QWidget;

namespace tsr {

class TTerminalPanel;

class TFocusKeeper : public QObject {
    Q_OBJECT
public:
    // AWindow: the window whose activity counts; AActive: the terminal in front, if any.
    TFocusKeeper(QWidget* AWindow, std::function<TTerminalPanel*()> AActive);
    void Pause();
    void Resume();
    int PauseCount() const { return FPause; }
    // Starts the keeper unless a pause is in force; the window calls it once it is built.
    void Start();
    // For good: the window is going.
    void Stop();
    void Tick();
    // True while the keyboard is where the user put it on purpose (a part reached with F6):
    // the keeper leaves it there.
    void SetUserPlaced(std::function<bool()> AUserPlaced) { FUserPlaced = std::move(AUserPlaced); }

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    bool MayAct() const;
    // Arms the one look to come when the keeper may act, and drops it when it may not.
    void Sync();

    QWidget* FWindow;
    std::function<TTerminalPanel*()> FActive;
    std::function<bool()> FUserPlaced;
    QTimer* FTimer;
    int FPause = 0;
    bool FStopped = false;
    bool FStarted = false;
};

} // namespace tsr
