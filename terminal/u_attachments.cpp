#include "u_attachments.h"

namespace tsr {

TAttachmentsSide::TAttachmentsSide(QWidget* AParent) : QWidget(AParent) {
    setObjectName(QStringLiteral("FUploadSide"));
    hide();
}

TSummaryView::TSummaryView(QWidget* AParent) : QWidget(AParent) {
    setObjectName(QStringLiteral("FSummaryView"));
    hide();
}

} // namespace tsr
