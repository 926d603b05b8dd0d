/*
 * Routes the key and input method events of one tab between its view and TTermPage. ViewInput and
 * PanelKey both lead to Take, which asks the page through TakeKey how a press goes and gives it a
 * copy of the event to replay later. Presses the page holds are remembered so that their own
 * releases can be swallowed. SendToView replays a copy into the view with FSending set, so
 * ViewInput lets that replay through instead of deciding on it again.
 */
#include "u_panelkeys.h"

#include "u_termpage.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <memory>

namespace tsr {

TPanelKeys::TPanelKeys(TTermPage& APage, std::function<QWidget*()> AView) : FPage(APage), FView(std::move(AView)) {}

bool TPanelKeys::ViewInput(QEvent& AEvent) {
    // This is a replay from SendToView, and deciding on it again would hold or redirect it a
    // second time.
    if (FSending)
        return false;
    switch (AEvent.type()) {
    case QEvent::InputMethod: {
        const auto& im = static_cast<const QInputMethodEvent&>(AEvent);
        if (!im.commitString().isEmpty() || !im.preeditString().isEmpty())
            FPage.InputMethodSeen();
        // The caller's event is gone after delivery, so a clone is kept for HoldInput's later
        // replay; the page's answer decides whether the original goes on now.
        std::shared_ptr<QEvent> kept(AEvent.clone());
        return FPage.HoldInput([this, kept] { SendToView(*kept); });
    }
    case QEvent::KeyRelease: {
        const auto& key = static_cast<const QKeyEvent&>(AEvent);
        const auto held = std::find(FHeldDown.begin(), FHeldDown.end(),
                                    std::make_pair(key.key(), key.nativeScanCode()));
        // Only the release of a press held here is swallowed, because SendToView sends its own
        // release after replaying the press.
        if (held == FHeldDown.end())
            return false;
        FHeldDown.erase(held);
        return true;
    }
    case QEvent::KeyPress:
        return Take(static_cast<const QKeyEvent&>(AEvent), true);
    default:
        return false;
    }
}

void TPanelKeys::PanelKey(const QKeyEvent& AEvent) {
    if (!FSending)
        Take(AEvent, false);
}

bool TPanelKeys::Take(const QKeyEvent& AEvent, bool AOnItsWay) {
    // A key pressed again has been let go since, wherever its release went.
    const auto id = std::make_pair(AEvent.key(), AEvent.nativeScanCode());
    // Removes every entry with this key and scan code, not just the first.
    FHeldDown.erase(std::remove(FHeldDown.begin(), FHeldDown.end(), id), FHeldDown.end());
    std::shared_ptr<QEvent> kept(AEvent.clone());
    const TTermPage::TKeyWay way =
        FPage.TakeKey(DirectKeyText(AEvent.text(), AEvent.modifiers()), [this, kept] { SendToView(*kept); });
    switch (way) {
    case TTermPage::TKeyWay::Direct:
        return true;
    case TTermPage::TKeyWay::Held:
        FHeldDown.push_back(id);
        return true;
    case TTermPage::TKeyWay::Page:
        // On its way into the view it goes on by itself; one that came to the panel is sent.
        if (!AOnItsWay)
            SendToView(AEvent);
        return false;
    }
    return false;
}

void TPanelKeys::SendToView(const QEvent& AEvent) {
    // With no view yet, whether FView is empty or returns null, the event is dropped.
    QPointer<QWidget> view = FView ? FView() : nullptr;
    if (!view)
        return;
    FSending = true;
    std::unique_ptr<QEvent> event(AEvent.clone());
    QCoreApplication::sendEvent(view, event.get());
    // Checked again because handling the press may destroy the view, and the QPointer then turns
    // null.
    if (AEvent.type() == QEvent::KeyPress && view) {
        const auto& k = static_cast<const QKeyEvent&>(AEvent);
        QKeyEvent release(QEvent::KeyRelease, k.key(), k.modifiers(), k.nativeScanCode(), k.nativeVirtualKey(),
                          k.nativeModifiers(), k.text(), false, k.count());
        QCoreApplication::sendEvent(view, &release);
    }
    FSending = false;
}

} // namespace tsr
