// The skills dialog: browse the catalog, install a skill into the project's .claude/skills,
// remove one, or send Claude in the tab a request for the capability. A thin form over
// u_skills; catalog loads and installs run on one-off threads and come back through the UI
// queue. While one runs the action buttons are disabled and Cancel takes Refresh's place;
// Cancel, Escape and closing the window all stop the download, which deletes what it fetched.
#pragma once

#include "u_extlook.h"
#include "u_skills.h"
#include "u_uiqueue.h"

#include <QDialog>
#include <QString>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace tsr {

// Sends a prompt to the session of the tab the dialog was opened for.
using TSkillPromptProc = std::function<void(const QString&)>;

struct TSkillDialogParams {
    QString ProjectDir;
    std::string Server;             // the catalog server; empty: none configured
    std::filesystem::path CacheDir; // empty: SkillsCacheDir()
    TSkillPromptProc OnPrompt;      // may be empty
};

class TSkillForm : public TExtensionForm {
public:
    TSkillForm(QWidget* AOwner, TSkillDialogParams AParams);
    ~TSkillForm() override;

    void LoadCatalog(bool AForce);
    void DoInstall();
    // Stops what runs: the dialog stays busy until the worker has come back and cleaned up.
    void CancelClick();
    void reject() override;

protected:
    void closeEvent(QCloseEvent* AEvent) override;

private:
    void BuildUi();
    // Busy with a fresh cancel flag, Cancel shown in place of Refresh; the flag goes to the
    // worker, which outlives the dialog when it is closed meanwhile.
    std::shared_ptr<std::atomic<bool>> BeginWork(const QString& AText);
    void EndWork();
    // Closing while busy cancels first, so the base class lets the dialog go.
    void CancelForClose();
    void ApplyFilter();
    void UpdateInstalledLabel();
    void RemoveClick();
    void SendClick();
    void BrowseClick();
    std::string ProjectDir() const { return FParams.ProjectDir.toStdString(); }

    TSkillDialogParams FParams;
    std::vector<TSkillEntry> FAll;
    std::vector<TSkillEntry> FFiltered;
    QLineEdit* FEdtFilter = nullptr;
    QListWidget* FLst = nullptr;
    QPushButton* FBtnInstall = nullptr;
    QPushButton* FBtnRemove = nullptr;
    QPushButton* FBtnRefresh = nullptr;
    QPushButton* FBtnCancel = nullptr;
    std::shared_ptr<std::atomic<bool>> FCancel;
    QLabel* FLblInstalled = nullptr;
    QPlainTextEdit* FMemo = nullptr;
    QPushButton* FBtnSend = nullptr;
    TLinkLabel* FLnk = nullptr;
};

// Opens the skills dialog modally for the project and frees it when it closes.
void ShowSkillDialog(QWidget* AOwner, TSkillDialogParams AParams);

} // namespace tsr
