/*
 * Builds and drives a tab's attachments side panel: a fixed-width widget with a grid of attachment
 * rows above a bar of eight glyph buttons. Every edit goes through ChangeList, which applies a
 * TListChange to the list file as it is on disk now and then ShowList rebuilds FList, the icon
 * indexes and the grid while keeping the selection by file name. A TUploadWatcher calls FollowDisk
 * while the panel is shown; that reload is put off while a label is edited or a row is held, and
 * FinishRename replays it. Icons are drawn once per file into FUploadIcons, and TIconDelegate
 * paints them by index.
 */
#include "u_attachments.h"

#include "u_attachwatch.h"
#include "u_colours.h"
#include "u_filewrite.h"
#include "u_screencapture.h"
#include "u_uidialogs.h"

#include <QBuffer>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

namespace tsr {

namespace {

constexpr int kIconSize = 12;
constexpr int kIconColumnPad = 12;
constexpr int kRowHeight = 20;
constexpr int kGridTopMargin = 8;
constexpr int kGlyphPixels = 15;
constexpr int kFontPixels = 14;
// Two columns a screen reader reads as a table, named in its header: the file (its icon on
// screen, its name to the reader) and the label. The icon's index rides on the file cell.
constexpr int kColIcon = 0, kColLabel = 1, kColumns = 2;
// The icon cell carries its index into FUploadIcons under this role, and the delegate reads it
// back; -1 or a missing value paints no icon.
constexpr int kIconIndexRole = Qt::UserRole;

// One toolbar button: object name, position in pixels within the button bar, glyph code and
// tooltip.
struct TButtonSpec {
    const char* Name;
    int Left, Top;
    char16_t Glyph; // of the program's icon font
    const char* Tip;
};
// The order here must match the actions array in BuildUploadPanel, which pairs entries by index.
// Buttons sit in two rows of four.
constexpr TButtonSpec kButtons[] = {
    {"BtnUploadAdd", 6, 2, 0xEA60, "Add file"},                                // add
    {"BtnUploadSnip", 40, 2, 0xEADA, "Capture screenshot (region or window)"}, // device-camera
    {"BtnUploadInsert", 74, 2, 0xEC11, "Insert into session"},                 // insert
    {"BtnUploadUp", 108, 2, 0xEAA1, "Move up"},                                // arrow-up
    {"BtnUploadDelete", 6, 33, 0xEA81, "Delete"},                              // trash
    {"BtnUploadRename", 40, 33, 0xEA73, "Rename"},                             // edit
    {"BtnUploadOpen", 74, 33, 0xEA94, "Open"},                                 // go-to-file
    {"BtnUploadDown", 108, 33, 0xEA9A, "Move down"},                           // arrow-down
};

// Static, so a handler set through SetOpenHandler applies to every panel. When it is empty,
// OpenUpload hands the target to QDesktopServices.
TAttachmentsSide::TOpenHandler GOpenHandler;

// Converts between std::string and QString, taking the std::string as UTF-8.
QString Q(const std::string& AText) {
    return QString::fromStdString(AText);
}
std::string S(const QString& AText) {
    return AText.toStdString();
}

// Splits a local date-time into the year, month, day, hour, minute and second fields that
// TLocalStamp takes.
TLocalStamp StampOf(const QDateTime& ATime) {
    const QDate d = ATime.date();
    const QTime t = ATime.time();
    return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
}

QString IconFontFamily() {
    // Resolved once per process. An installed family of that name is used as is; otherwise the
    // bundled font is registered. If registering fails, the name is still returned, so the buttons
    // fall back to whatever font Qt matches.
    static const QString family = [] {
        const QString own = QStringLiteral("codicon");
        if (QFontDatabase::families().contains(own))
            return own;
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/codicon.ttf"));
        const QStringList f = QFontDatabase::applicationFontFamilies(id);
        return f.isEmpty() ? own : f.first();
    }();
    return family;
}

// Column 0: the row's icon, centred.
class TIconDelegate : public QStyledItemDelegate {
public:
    // Keeps a reference to the panel's icon list, not a copy, so icons appended or rebuilt later
    // are seen without updating the delegate.
    TIconDelegate(QObject* AParent, const QList<QIcon>& AIcons)
        : QStyledItemDelegate(AParent), FIcons(AIcons) {}
    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
               const QModelIndex& AIndex) const override {
        // The selected background is filled here because the base class's paint is not called for
        // this column.
        if (AOption.state & QStyle::State_Selected)
            APainter->fillRect(AOption.rect, QColor(0x45, 0x45, 0x45));
        bool ok = false;
        const int i = AIndex.data(kIconIndexRole).toInt(&ok);
        // Rows whose file got no icon (index -1) or whose index is past the list are left blank
        // apart from the selection fill.
        if (!ok || i < 0 || i >= FIcons.size())
            return;
        // Centres a kIconSize square in the cell. With a 24-pixel column (12 pad + 12 icon), the
        // square spans the middle 12 pixels.
        const QRect r(AOption.rect.center().x() - kIconSize / 2 + 1,
                      AOption.rect.center().y() - kIconSize / 2 + 1, kIconSize, kIconSize);
        FIcons[i].paint(APainter, r);
    }

private:
    const QList<QIcon>& FIcons;
};

} // namespace

