// The attachments grid's mouse: a row dragged with the left button moves (and is placed in the
// list file when let go), a right click inserts a row, a double click opens it.
#include "u_attachments.h"

#include <QMouseEvent>
#include <QTableWidget>

namespace tsr {

bool TAttachmentsSide::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (AWatched != FGrid->viewport())
        return QWidget::eventFilter(AWatched, AEvent);
    const auto rowAt = [this](QEvent* E) {
        const int r = FGrid->rowAt(static_cast<QMouseEvent*>(E)->position().toPoint().y());
        return r >= 0 && r < FList.Count() ? r : -1;
    };
    switch (AEvent->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(AEvent);
        if (e->button() == Qt::LeftButton && !FRenaming) {
            FRowDragIndex = rowAt(AEvent);
            FRowDragStart = FRowDragIndex;
            FRowDragMoved = false;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(AEvent);
        if (FRowDragIndex < 0 || FRenaming || !(e->buttons() & Qt::LeftButton))
            break;
        const int target = rowAt(AEvent);
        if (target >= 0 && target != FRowDragIndex) {
            const int from = FRowDragIndex;
            FList.MoveTo(from, target);
            const int step = target > from ? 1 : -1;
            for (int i = from; i != target; i += step)
                std::swap(FIconIndex[static_cast<size_t>(i)],
                          FIconIndex[static_cast<size_t>(i + step)]);
            ShowRows(std::min(from, target));
            FRowDragIndex = target;
            FRowDragMoved = true;
            SelectRow(target);
        }
        return true; // the selection follows the dragged row, not the mouse
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(AEvent);
        if (e->button() == Qt::LeftButton) {
            const bool moved = FRowDragMoved && FRowDragIndex >= 0;
            const int from = FRowDragStart, to = FRowDragIndex;
            FRowDragIndex = FRowDragStart = -1;
            FRowDragMoved = false;
            // The row let go of is placed beside the one it passed last, in the list on disk.
            if (moved)
                ChangeList(TListChange::Moved(FList, from, to),
                           FList.Items()[static_cast<size_t>(to)].FileName);
            else if (FFollowPending)
                FollowDisk();
        } else if (e->button() == Qt::RightButton && !FRenaming) {
            const int r = rowAt(AEvent);
            if (r >= 0) {
                SelectRow(r);
                InsertUpload();
            }
            return true;
        }
        break;
    }
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(AEvent)->button() == Qt::LeftButton && !FRenaming) {
            if (rowAt(AEvent) >= 0)
                OpenUpload();
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

} // namespace tsr
