/*
 * Implements the MCP dialog. BuildUi places the filter, the list, the buttons and the labels on
 * the anchor grid and wires them up. LoadServers fetches the server list on a detached thread and
 * posts the result to AppUiQueue. That callback replaces FAll, and ApplyFilter rebuilds the list
 * widget and FFiltered in step, so each list row indexes FFiltered. Add and Remove act on the
 * selected row, change the project's .mcp.json through the registry functions, then refresh the
 * list, the installed label and the status. PromptCredentials builds a fixed-layout dialog for a
 * server's fields, and ShowMcpDialog starts an unforced load before running the form.
 */
#include "u_mcpform.h"

#include "u_download.h"
#include "u_uiqueue_qt.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <thread>

namespace tsr {

namespace fs = std::filesystem;

namespace {

QString Q(const std::string& A) {
    return QString::fromStdString(A);
}

// SkillsCacheDir creates the folder and raises when it cannot; LoadServers calls this inside the
// worker's try, so such a failure becomes error text.
fs::path CacheDirOf(const TMcpDialogParams& AParams) {
    return AParams.CacheDir.empty() ? SkillsCacheDir() : AParams.CacheDir;
}

// Secret values are masked with "*", whatever the style would pick (Fusion takes a dot).
const QString kSecretFieldStyle = QStringLiteral("QLineEdit { lineedit-password-character: 42; }");

} // namespace

TMcpForm::TMcpForm(QWidget* AOwner, TMcpDialogParams AParams)
    : TExtensionForm(AOwner), FParams(std::move(AParams)) {
    setObjectName(QStringLiteral("TMcpForm"));
    // BuildUi runs before centring because the centring uses the dialog size that BuildUi sets.
    BuildUi();
    CentreOnOwner(*this, AOwner);
}

TMcpForm::~TMcpForm() {
    // Marks the form dead for the token copies that posted callbacks check before they touch the
    // form.
    FAlive.Kill();
}

void TMcpForm::BuildUi() {
    setWindowTitle(QStringLiteral("MCP servers for this session"));
    setSizeGripEnabled(true);
    ApplyExtensionLook(*this);
    // The rectangles below are laid out for this size: the filter at x 12 and 556 wide leaves 12
    // px on the right of 580.
    const QSize design(580, 520);
    resize(design);
    FAnchors.SetDesignSize(design);

    auto* heading =
        new QLabel(QStringLiteral("Official MCP Registry - filter, select, add:"), this);
    QFont bold = font();
    bold.setBold(true);
    heading->setFont(bold);
    FAnchors.Place(heading, {12, 12, 460, 18}, kAnchorDefault);

    FEdtFilter = new QLineEdit(this);
    FEdtFilter->setObjectName(QStringLiteral("FEdtFilter"));
    FEdtFilter->setPlaceholderText(QStringLiteral("Search MCP server ..."));
    FEdtFilter->setStyleSheet(ExtensionFieldStyle("QLineEdit"));
    FAnchors.Place(FEdtFilter, {12, 36, 556, 24}, akLeft | akTop | akRight);

    FLst = new QListWidget(this);
    FLst->setObjectName(QStringLiteral("FLst"));
    FLst->setStyleSheet(ExtensionFieldStyle("QListWidget"));
    // Anchored on all four edges, the list takes every pixel the window grows by, in both
    // directions.
    FAnchors.Place(FLst, {12, 68, 556, 320}, kAnchorAll);

    FBtnAdd = new QPushButton(QStringLiteral("Add"), this);
    FBtnAdd->setObjectName(QStringLiteral("FBtnAdd"));
    FAnchors.Place(FBtnAdd, {12, 396, 150, 28}, akLeft | akBottom);
    FBtnRemove = new QPushButton(QStringLiteral("Remove"), this);
    FBtnRemove->setObjectName(QStringLiteral("FBtnRemove"));
    FAnchors.Place(FBtnRemove, {170, 396, 150, 28}, akLeft | akBottom);
    FBtnRefresh = new QPushButton(QStringLiteral("Refresh list"), this);
    FBtnRefresh->setObjectName(QStringLiteral("FBtnRefresh"));
    // Anchored right and bottom, Refresh keeps 418 + 150 = 568, that is 12 px from the right edge.
    FAnchors.Place(FBtnRefresh, {418, 396, 150, 28}, akRight | akBottom);

    FLblInstalled = new QLabel(QStringLiteral("Installed: -"), this);
    FLblInstalled->setObjectName(QStringLiteral("FLblInstalled"));
    FAnchors.Place(FLblInstalled, {12, 430, 556, 18}, akLeft | akRight | akBottom);

    FLnk = new TLinkLabel(QStringLiteral("Browse the registry"), this);
    FLnk->setObjectName(QStringLiteral("FLnk"));
    FAnchors.Place(FLnk, {12, 452, 220, 18}, akLeft | akBottom);

    FLblStatus = new QLabel(this);
    FLblStatus->setObjectName(QStringLiteral("FLblStatus"));
    FAnchors.Place(FLblStatus, {12, 474, 556, 18}, akLeft | akRight | akBottom);

    // Each keystroke refilters the whole list on the UI thread and rereads .mcp.json.
    connect(FEdtFilter, &QLineEdit::textChanged, this, [this] { ApplyFilter(); });
    connect(FBtnAdd, &QPushButton::clicked, this, [this] { AddClick(); });
    connect(FLst, &QListWidget::itemDoubleClicked, this, [this] { AddClick(); });
    connect(FBtnRemove, &QPushButton::clicked, this, [this] { RemoveClick(); });
    connect(FBtnRefresh, &QPushButton::clicked, this, [this] { LoadServers(true); });
    // The link opens the registry's root address; OpenInBrowser ignores it unless it is http or
    // https.
    FLnk->OnClick = [this] { OpenInBrowser(Q(JoinUrl(FParams.Registry, "/"))); };
    // These three are disabled while a load runs, which also keeps Add and Remove from firing
    // during it.
    FBusyButtons = {FBtnAdd, FBtnRemove, FBtnRefresh};
}




// A refresh keeps the saved list: it is replaced only once a complete new one is in.
void TMcpForm::LoadServers(bool AForce) {
    // A second load cannot start while one runs, so only one callback at a time can replace FAll.
    if (FBusy)
        return;
    SetBusy(true, QStringLiteral("Loading server list ..."));
    // The worker uses its own copy of the parameters, never FParams, because the form may be gone
    // before it finishes.
    const TMcpDialogParams params = FParams;
    const auto alive = FAlive.Token();
    // this is only dereferenced inside the posted callback, after the liveness token is checked.
    std::thread([this, params, alive, AForce] {
        std::vector<TMcpServer> servers;
        std::string error;
        std::string note;
        bool ok = false;
        try {
            // Any exception is caught here, because one escaping a std::thread would call
            // std::terminate.
            ok = LoadServerList(params.Registry, CacheDirOf(params), servers, error, AForce, &note);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // Only this callback touches the form's members, and it returns at once when the form has
        // died meanwhile.
        AppUiQueue().Post([this, alive, ok, servers = std::move(servers), error, note] {
            if (!*alive)
                return;
            if (ok) {
                // On success both the list and its note are replaced; an empty note clears an
                // earlier "incomplete" remark.
                FAll = servers;
                FListNote = note;
                ApplyFilter();
            } else if (!FAll.empty()) {
                // A list already on screen (one that was not saved) stays until a new one
                // comes; the status says why it was not replaced.
                FListNote = "registry unavailable: " + error;
                ApplyFilter();
            } else {
                // With no list at all, FFiltered is cleared together with the widget, so no row
                // can index a stale entry.
                FAll.clear();
                FFiltered.clear();
                FLst->clear();
                SetStatus("Registry unavailable: " + error);
            }
            UpdateInstalledLabel();
            // Busy ends after the status is set; SetBusy(false) with no text keeps that status.
            SetBusy(false);
        });
    }).detach();
}

void TMcpForm::ApplyFilter() {
    // l.Kept and l.Texts run index by index, so row i of FLst is FFiltered[i]; the installed keys
    // are reread from the file on each call.
    const TMcpListing l = FilterServers(FAll, FEdtFilter->text().toStdString(),
                                        ListProjectServers(ProjectDir()), FListNote);
    // Repainting is off while up to 500 items are added, so the widget repaints once instead of
    // once per item.
    FLst->setUpdatesEnabled(false);
    FLst->clear();
    for (const std::string& t : l.Texts)
        FLst->addItem(Q(t));
    FLst->setUpdatesEnabled(true);
    FFiltered = l.Kept;
    // The first row is selected so Add works without a click first.
    if (FLst->count() > 0)
        FLst->setCurrentRow(0);
    SetStatus(l.Status);
}

void TMcpForm::UpdateInstalledLabel() {
    FLblInstalled->setText(Q(McpInstalledLabelText(ListProjectServers(ProjectDir()))));
}

void TMcpForm::AddClick() {
    const int row = FLst->currentRow();
    // A row of -1 (nothing selected) or one beyond FFiltered is ignored, as is any click while a
    // load runs.
    if (FBusy || row < 0 || row >= static_cast<int>(FFiltered.size()))
        return;
    const TMcpServer entry = FFiltered[row];
    // Parsing without exceptions gives a discarded value on bad JSON, which is checked next.
    const TOrderedJson server = TOrderedJson::parse(entry.RawJson, nullptr, false);
    if (server.is_discarded() || !server.is_object()) {
        SetStatus("Server data invalid.");
        return;
    }
    const std::string key = ServerKey(entry.Name);
    const std::vector<TCredField> fields = CollectCredFields(server);
    std::vector<std::string> values;
    // Cancelling the prompt leaves quietly, with the status unchanged.
    if (!PromptCredentials(this, Q("Configure " + key), fields, values))
        return;
    std::string error;
    // BuildServerConfig fails, for example, for a package type other than npm or pypi, or for a
    // remote without a URL.
    const auto config = BuildServerConfig(server, fields, values, error);
    if (!config) {
        SetStatus("Error: " + error);
        return;
    }
    // The status names the entry as it stands in the file, a stored case-twin included.
    const std::string stored =
        StoredServerKey(ListProjectServers(ProjectDir()), key).value_or(key);
    const bool ok = AddProjectServer(ProjectDir(), key, *config, error);
    // The list and the label are refreshed first so the new server shows as installed; the status
    // is set last because ApplyFilter overwrote it with the entry count.
    ApplyFilter();
    UpdateInstalledLabel();
    SetStatus(ok ? "Added: " + stored + " - active after the next start/resume of the session."
                 : "Error: " + error);
}

void TMcpForm::RemoveClick() {
    const int row = FLst->currentRow();
    if (FBusy || row < 0 || row >= static_cast<int>(FFiltered.size()))
        return;
    const std::string key = ServerKey(FFiltered[row].Name);
    std::string status;
    // This is checked up front so the user is told; RemoveProjectServer itself returns true
    // without a word when the key is absent.
    const auto stored = StoredServerKey(ListProjectServers(ProjectDir()), key);
    if (!stored) {
        status = "This server is not installed.";
    } else {
        std::string error;
        status = RemoveProjectServer(ProjectDir(), key, error) ? "Removed: " + *stored
                                                               : "Remove failed: " + error;
    }
    ApplyFilter();
    UpdateInstalledLabel();
    SetStatus(status);
}



bool PromptCredentials(QWidget* AOwner, const QString& ACaption,
                       const std::vector<TCredField>& AFields, std::vector<std::string>& AValues) {
    // AValues is cleared first, so it is empty after a cancel.
    AValues.clear();
    // With no fields the call succeeds with no values, and BuildServerConfig then uses only the
    // registry's default values.
    if (AFields.empty())
        return true;
    QDialog d(AOwner);
    d.setObjectName(QStringLiteral("TCredentialsForm"));
    d.setWindowTitle(ACaption);
    ApplyExtensionLook(d);
    const int count = static_cast<int>(AFields.size());
    // The height is a 12 px top margin, 54 px per field and 46 px for the button row. Example: two
    // fields give 12 + 108 + 46 = 166.
    d.setFixedSize(460, 12 + 54 * count + 46);
    std::vector<QLineEdit*> edits;
    for (int i = 0; i < count; ++i) {
        const TCredField& f = AFields[static_cast<size_t>(i)];
        // Each field row is 54 px: a 16 px label, a 4 px gap, a 24 px edit and a 10 px gap.
        const int top = 12 + 54 * i;
        auto* label = new QLabel(Q(f.Desc.empty() ? f.Key : f.Key + "  -  " + f.Desc), &d);
        label->setGeometry(12, top, 436, 16);
        auto* edit = new QLineEdit(&d);
        // The object names FEdit0, FEdit1, ... follow the field order, which is also the order of
        // AValues.
        edit->setObjectName(QStringLiteral("FEdit%1").arg(i));
        edit->setGeometry(12, top + 20, 436, 24);
        label->setBuddy(edit); // what a screen reader calls the field
        // One style sheet, set once: a second one on the same edit leaves its mask character
        // as the first one made it.
        edit->setStyleSheet(ExtensionFieldStyle("QLineEdit") +
                            (f.Secret ? kSecretFieldStyle : QString()));
        if (f.Secret)
            edit->setEchoMode(QLineEdit::Password);
        edits.push_back(edit);
    }
    // The button row starts 6 px below the last field and leaves 12 px below its 28 px buttons.
    // Example: two fields put it at 126, ending at 154 of 166.
    const int buttons = 12 + 54 * count + 6;
    auto* ok = new QPushButton(QStringLiteral("OK"), &d);
    ok->setObjectName(QStringLiteral("FBtnOk"));
    ok->setGeometry(268, buttons, 84, 28);
    // As the default button, OK is pressed by Enter in any field.
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &d);
    cancel->setObjectName(QStringLiteral("FBtnCancel"));
    cancel->setGeometry(364, buttons, 84, 28);
    QObject::connect(ok, &QPushButton::clicked, &d, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &d, &QDialog::reject);
    // The prompt is centred on the owner's top-level window, not on the widget passed in.
    QWidget* window = AOwner ? AOwner->window() : nullptr;
    CentreOnOwner(d, window);
    // The prompt runs through TExtensionDialogs, so a test runner can fill and accept it.
    if (TExtensionDialogs::Run(d) != QDialog::Accepted)
        return false;
    for (QLineEdit* e : edits)
        AValues.push_back(e->text().toStdString()); // as typed, not trimmed
    return true;
}

void ShowMcpDialog(QWidget* AOwner, TMcpDialogParams AParams) {
    // The form lives on this stack frame and is destroyed when Run returns. A load still running
    // then finds its token dead and drops its result.
    TMcpForm form(AOwner, std::move(AParams));
    // The unforced load uses the cached list when it is younger than a day.
    form.LoadServers(false);
    TExtensionDialogs::Run(form);
}

} // namespace tsr
