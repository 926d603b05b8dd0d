// The keys of one tab on their way to its terminal: a plain character straight to the
// session, any other through the page, and every one pressed before the page could take it
// held as the event it was and handed to the page, in order, once it is ready (the decisions
// are TTermPage's). The panel hands it the key events of its view and of itself; focus, tabs
// and what the keys mean are none of its business.
#pragma once

#include <QEvent>
#include <functional>
#include <utility>
#include <vector>

class QKeyEvent;
class QWidget;

namespace tsr {

class TTermPage;

class TPanelKeys {
public:
    // AView: the widget of the view that passes keys to the page (none before there is one).
    TPanelKeys(TTermPage& APage, std::function<QWidget*()> AView);

    // A key press, key release or input method event on its way into the view: true keeps it
    // from the page (taken straight to the session, or held).
    bool ViewInput(QEvent& AEvent);
    // A key pressed while the panel itself has the keyboard, as it has while its view is not
    // there yet: it reaches the page (now or once ready) or the session, never nobody.
    void PanelKey(const QKeyEvent& AEvent);

private:
    // Hands the event to the view as it was pressed (a press also let go again), past
    // ViewInput.
    void SendToView(const QEvent& AEvent);
    bool Take(const QKeyEvent& AEvent, bool AOnItsWay);

    TTermPage& FPage;
    std::function<QWidget*()> FView;
    bool FSending = false;
    // Presses held, by key and scan code, whose own release is still to come: the release
    // goes with the press when it is handed on, not on its own before it.
    std::vector<std::pair<int, quint32>> FHeldDown;
};

} // namespace tsr