// Replaces the open target handler for all panels; passing an empty function restores opening
// through the desktop.
void TAttachmentsSide::SetOpenHandler(TOpenHandler AHandler) {
    GOpenHandler = std::move(AHandler);
}

TAttachmentsSide::TAttachmentsSide(QWidget* AParent, const QString& AWorkingDir,
                                   const QString& AFontName, TTab ATab)
    : QWidget(AParent), FTab(std::move(ATab)), FFolder(std::filesystem::path(S(AWorkingDir))) {
    setObjectName(QStringLiteral("FUploadSide"));
    FWatcher = new TUploadWatcher(this, std::filesystem::path(S(AWorkingDir)), FFolder.Folder(), FFolder.ListPath());
    // FollowDisk returns at once until LoadUploads has set FLoaded, so watcher reports before the
    // first load change nothing.
    FWatcher->OnChanged = [this] { FollowDisk(); };
    BuildUploadPanel(AFontName);
}

TAttachmentsSide::~TAttachmentsSide() = default;

void TAttachmentsSide::BuildUploadPanel(const QString& AFontName) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x1E));
    setPalette(pal);
    setFixedWidth(PanelWidth);

    FButtonBar = new QWidget(this);
    FButtonBar->setObjectName(QStringLiteral("FUploadButtons"));
    FButtonBar->setFixedHeight(ButtonBarHeight);
    QFont glyphs(IconFontFamily());
    glyphs.setPixelSize(kGlyphPixels);
    const std::function<void()> actions[] = {
        [this] { UploadAddClick(); }, [this] { UploadSnipClick(); },   [this] { InsertUpload(); },
        [this] { MoveUploadUp(); },   [this] { UploadDeleteClick(); }, [this] { RenameUpload(); },
        [this] { OpenUpload(); },     [this] { MoveUploadDown(); },
    };
    // Builds one tool button per spec and connects it to the action at the same index.
    for (size_t i = 0; i < std::size(kButtons); ++i) {
        const TButtonSpec& b = kButtons[i];
        auto* button = new QToolButton(FButtonBar);
        button->setObjectName(QString::fromUtf8(b.Name));
        button->setText(QString(QChar(b.Glyph)));
        button->setFont(glyphs);
        button->setToolTip(QString::fromUtf8(b.Tip));
        button->setAutoRaise(true);
        // Reachable with F6 and Tab, with a ring while it has the keys; a click still leaves
        // the keyboard with the terminal.
        button->setFocusPolicy(Qt::TabFocus);
        button->setGeometry(b.Left, b.Top, 32, 28);
        button->setStyleSheet(
            QStringLiteral("QToolButton { color: #D4D4D4; border: none; background: transparent; }"
                           "QToolButton:hover { background: #444444; }"
                           "QToolButton:focus { border: 2px solid %1; }")
                .arg(QColor::fromRgb(TColours::Accent).name()));
        // Each click runs the lambda copied from actions[i]; the array itself is local and goes
        // away after this loop.
        connect(button, &QToolButton::clicked, this, actions[i]);
    }

    // The header labels are set and then hidden: screen readers still get the column names.
    FGrid = new QTableWidget(0, kColumns, this);
    FGrid->setObjectName(QStringLiteral("FUploadGrid"));
    FGrid->setAccessibleName(QStringLiteral("Attachments"));
    FGrid->setHorizontalHeaderLabels({QStringLiteral("File"), QStringLiteral("Label")});
    FGrid->horizontalHeader()->hide();
    FGrid->verticalHeader()->hide();
    FGrid->verticalHeader()->setDefaultSectionSize(kRowHeight);
    FGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    FGrid->setShowGrid(false);
    FGrid->setFrameShape(QFrame::NoFrame);
    FGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    FGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FGrid->setWordWrap(false);
    FGrid->horizontalHeader()->setSectionResizeMode(kColIcon, QHeaderView::Fixed);
    FGrid->horizontalHeader()->setSectionResizeMode(kColLabel, QHeaderView::Stretch);
    // The icon column stays at 24 pixels. The label column stretches over the rest, and the
    // horizontal scroll bar is off.
    FGrid->setColumnWidth(kColIcon, kIconColumnPad + kIconSize);
    FGrid->setItemDelegateForColumn(kColIcon, new TIconDelegate(FGrid, FUploadIcons));
    QFont font(AFontName);
    font.setPixelSize(kFontPixels);
    FGrid->setFont(font);
    FGrid->setStyleSheet(QStringLiteral(
        "QTableWidget { background: #1E1E1E; color: #D97757; border: none; outline: 0;"
        " selection-background-color: #454545; selection-color: #D97757; }"
        "QTableWidget::item { border: none; padding-left: 2px; }"
        "QTableWidget::item:selected { background: #454545; color: #D97757; }"
        "QTableWidget QLineEdit { background: #2D2D2D; color: #D97757; border: 1px solid #454545; "
        "}"));
    // Viewport mouse events go through this panel's eventFilter.
    FGrid->viewport()->installEventFilter(this);
    // Any close of the in-place editor, committed or not, ends the rename through FinishRename.
    connect(FGrid->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
            [this] { FinishRename(); });
    // Runs before LoadUploads, with an empty list, so the grid starts with no rows.
    ShowRows();
    FRowDragIndex = -1;
    show();
}

