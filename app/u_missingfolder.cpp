/*
 * Builds the page shown in a restored tab whose folder no longer exists: a centred, selectable
 * message naming the folder, with buttons to choose another folder or close the tab. The page
 * keeps its own copy of the saved tab, and its owner sets OnPickFolder and OnCloseTab. Each click
 * only posts the handler to the event queue, so the handler runs after the click has returned and
 * may delete the page.
 */
#include "u_missingfolder.h"

#include "u_colours.h"
#include "u_look.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tsr {

namespace {
constexpr const char* kPickAnother = "Choose another folder…";
constexpr const char* kCloseTab = "Close tab";
} // namespace

QString MissingFolderText(const QString& ADir) {
    return QStringLiteral("The folder of this tab no longer exists:\n%1\n\n"
                          "Claude was not started. Choose another folder for the session, or close the tab.")
        .arg(ADir);
}

// ATab is taken by value and moved into FTab, so the page owns its copy; Tab() hands it back when
// tabs are saved or a folder is picked.
TMissingFolderPage::TMissingFolderPage(QWidget* AParent, TSavedTab ATab) : QWidget(AParent), FTab(std::move(ATab)) {
    setObjectName(QStringLiteral("FMissingFolder"));
    // Auto-fill makes the palette's Window colour paint the whole page background.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Rgb(TColours::Background));
    p.setColor(QPalette::WindowText, Rgb(TColours::Text));
    setPalette(p);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto* text = new QLabel(MissingFolderText(QString::fromStdString(FTab.Dir)), this);
    text->setObjectName(QStringLiteral("FMissingFolderText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse); // the path can be copied
    layout->addWidget(text);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* pick = new QPushButton(QString::fromUtf8(kPickAnother), this);
    pick->setObjectName(QStringLiteral("FBtnPickFolder"));
    auto* close = new QPushButton(QString::fromUtf8(kCloseTab), this);
    close->setObjectName(QStringLiteral("FBtnCloseTab"));
    buttons->addWidget(pick);
    buttons->addWidget(close);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // A stretch of 1 above and 2 below places the message and buttons about a third of the way
    // down the free height.
    layout->addStretch(2);
    // Queued: either answer may destroy this page, which must not happen inside its own click.
    connect(pick, &QPushButton::clicked, this, [this] {
        // The handler is checked at click time, so handlers set after construction still count;
        // with none set, the click does nothing.
        if (OnPickFolder)
            QMetaObject::invokeMethod(this, [this] { OnPickFolder(); }, Qt::QueuedConnection);
    });
    connect(close, &QPushButton::clicked, this, [this] {
        if (OnCloseTab)
            QMetaObject::invokeMethod(this, [this] { OnCloseTab(); }, Qt::QueuedConnection);
    });
    // Focus given to the page passes on to the pick button, so setFocus on the page puts keyboard
    // users on it.
    setFocusProxy(pick);
}

} // namespace tsr
