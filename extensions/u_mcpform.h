// The MCP dialog: browse the MCP Registry, add a server to the project's .mcp.json (asking for
// its required or secret headers or variables first), remove one again. A thin form over
// u_mcpregistry; only the list load runs on a one-off thread, and while it runs the dialog keeps
// its buttons disabled and refuses to close.
#pragma once

#include "u_extlook.h"
#include "u_mcpregistry.h"
#include "u_uiqueue.h"

#include <QDialog>
#include <QString>
#include <filesystem>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tsr {

struct TMcpDialogParams {
    QString ProjectDir;
    std::string Registry;           // the MCP Registry's address
    std::filesystem::path CacheDir; // empty: SkillsCacheDir()
};

class TMcpForm : public TExtensionForm {
public:
    TMcpForm(QWidget* AOwner, TMcpDialogParams AParams);
    ~TMcpForm() override;

    void LoadServers(bool AForce);
    void AddClick();

private:
    void BuildUi();
    void ApplyFilter();
    void UpdateInstalledLabel();
    void RemoveClick();
    std::string ProjectDir() const { return FParams.ProjectDir.toStdString(); }

    TMcpDialogParams FParams;
    std::vector<TMcpServer> FAll;
    std::vector<TMcpServer> FFiltered;
    std::string FListNote; // why the list shown is not the registry's whole current one
    QLineEdit* FEdtFilter = nullptr;
    QListWidget* FLst = nullptr;
    QLabel* FLblInstalled = nullptr;
    QPushButton* FBtnAdd = nullptr;
    QPushButton* FBtnRemove = nullptr;
    QPushButton* FBtnRefresh = nullptr;
    TLinkLabel* FLnk = nullptr;
};

// Asks for the fields' values (secret ones masked with "*"). True with one value per field on OK; with
// no fields true at once without showing anything.
bool PromptCredentials(QWidget* AOwner, const QString& ACaption,
                       const std::vector<TCredField>& AFields, std::vector<std::string>& AValues);

// Opens the MCP dialog modally for the project and frees it when it closes.
void ShowMcpDialog(QWidget* AOwner, TMcpDialogParams AParams);

} // namespace tsr