void TAttachmentsSide::resizeEvent(QResizeEvent* AEvent) {
    QWidget::resizeEvent(AEvent);
    // The grid fills the top from the margin down to the button bar. At a height of 600 the grid
    // spans y 8 to 536 (528 high), and the bar spans 536 to 600. The height is clamped at 0 for
    // very short panels.
    const int gridHeight = std::max(0, height() - ButtonBarHeight - kGridTopMargin);
    FGrid->setGeometry(0, kGridTopMargin, width(), gridHeight);
    FButtonBar->setGeometry(0, height() - ButtonBarHeight, width(), ButtonBarHeight);
}

void TAttachmentsSide::hideEvent(QHideEvent* AEvent) {
    QWidget::hideEvent(AEvent);
    // The watcher only follows the disk while the panel is visible; showEvent catches up on
    // whatever changed meanwhile.
    FWatcher->SetActive(false);
}

void TAttachmentsSide::showEvent(QShowEvent* AEvent) {
    QWidget::showEvent(AEvent);
    // Followed while shown; what changed while hidden is read now.
    FWatcher->SetActive(true);
    FollowDisk();
    // The icons follow the screen the window is on, and that screen's density.
    if (FScreenHooked || !window()->windowHandle())
        return;
    FScreenHooked = true;
    QWindow* w = window()->windowHandle();
    // Only one screen's density signal is connected at a time: the previous connection is dropped
    // before the new screen's is made.
    const auto hookScreen = [this](QScreen* AScreen) {
        disconnect(FScreenDpiHook);
        if (AScreen)
            FScreenDpiHook = connect(AScreen, &QScreen::logicalDotsPerInchChanged, this,
                                     [this] { RebuildUploadIcons(); });
    };
    hookScreen(w->screen());
    connect(w, &QWindow::screenChanged, this, [this, hookScreen](QScreen* AScreen) {
        hookScreen(AScreen);
        // Moving to another screen redraws the icons at once, because the new screen may have a
        // different density.
        RebuildUploadIcons();
    });
}

void TAttachmentsSide::FollowTerminalView(bool ATerminalShown) {
    // Remembered so that AddUploadRow only shows the panel again when the terminal view is the one
    // displayed.
    FTerminalShown = ATerminalShown;
    setVisible(ATerminalShown);
}

// Finds a toolbar button by its tooltip text and returns nullptr when no button has that text.
QToolButton* TAttachmentsSide::Button(const QString& AToolTip) const {
    for (QToolButton* b : FButtonBar->findChildren<QToolButton*>())
        if (b->toolTip() == AToolTip)
            return b;
    return nullptr;
}

