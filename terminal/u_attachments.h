// The attachments side panel of a tab: the column beside the terminal that lists the files,
// screenshots and links handed to Claude, with its buttons. The copies and the list file live
// in the working directory's attachments folder (u_attachlist); this unit shows them, asks
// the user through the program's dialogs and types into the session through its tab.
#pragma once

#include "u_attachchange.h"
#include "u_attachlist.h"

#include <QIcon>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <string>

class QTableWidget;
class QUrl;
class QToolButton;

namespace tsr {

class TScreenCapture;
class TUploadWatcher;

class TAttachmentsSide : public QWidget {
    Q_OBJECT
public:
    // What the panel needs of its tab.
    struct TTab {
        std::function<void(const std::string&)> InsertText;      // typed into the session
        std::function<void(const std::string&)> WriteToTerminal; // red lines
        std::function<void()> FocusTerminal;
    };
    static constexpr int PanelWidth = 220;
    static constexpr int ButtonBarHeight = 64;

    TAttachmentsSide(QWidget* AParent, const QString& AWorkingDir, const QString& AFontName,
                     TTab ATab);
    ~TAttachmentsSide() override;

    // The panel's width while it is shown.
    int PreferredWidth() const { return PanelWidth; }
    // Shown with the terminal view, hidden while a web page (or the summary) is shown.
    void FollowTerminalView(bool ATerminalShown);
    // A label is being edited in place: the terminal leaves the keyboard here meanwhile.
    bool Renaming() const { return FRenaming; }

    // Once, when the tab is built: the former folder moves, the list is read and written back.
    // From then on, while shown, the panel follows the list file and the folder on disk.
    void LoadUploads();
    // After a change of the screen's pixel density.
    void RebuildUploadIcons();

    // Dropped on the window while this tab is active: folders are typed as paths, files ask
    // for a label and are copied; anything else is skipped.
    void HandleFileDrop(const QStringList& AFiles);
    void HandleUrlDrop(const QString& AUrl, const QString& ATitle);
    void PasteFilePaths(const QStringList& AFiles);
    // An image from the clipboard or a capture: asks for a label (the prefix and the time as
    // its initial value), saves it as PNG, types its relative path and lists it.
    void AskAndSaveImage(const QImage& AImage, const QString& ALabelPrefix);

    // The buttons' actions.
    void UploadAddClick();
    void UploadSnipClick();
    void InsertUpload();
    void OpenUpload();
    void RenameUpload();
    void MoveUploadUp();
    void MoveUploadDown();
    void UploadDeleteClick();

    // For the tests: the grid, the list as kept, the capture, and where "Open" goes.
    QTableWidget* Grid() const { return FGrid; }
    const TAttachList& List() const { return FList; }
    int UploadCount() const { return FList.Count(); }
    TScreenCapture* Capture() const { return FCapture; }
    QToolButton* Button(const QString& AToolTip) const;
    using TOpenHandler = std::function<void(const QUrl& ATarget)>;
    static void SetOpenHandler(TOpenHandler AHandler);

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;
    void showEvent(QShowEvent* AEvent) override;
    void hideEvent(QHideEvent* AEvent) override;

private:
    void BuildUploadPanel(const QString& AFontName);
    void ImportUpload(const QString& APath, const QString& ALabel);
    void ImportUrl(const QString& AUrl, const QString& ALabel);
    void SaveImage(const QImage& AImage, const QString& ALabel);
    // Appends a row; an attachment of that file name keeps its label and place.
    void AddUploadRow(const std::string& ALabel, const std::string& AFileName);
    // Applies the change to the list file as it is on disk now and shows the result, with the
    // row of ASelect (or the one selected before) selected; a failure is a red line.
    void ChangeList(const TListChange& AChange, const std::string& ASelect = {});
    // The grid shows AItems; icons are kept for the files it showed already.
    void ShowList(const std::vector<TAttachment>& AItems, std::string ASelect = {});
    // The list as the disk has it now; waits while a label is edited or a row is held.
    void FollowDisk();
    int UploadIconIndex(const QString& APath);
    // The grid shows the list again (from row AFrom on); at least one row, empty for none.
    void ShowRows(int AFrom = 0);
    void SelectRow(int ARow);
    int SelectedRow() const;
    void FinishRename();
    void ErrorLine(const char* AWhat, const std::string& AMessage);
    void FocusTerminal();

    TTab FTab;
    TUploadFolder FFolder;
    TAttachList FList;
    QTableWidget* FGrid = nullptr;
    QWidget* FButtonBar = nullptr;
    QList<QIcon> FUploadIcons;
    std::vector<int> FIconIndex; // per attachment, into FUploadIcons (-1: none)
    bool FTerminalShown = true;
    bool FRenaming = false;
    int FRenameRow = -1;
    int FRowDragIndex = -1;
    int FRowDragStart = -1;
    bool FRowDragMoved = false;
    bool FLoaded = false;
    // The disk changed while the list could not be shown again.
    bool FFollowPending = false;
    TUploadWatcher* FWatcher = nullptr;
    bool FScreenHooked = false;
    QMetaObject::Connection FScreenDpiHook;
    TScreenCapture* FCapture = nullptr;
};

} // namespace tsr
