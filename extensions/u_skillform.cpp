/*
 * A dialog that lists a skills catalog from a server, filters it, installs or removes skills in
 * the project directory, and sends a free-text requirement to Claude in the current tab. Loading
 * and installing run on detached threads. Each such thread posts its result back through
 * AppUiQueue, and the callback first checks the FAlive token. A shared cancel flag reaches each
 * job through BeginWork, and EndWork clears it. Removing and sending run directly on the UI
 * thread. FFiltered is rebuilt together with the list widget, so a list row indexes FFiltered.
 */
#include "u_skillform.h"

#include "u_download.h"
#include "u_uiqueue_qt.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <thread>

namespace tsr {

namespace fs = std::filesystem;

namespace {

QString Q(const std::string& A) {
    return QString::fromStdString(A);
}

// An empty CacheDir in the parameters falls back to SkillsCacheDir().
fs::path CacheDirOf(const TSkillDialogParams& AParams) {
    return AParams.CacheDir.empty() ? SkillsCacheDir() : AParams.CacheDir;
}

} // namespace

TSkillForm::TSkillForm(QWidget* AOwner, TSkillDialogParams AParams)
    : TExtensionForm(AOwner), FParams(std::move(AParams)) {
    setObjectName(QStringLiteral("TSkillForm"));
    BuildUi();
    // Runs after BuildUi has resized the form, so the centring uses the final size.
    CentreOnOwner(*this, AOwner);
}

TSkillForm::~TSkillForm() {
    // Killing the token makes callbacks still queued by running workers return without touching
    // the destroyed form.
    FAlive.Kill();
}

void TSkillForm::BuildUi() {
    setWindowTitle(QStringLiteral("Skills for this session"));
    setSizeGripEnabled(true);
    ApplyExtensionLook(*this);
    const QSize design(560, 620);
    resize(design);
    // The rectangles passed to Place below are in this 560x620 design space, and the anchors
    // decide how each one follows later resizes.
    FAnchors.SetDesignSize(design);

    auto* heading =
        new QLabel(QStringLiteral("Catalog (tessarine) - filter, select, install:"), this);
    QFont bold = font();
    bold.setBold(true);
    heading->setFont(bold);
    FAnchors.Place(heading, {12, 12, 400, 18}, kAnchorDefault);

    FEdtFilter = new QLineEdit(this);
    FEdtFilter->setObjectName(QStringLiteral("FEdtFilter"));
    FEdtFilter->setPlaceholderText(QStringLiteral("Search profession / skill ..."));
    FEdtFilter->setStyleSheet(ExtensionFieldStyle("QLineEdit"));
    FAnchors.Place(FEdtFilter, {12, 36, 536, 24}, akLeft | akTop | akRight);

    FLst = new QListWidget(this);
    FLst->setObjectName(QStringLiteral("FLst"));
    FLst->setStyleSheet(ExtensionFieldStyle("QListWidget"));
    FAnchors.Place(FLst, {12, 68, 536, 300}, kAnchorAll);

    FBtnInstall = new QPushButton(QStringLiteral("Install"), this);
    FBtnInstall->setObjectName(QStringLiteral("FBtnInstall"));
    FAnchors.Place(FBtnInstall, {12, 376, 150, 28}, akLeft | akBottom);
    FBtnRemove = new QPushButton(QStringLiteral("Remove"), this);
    FBtnRemove->setObjectName(QStringLiteral("FBtnRemove"));
    FAnchors.Place(FBtnRemove, {170, 376, 150, 28}, akLeft | akBottom);
    FBtnRefresh = new QPushButton(QStringLiteral("Refresh catalog"), this);
    FBtnRefresh->setObjectName(QStringLiteral("FBtnRefresh"));
    FAnchors.Place(FBtnRefresh, {398, 376, 150, 28}, akRight | akBottom);
    // Cancel takes the same rectangle as Refresh. BeginWork and EndWork swap them, so only one of
    // the two is visible at a time.
    FBtnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    FBtnCancel->setObjectName(QStringLiteral("FBtnCancel"));
    FAnchors.Place(FBtnCancel, {398, 376, 150, 28}, akRight | akBottom);
    FBtnCancel->hide();

    FLblInstalled = new QLabel(QStringLiteral("Installed: -"), this);
    FLblInstalled->setObjectName(QStringLiteral("FLblInstalled"));
    FAnchors.Place(FLblInstalled, {12, 410, 536, 18}, akLeft | akRight | akBottom);

    FLnk = new TLinkLabel(QStringLiteral("Browse the catalog"), this);
    FLnk->setObjectName(QStringLiteral("FLnk"));
    FAnchors.Place(FLnk, {12, 434, 200, 18}, akLeft | akBottom);

    auto* prompt = new QLabel(
        QStringLiteral("Or: describe what you need - sent to Claude in this tab:"), this);
    prompt->setFont(bold);
    FAnchors.Place(prompt, {12, 460, 500, 18}, akLeft | akBottom);

    FMemo = new QPlainTextEdit(this);
    FMemo->setObjectName(QStringLiteral("FMemo"));
    FMemo->setStyleSheet(ExtensionFieldStyle("QPlainTextEdit"));
    FAnchors.Place(FMemo, {12, 482, 536, 60}, akLeft | akRight | akBottom);

    FBtnSend = new QPushButton(QStringLiteral("Send to Claude"), this);
    FBtnSend->setObjectName(QStringLiteral("FBtnSend"));
    FAnchors.Place(FBtnSend, {398, 548, 150, 28}, akRight | akBottom);

    FLblStatus = new QLabel(this);
    FLblStatus->setObjectName(QStringLiteral("FLblStatus"));
    // Two lines beside the send button: install messages and refusal reasons are sentences.
    FAnchors.Place(FLblStatus, {12, 546, 380, 34}, akLeft | akRight | akBottom);

    connect(FEdtFilter, &QLineEdit::textChanged, this, [this] { ApplyFilter(); });
    connect(FBtnInstall, &QPushButton::clicked, this, [this] { DoInstall(); });
    connect(FLst, &QListWidget::itemDoubleClicked, this, [this] { DoInstall(); });
    connect(FBtnRemove, &QPushButton::clicked, this, [this] { RemoveClick(); });
    connect(FBtnRefresh, &QPushButton::clicked, this, [this] { LoadCatalog(true); });
    connect(FBtnCancel, &QPushButton::clicked, this, [this] { CancelClick(); });
    connect(FBtnSend, &QPushButton::clicked, this, [this] { SendClick(); });
    FLnk->OnClick = [this] { BrowseClick(); };
    FBusyButtons = {FBtnInstall, FBtnRemove, FBtnRefresh, FBtnSend};
}

// Each job gets a fresh flag, so a cancel of an earlier job never carries over. The worker holds
// its own shared_ptr, so the flag outlives the reset in EndWork.
std::shared_ptr<std::atomic<bool>> TSkillForm::BeginWork(const QString& AText) {
    SetBusy(true, AText);
    FCancel = std::make_shared<std::atomic<bool>>(false);
    FBtnRefresh->hide();
    FBtnCancel->setEnabled(true);
    FBtnCancel->show();
    return FCancel;
}

void TSkillForm::EndWork() {
    SetBusy(false);
    FCancel.reset();
    FBtnCancel->hide();
    FBtnRefresh->show();
}

// Ignored when idle, when no job is running, or when a cancel is already pending. It only raises
// the flag; the worker checks it and ends the work through its posted callback.
void TSkillForm::CancelClick() {
    if (!FBusy || !FCancel || FCancel->load())
        return;
    FCancel->store(true);
    FBtnCancel->setEnabled(false);
    SetStatus("Cancelling ...");
}

// Ends the busy state at once instead of waiting for the worker's post. That post then finds the
// token dead or the form idle.
void TSkillForm::CancelForClose() {
    if (!FBusy)
        return;
    CancelClick();
    // The worker finishes on its own and cleans up after itself; what it posts back finds
    // the dialog gone or idle.
    EndWork();
}

void TSkillForm::reject() {
    CancelForClose();
    TExtensionForm::reject();
}

void TSkillForm::closeEvent(QCloseEvent* AEvent) {
    CancelForClose();
    TExtensionForm::closeEvent(AEvent);
}

// The FBusy check allows only one background job at a time. The parameters are copied so the
// worker never reads FParams.
void TSkillForm::LoadCatalog(bool AForce) {
    if (FBusy)
        return;
    if (FParams.Server.empty()) {
        // Nothing to load from: say where the address goes; Send to Claude still works.
        FAll.clear();
        FLst->clear();
        FFiltered.clear();
        UpdateInstalledLabel();
        SetStatus(kNoCatalogServer);
        return;
    }
    const auto cancel = BeginWork(QStringLiteral("Loading catalog ..."));
    const TSkillDialogParams params = FParams;
    const auto alive = FAlive.Token();
    // `this` is only used inside the posted callback, and only after the alive check.
    std::thread([this, params, alive, cancel, AForce] {
        std::vector<TSkillEntry> entries;
        std::string error;
        std::string note;
        bool ok = false;
        try {
            // cancel.get() stays valid for the whole call because the lambda holds the shared_ptr.
            ok = LoadCatalogFile({params.Server, CacheDirOf(params)}, entries, error, cancel.get(),
                                 AForce, &note);
        } catch (const std::exception& e) {
            error = e.what();
        }
        AppUiQueue().Post([this, alive, ok, entries = std::move(entries), error, note, cancel] {
            if (!*alive)
                return;
            // The cancelled-failure case is tested first, so a cancel never clears the list on
            // screen.
            if (!ok && cancel->load()) {
                // What was listed before stays: it is still what the server had last time.
                SetStatus("Catalog download cancelled.");
            } else if (ok) {
                FAll = entries;
                ApplyFilter();
                // ApplyFilter has already set its own count status. With a note, that status is
                // replaced, for example 42 shown rows become "42 entries - " followed by the note.
                if (!note.empty())
                    SetStatus(std::to_string(FFiltered.size()) + " entries - " + note);
            } else if (!FAll.empty()) {
                // A list on screen is still the best there is: keep it and say why it is old.
                SetStatus(std::to_string(FFiltered.size()) + " entries - catalog unavailable: " + error);
            } else {
                FAll.clear();
                FFiltered.clear();
                FLst->clear();
                SetStatus("Catalog unavailable: " + error);
            }
            UpdateInstalledLabel();
            // Comes last, after the list and label have been refreshed from the result.
            EndWork();
        });
    }).detach();
}

// Because list rows index FFiltered, the row is bounds-checked against it. Slug, project and
// server are copied before the thread starts, so the worker reads no form state.
void TSkillForm::DoInstall() {
    const int row = FLst->currentRow();
    if (FBusy || row < 0 || row >= static_cast<int>(FFiltered.size()))
        return;
    const std::string slug = FFiltered[row].Slug;
    const std::string project = ProjectDir();
    const std::string server = FParams.Server;
    const auto cancel = BeginWork(Q("Installing " + slug + " ..."));
    const auto alive = FAlive.Token();
    std::thread([this, alive, slug, project, server, cancel] {
        std::string error;
        bool ok = false;
        try {
            ok = InstallSkill(server, slug, project, error, cancel.get());
        } catch (const std::exception& e) {
            error = std::string("Install failed: ") + e.what();
        }
        AppUiQueue().Post([this, alive, ok, slug, error, cancel] {
            if (!*alive)
                return;
            // The list and label are refreshed in every outcome, so the installed marks match the
            // project directory as it now is. The status is set afterwards because ApplyFilter
            // overwrites it.
            EndWork();
            ApplyFilter();
            UpdateInstalledLabel();
            // Success is tested before the cancel flag. An install that completes despite a late
            // cancel still reports "Installed".
            if (ok)
                SetStatus("Installed: " + slug +
                          " - active after the next start/resume of the session.");
            else if (cancel->load())
                SetStatus("Cancelled: " + slug + " was not installed.");
            else
                SetStatus("Error: " + error);
        });
    }).detach();
}

// Re-reads the installed skills from the project on every call, refills the list with repaints
// suspended, and selects the first row when there is one. This also replaces the status text.
void TSkillForm::ApplyFilter() {
    const TSkillListing l =
        FilterSkills(FAll, FEdtFilter->text().toStdString(), ListInstalledSkills(ProjectDir()));
    FLst->setUpdatesEnabled(false);
    FLst->clear();
    for (const std::string& t : l.Texts)
        FLst->addItem(Q(t));
    FLst->setUpdatesEnabled(true);
    FFiltered = l.Kept;
    if (FLst->count() > 0)
        FLst->setCurrentRow(0);
    SetStatus(l.Status);
}

void TSkillForm::UpdateInstalledLabel() {
    FLblInstalled->setText(Q(InstalledLabelText(ListInstalledSkills(ProjectDir()))));
}

// Checking IsInstalled first gives a plain message instead of calling RemoveSkill for a skill that
// is not there. The status is set after ApplyFilter, which would otherwise overwrite it.
void TSkillForm::RemoveClick() {
    const int row = FLst->currentRow();
    if (FBusy || row < 0 || row >= static_cast<int>(FFiltered.size()))
        return;
    const std::string slug = FFiltered[row].Slug;
    std::string status;
    if (!IsInstalled(ListInstalledSkills(ProjectDir()), slug)) {
        status = "This skill is not installed.";
    } else {
        std::string error;
        status =
            RemoveSkill(ProjectDir(), slug, error) ? "Removed: " + slug : "Remove failed: " + error;
    }
    ApplyFilter();
    UpdateInstalledLabel();
    SetStatus(status);
}

// Input that is only whitespace counts as empty. Without an OnPrompt callback nothing is sent.
// After a successful send, accept() closes the dialog.
void TSkillForm::SendClick() {
    const QString requirement = FMemo->toPlainText().trimmed();
    if (requirement.isEmpty()) {
        SetStatus("Please enter a requirement first.");
        return;
    }
    if (!FParams.OnPrompt) {
        SetStatus("No active terminal.");
        return;
    }
    FParams.OnPrompt(Q(SkillPrompt(requirement.toStdString(), ProjectDir())));
    SetStatus("Sent to Claude.");
    accept();
}

void TSkillForm::BrowseClick() {
    if (FParams.Server.empty()) {
        SetStatus(kNoCatalogServer);
        return;
    }
    OpenInBrowser(Q(CatalogBrowseUrl(FParams.Server)));
}



// The form lives on the stack only while Run lasts. Loading with AForce false lets a fresh cache
// be used, and the destructor later kills the token so late worker posts are dropped.
void ShowSkillDialog(QWidget* AOwner, TSkillDialogParams AParams) {
    TSkillForm form(AOwner, std::move(AParams));
    form.LoadCatalog(false);
    TExtensionDialogs::Run(form);
}

} // namespace tsr