// ---- the list ----------------------------------------------------------------------------------

void TAttachmentsSide::LoadUploads() {
    // Set before reading, which lets the watcher's FollowDisk calls go through from now on.
    FLoaded = true;
    ShowList(FFolder.Load());
    // Written back without the lines whose files are gone.
    if (FList.Count() > 0)
        ChangeList(TListChange::Tidy());
}

void TAttachmentsSide::AddUploadRow(const std::string& ALabel, const std::string& AFileName) {
    ChangeList(TListChange::Add(ALabel, AFileName));
    if (FTerminalShown)
        show();
}

// On success, any disk change that arrived meanwhile is already in what was just shown, so the
// pending reload is dropped. On failure the shown list stays as it was.
void TAttachmentsSide::ChangeList(const TListChange& AChange, const std::string& ASelect) {
    // Another tab on this folder (or another program) may have written the list since this
    // panel read it: the change goes onto what is there now, and that is what is shown.
    try {
        ShowList(ChangeUploadList(FFolder, AChange), ASelect);
        FFollowPending = false;
    } catch (const std::exception& e) {
        ErrorLine("Saving the attachment list failed: ", e.what());
    }
}

void TAttachmentsSide::ShowList(const std::vector<TAttachment>& AItems, std::string ASelect) {
    // With no explicit selection, the file of the currently selected row is kept selected across
    // the reload.
    if (const int r = SelectedRow(); ASelect.empty() && r >= 0)
        ASelect = FList.Items()[static_cast<size_t>(r)].FileName;
    const TAttachList before = FList;
    const std::vector<int> beforeIcons = FIconIndex;
    FList.Assign(AItems);
    FIconIndex.clear();
    for (const TAttachment& a : FList.Items()) {
        // Icons are looked up by file name against the list shown before. For example, if a.png
        // had index 0 and b.txt had 1, and the new list is [b.txt, c.pdf], then b.txt keeps 1 and
        // c.pdf gets a newly appended icon, index 2.
        const int was = before.IndexOf(a.FileName);
        FIconIndex.push_back(was >= 0 ? beforeIcons[static_cast<size_t>(was)]
                                      : UploadIconIndex(Q(FFolder.FullPath(a.FileName).string())));
    }
    ShowRows();
    // If the file to select is no longer listed, the grid is left without a chosen row.
    if (const int r = FList.IndexOf(ASelect); r >= 0)
        SelectRow(r);
}

void TAttachmentsSide::FollowDisk() {
    if (!FLoaded)
        return;
    // Reloading now would redraw the rows under the open editor or the held row, so the reload is
    // only marked pending.
    if (FRenaming || FRowDragIndex >= 0) {
        FFollowPending = true;
        return;
    }
    FFollowPending = false;
    const std::vector<TAttachment> items = FFolder.Load();
    // Only a real difference rebuilds the grid, which keeps the selection and scroll position
    // steady on no-op watcher events.
    if (items != FList.Items())
        ShowList(items);
}

int TAttachmentsSide::UploadIconIndex(const QString& APath) {
    // Tries the MIME type's theme icon, then its generic theme icon, then the platform's file
    // icon. -1 means none of them gave a picture.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(APath);
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(mime.genericIconName());
    if (icon.isNull())
        icon = QFileIconProvider().icon(QFileInfo(APath));
    if (icon.isNull())
        return -1;
    // Drawn once at the screen's density: the list keeps a small picture, as an image list does.
    const qreal dpr = devicePixelRatioF();
    // The pixmap is rendered at the widget's device pixel ratio, for example 24×24 device pixels
    // for a 12×12 logical icon at ratio 2.
    QPixmap pm = icon.pixmap(QSize(kIconSize, kIconSize), dpr);
    if (pm.isNull())
        return -1;
    // Only ever appended here. Indexes held in FIconIndex stay valid until RebuildUploadIcons
    // renumbers them all.
    FUploadIcons.append(QIcon(pm));
    return static_cast<int>(FUploadIcons.size()) - 1;
}

void TAttachmentsSide::RebuildUploadIcons() {
    // Clearing first and re-rendering every row gives compact indexes from 0 at the current
    // density.
    FUploadIcons.clear();
    for (int i = 0; i < FList.Count(); ++i)
        FIconIndex[static_cast<size_t>(i)] = UploadIconIndex(
            Q(FFolder.FullPath(FList.Items()[static_cast<size_t>(i)].FileName).string()));
    FGrid->setColumnWidth(kColIcon, kIconColumnPad + kIconSize);
    ShowRows();
    FGrid->viewport()->update();
}

