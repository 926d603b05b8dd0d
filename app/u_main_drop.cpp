// Drops from other programs onto the main window: what is offered is the drop target's to
// judge and deliver; the window only passes the events on and shows the paper clip. Part of
// TFormMain, kept apart so the window's routing file stays readable.
#include "u_main.h"

#include "u_droptarget.h"
#include "u_idlepage.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QPointer>
#include <QTimer>

namespace tsr {

void TFormMain::BeginDragVisual() {
    if (!FDestroying)
        FIdle->BeginDrag();
}

void TFormMain::EndDragVisual() {
    if (!FDestroying)
        FIdle->EndDrag();
}

void TFormMain::dragEnterEvent(QDragEnterEvent* AEvent) {
    if (!FDestroying && FDrop->DragEnter(AEvent->mimeData())) {
        AEvent->setDropAction(Qt::CopyAction);
        AEvent->accept();
    } else {
        AEvent->ignore();
    }
}

void TFormMain::dragMoveEvent(QDragMoveEvent* AEvent) {
    if (FDrop->DragActive()) {
        AEvent->setDropAction(Qt::CopyAction);
        AEvent->accept();
    } else {
        AEvent->ignore();
    }
}

void TFormMain::dragLeaveEvent(QDragLeaveEvent* AEvent) {
    if (FDrop->DragActive())
        FDrop->DragLeave();
    AEvent->accept();
}

void TFormMain::dropEvent(QDropEvent* AEvent) {
    const TDropOffer offer = FDrop->Drop(AEvent->mimeData());
    if (!offer.Acceptable()) {
        AEvent->ignore();
        return;
    }
    AEvent->setDropAction(Qt::CopyAction);
    AEvent->accept();
    // The dragging program hears that the drop is done before any dialog opens here.
    QPointer<TFormMain> self(this);
    QTimer::singleShot(0, this, [self, offer] {
        if (self && !self->FDestroying)
            self->FDrop->Deliver(offer);
    });
}

} // namespace tsr
