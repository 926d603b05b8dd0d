/*
 * Builds, on the first Show, a borderless tool window that stays above its owner, filled edge to
 * edge by a web view loading the local wait page; every Show then fits it to the owner's frame and
 * raises it. The window is reused across calls and deleted only by the destructor.
 */
#include "u_genkiwait.h"

#include "u_browsercontrol.h"
#include "u_webassets.h"

#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace tsr {

TGenkiWait::TGenkiWait(QWidget* AOwner) : FOwner(AOwner) {}

TGenkiWait::~TGenkiWait() { delete FForm; }

void TGenkiWait::Show() {
    if (!FForm) {
        FForm = new QWidget(FOwner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        FForm->setObjectName(QStringLiteral("FGenkiWaitForm"));
        // Closing it must not delete it, so FForm stays valid for reuse and for the destructor's
        // delete.
        FForm->setAttribute(Qt::WA_DeleteOnClose, false);
        FForm->setStyleSheet(QStringLiteral("background-color: rgb(30, 30, 30);"));
        auto* layout = new QVBoxLayout(FForm);
        layout->setContentsMargins(0, 0, 0, 0);
        ApplySceneGraphChoice();
        FBrowser = new QWebEngineView(FForm);
        FBrowser->setObjectName(QStringLiteral("FGenkiWaitBrowser"));
        FBrowser->setContextMenuPolicy(Qt::NoContextMenu);
        // Matches the form's colour, so nothing lighter shows before the page draws.
        FBrowser->page()->setBackgroundColor(QColor(30, 30, 30));
        layout->addWidget(FBrowser);
        FBrowser->setUrl(QUrl::fromLocalFile(QString::fromStdString(GenkiWaitPagePath().string())));
    }
    FForm->setGeometry(FOwner->frameGeometry());
    FForm->show();
    FForm->raise();
}

} // namespace tsr