void TAttachmentsSide::ShowRows(int AFrom) {
    const int count = FList.Count();
    // Shrinking the row count drops the surplus rows and their items; existing items are reused
    // and only their text and data are reset.
    FGrid->setRowCount(count);
    const auto set = [&](int ARow, int ACol, const QString& AText) {
        QTableWidgetItem* item = FGrid->item(ARow, ACol);
        if (!item) {
            item = new QTableWidgetItem;
            // Only the label can be edited, and only through "Rename".
            item->setFlags(ACol == kColLabel
                               ? Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable
                               : Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            FGrid->setItem(ARow, ACol, item);
        }
        item->setText(AText);
    };
    // Rows before AFrom are left untouched; FinishRename uses this to rewrite only from the edited
    // row on.
    for (int r = std::max(0, AFrom); r < count; ++r) {
        const TAttachment& a = FList.Items()[static_cast<size_t>(r)];
        set(r, kColIcon, QString());
        // The icon cell shows no text, so the file name is given to screen readers here and as the
        // label's tooltip.
        FGrid->item(r, kColIcon)->setData(Qt::AccessibleTextRole, Q(a.FileName));
        FGrid->item(r, kColIcon)->setData(kIconIndexRole, FIconIndex[static_cast<size_t>(r)]);
        set(r, kColLabel, Q(a.Label));
        FGrid->item(r, kColLabel)->setToolTip(Q(a.FileName));
    }
}

int TAttachmentsSide::SelectedRow() const {
    const int r = FGrid->currentRow();
    // Returns -1 when there is no current row, or when the grid's current row no longer falls
    // inside the list.
    return FList.Count() > 0 && r >= 0 && r < FList.Count() ? r : -1;
}

void TAttachmentsSide::SelectRow(int ARow) {
    // Setting the current cell on the label column also moves keyboard navigation there, which
    // RenameUpload relies on.
    FGrid->setCurrentCell(ARow, kColLabel);
    FGrid->selectRow(ARow);
}

void TAttachmentsSide::FocusTerminal() {
    if (FTab.FocusTerminal)
        FTab.FocusTerminal();
}

void TAttachmentsSide::ErrorLine(const char* AWhat, const std::string& AMessage) {
    // Wraps the message on its own line in ANSI red (SGR 31), then resets attributes (SGR 0), so
    // following terminal output is not coloured.
    if (FTab.WriteToTerminal)
        FTab.WriteToTerminal(std::string("\r\n\033[31m[") + AWhat + AMessage + "]\033[0m\r\n");
}

// ---- adding ---------------------------------------------------------------------------------

void TAttachmentsSide::UploadAddClick() {
    // The file dialog starts in the parent of the attachments folder. The label prompt opens only
    // after a file is picked, with its file name as the initial label.
    TUiDialogs::PickFile(Q(FFolder.Folder().parent_path().string()), QStringLiteral("Attach file"),
                         [this](bool AOk, const QString& APath) {
                             if (!AOk)
                                 return;
                             TUiDialogs::InputUploadFileName(
                                 QFileInfo(APath).fileName(),
                                 [this, APath](bool AOk2, const QString& ALabel) {
                                     if (AOk2)
                                         ImportUpload(APath, ALabel);
                                 });
                         });
    FocusTerminal();
}

void TAttachmentsSide::ImportUpload(const QString& APath, const QString& ALabel) {
    try {
        // The file is copied into the folder first; its name there may differ from the dropped
        // one, and that name is what the row records.
        const std::string name = FFolder.ImportFile(std::filesystem::path(S(APath)));
        AddUploadRow(S(ALabel), name);
    } catch (const std::exception& e) {
        ErrorLine("Upload failed: ", e.what());
    }
}

void TAttachmentsSide::HandleFileDrop(const QStringList& AFiles) {
    // Each dropped file opens its own label prompt. Folders are typed as paths, and entries that
    // are neither folder nor file are skipped.
    for (const QString& f : AFiles) {
        const QFileInfo info(f);
        if (info.isDir()) {
            PasteFilePaths({f});
        } else if (info.isFile()) {
            TUiDialogs::InputUploadFileName(info.fileName(),
                                            [this, f](bool AOk, const QString& ALabel) {
                                                if (AOk)
                                                    ImportUpload(f, ALabel);
                                            });
        }
    }
    FocusTerminal();
}

void TAttachmentsSide::HandleUrlDrop(const QString& AUrl, const QString& ATitle) {
    if (AUrl.trimmed().isEmpty())
        return;
    const QString title = ATitle.trimmed();
    // The page title is offered as the label when there is one, else the URL itself.
    TUiDialogs::InputUploadFileName(title.isEmpty() ? AUrl : title,
                                    [this, AUrl](bool AOk, const QString& ALabel) {
                                        if (AOk)
                                            ImportUrl(AUrl, ALabel);
                                    });
    FocusTerminal();
}

void TAttachmentsSide::ImportUrl(const QString& AUrl, const QString& ALabel) {
    try {
        const std::string name = FFolder.ImportUrl(S(AUrl), S(ALabel));
        AddUploadRow(S(ALabel), name);
    } catch (const std::exception& e) {
        ErrorLine("URL upload failed: ", e.what());
    }
}

void TAttachmentsSide::PasteFilePaths(const QStringList& AFiles) {
    std::vector<std::string> paths;
    for (const QString& f : AFiles)
        paths.push_back(S(f));
    const std::string text = PasteFilePathsText(paths);
    // Nothing is typed when the helper yields empty text or the tab supplies no InsertText.
    if (!text.empty() && FTab.InsertText)
        FTab.InsertText(text);
}

void TAttachmentsSide::AskAndSaveImage(const QImage& AImage, const QString& ALabelPrefix) {
    if (AImage.isNull())
        return;
    // The initial label is the prefix followed by the current local time, formatted by
    // StampLabelText.
    const QString initial = ALabelPrefix + Q(StampLabelText(StampOf(QDateTime::currentDateTime())));
    // The image is captured by value, so it outlives the caller until the label prompt answers.
    TUiDialogs::InputUploadFileName(initial, [this, AImage](bool AOk, const QString& ALabel) {
        if (AOk)
            SaveImage(AImage, ALabel);
    });
    FocusTerminal();
}

void TAttachmentsSide::SaveImage(const QImage& AImage, const QString& ALabel) {
    try {
        QByteArray png;
        QBuffer buffer(&png);
        // Encodes in memory; a failed encode throws into the catch below, so nothing is typed or
        // listed.
        buffer.open(QIODevice::WriteOnly);
        if (!AImage.save(&buffer, "PNG"))
            throw std::runtime_error("The image cannot be converted to PNG.");
        const std::string name =
            FFolder.SaveImage(std::string_view(png.constData(), static_cast<size_t>(png.size())),
                              StampOf(QDateTime::currentDateTime()));
        // The relative path is typed before the row is added, followed by a space so the user can
        // keep typing.
        if (FTab.InsertText)
            FTab.InsertText(UploadRelativePath(name) + " ");
        AddUploadRow(S(ALabel), name);
    } catch (const std::exception& e) {
        ErrorLine("Saving image failed: ", e.what());
    }
}

void TAttachmentsSide::UploadSnipClick() {
    // Created on first use and reused for later captures.
    if (!FCapture)
        FCapture = new TScreenCapture(this);
    FCapture->Start([this](const QImage& AImage) {
        AskAndSaveImage(AImage, QStringLiteral("Screenshot from "));
    });
}

// ---- the row actions ------------------------------------------------------------------------

void TAttachmentsSide::InsertUpload() {
    const int r = SelectedRow();
    if (r >= 0 && FTab.InsertText)
        FTab.InsertText(InsertUploadText(FList.Items()[static_cast<size_t>(r)]));
    FocusTerminal();
}

void TAttachmentsSide::OpenUpload() {
    const int r = SelectedRow();
    if (r < 0)
        return;
    const QString path =
        Q(FFolder.FullPath(FList.Items()[static_cast<size_t>(r)].FileName).string());
    // A file gone from disk is ignored silently.
    if (!QFileInfo::exists(path))
        return;
    // A link opens in the browser: the desktop here has no program of its own for shortcuts.
    QUrl target = QUrl::fromLocalFile(path);
    if (path.endsWith(QStringLiteral(".url"), Qt::CaseInsensitive)) {
        try {
            const std::string url =
                InternetShortcutUrl(ReadFileBytes(std::filesystem::path(S(path))));
            // Only a link that IsWebLink accepts replaces the file target; any other .url file is
            // opened as the file itself.
            if (IsWebLink(url))
                target = QUrl(Q(url));
        } catch (const std::exception&) {
            // unreadable: handed to the desktop as the file it is
        }
    }
    if (GOpenHandler)
        GOpenHandler(target);
    else
        QDesktopServices::openUrl(target);
}

void TAttachmentsSide::RenameUpload() {
    const int r = SelectedRow();
    // Ignored while a rename is already open, so the stored row cannot be overwritten mid-edit.
    if (FList.Count() == 0 || FRenaming || r < 0)
        return;
    FRenaming = true;
    FRenameRow = r;
    // Item selection lets the editor open on the single label cell; FinishRename switches back to
    // whole rows.
    FGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
    FGrid->setCurrentCell(r, kColLabel);
    FGrid->setFocus(Qt::OtherFocusReason);
    FGrid->editItem(FGrid->item(r, kColLabel));
    // Finds the line edit that editItem just created under the grid and selects its text, so
    // typing replaces the old label.
    if (auto* editor = FGrid->findChild<QLineEdit*>())
        editor->selectAll();
}

void TAttachmentsSide::FinishRename() {
    if (!FRenaming)
        return;
    FRenaming = false;
    FGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    const int r = FRenameRow;
    FRenameRow = -1;
    // The row may be gone if the list shrank while the editor was open.
    if (r < 0 || r >= FList.Count())
        return;
    // The editor's text is read before ShowRows overwrites the cell with the stored label.
    const QString label = TrimDialogInput(FGrid->item(r, kColLabel)->text());
    const std::string name = FList.Items()[static_cast<size_t>(r)].FileName;
    // An emptied label keeps the one it had: a row without any text cannot be told apart.
    ShowRows(r);
    SelectRow(r);
    if (!label.isEmpty())
        ChangeList(TListChange::SetLabel(name, S(label)), name);
    // A disk change put off by FollowDisk during the edit is read now.
    if (FFollowPending)
        FollowDisk();
}

void TAttachmentsSide::MoveUploadUp() {
    const int r = SelectedRow();
    // The move is tried on a copy; if MoveUp reports false, or a rename is open, nothing changes.
    TAttachList moved = FList;
    if (r < 0 || FRenaming || !moved.MoveUp(r))
        return;
    // The moved file is selected at its new place, row r - 1.
    ChangeList(TListChange::Moved(moved, r, r - 1), moved.Items()[static_cast<size_t>(r - 1)].FileName);
}

void TAttachmentsSide::MoveUploadDown() {
    const int r = SelectedRow();
    TAttachList moved = FList;
    if (r < 0 || FRenaming || !moved.MoveDown(r))
        return;
    ChangeList(TListChange::Moved(moved, r, r + 1), moved.Items()[static_cast<size_t>(r + 1)].FileName);
}

void TAttachmentsSide::UploadDeleteClick() {
    const int r = SelectedRow();
    if (r < 0 || FRenaming)
        return;
    // Copied, because the list may be reloaded before the confirmation answers.
    const TAttachment a = FList.Items()[static_cast<size_t>(r)];
    const QString question = QStringLiteral("Really delete attachment \"") + Q(a.Label) +
                             QStringLiteral("\" and the file \"") + Q(a.FileName) +
                             QStringLiteral("\"?");
    TUiDialogs::Confirm(question, [this, a](bool AYes) {
        if (!AYes)
            return;
        // Looked up again by file name, since the row may have moved or gone while the question
        // was open.
        const int at = FList.IndexOf(a.FileName);
        if (at < 0)
            return;
        // The selection stays in place: on the row that moves up into it, else the one above.
        const auto& items = FList.Items();
        // For example, in [a, b, c], deleting b selects c and deleting c selects b. Deleting the
        // only row passes an empty name, so ShowList falls back to the row selected before, which
        // no longer exists.
        const std::string next = at + 1 < FList.Count() ? items[static_cast<size_t>(at + 1)].FileName
                                 : at > 0              ? items[static_cast<size_t>(at - 1)].FileName
                                                       : std::string();
        // The file is deleted before its line is removed from the list.
        FFolder.DeleteFile(a.FileName);
        ChangeList(TListChange::Remove(a.FileName), next);
    });
}

} // namespace tsr
