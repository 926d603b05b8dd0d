/*
 * Runs every small modal dialog through one path. Each public TUiDialogs call opens a
 * TDialogScope, which fires the before-hook, and builds a TDialogRequest for Show. Show asks the
 * test responder if one is set; otherwise it shows a flat-look box or Qt's standard picker. The
 * answer is checked, and trimmed where text is typed, and reaches the caller's callback once.
 * Confirm and PickColor close the scope first, so their callback runs after the after-hook; the
 * other calls answer while the scope is still open.
 */
#include "u_uidialogs.h"

#include "u_flatlook.h"
#include "u_program.h"

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>

namespace tsr {

namespace {

constexpr const char* kRenameCaption = "Rename tab";
constexpr const char* kRenamePrompt = "Title:";
constexpr const char* kUploadCaption = "Add attachment";
constexpr const char* kUploadPrompt = "Label:";

// Set only by SetHooks and SetResponder and shared by every dialog; an empty function means no
// hook, or real dialogs instead of a responder.
TUiDialogs::TProc GBefore;
TUiDialogs::TProc GAfter;
TUiDialogs::TResponder GResponder;

// DialogEnd on every way out, also when showing the dialog raised.
struct TDialogScope {
    // Keeps End to a single DialogEnd even if End is called before the destructor calls it again.
    bool Ended = false;
    TDialogScope() { TUiDialogs::DialogBegin(); }
    void End() {
        if (!Ended) {
            Ended = true;
            TUiDialogs::DialogEnd();
        }
    }
    ~TDialogScope() { End(); }
};

// The window that has focus, or null when none has, in which case the dialog opens without a
// parent.
QWidget* DialogParent() { return QApplication::activeWindow(); }

// Message boxes without a caption of their own carry the program's name (Qt would otherwise
// show its lower-case application name).
QString CaptionOf(const TDialogRequest& ARequest) {
    return ARequest.Caption.isEmpty() ? QString::fromUtf8(TProgram::Name) : ARequest.Caption;
}

// With a responder set its answer is returned unchanged, so a test sees exactly the request a real
// dialog would have shown. For real dialogs an empty Text goes with a cancel: a rejected input, no
// file or folder, or an invalid colour. Input dialogs take the caption as given, without
// CaptionOf.
TDialogAnswer Show(const TDialogRequest& ARequest) {
    if (GResponder)
        return GResponder(ARequest);
    switch (ARequest.Kind) {
    case TDialogKind::Confirm:
        return {FlatMessageBox(DialogParent(), TBoxIcon::Question, CaptionOf(ARequest), ARequest.Text, true), QString()};
    case TDialogKind::Warning:
        FlatMessageBox(DialogParent(), TBoxIcon::Warning, CaptionOf(ARequest), ARequest.Text, false);
        return {true, QString()};
    case TDialogKind::Input: {
        QInputDialog d(DialogParent());
        d.setWindowTitle(ARequest.Caption);
        d.setLabelText(ARequest.Text);
        d.setTextValue(ARequest.Initial);
        DressInputDialog(d);
        const bool ok = d.exec() == QDialog::Accepted;
        return {ok, ok ? d.textValue() : QString()};
    }
    case TDialogKind::PickFile: {
        const QString f = QFileDialog::getOpenFileName(DialogParent(), ARequest.Caption, ARequest.Initial,
                                                       ARequest.Filter);
        return {!f.isEmpty(), f};
    }
    case TDialogKind::PickFolder: {
        const QString d = QFileDialog::getExistingDirectory(DialogParent(), ARequest.Caption, ARequest.Initial);
        return {!d.isEmpty(), d};
    }
    case TDialogKind::PickColor: {
        // The dialog always shows its custom-colour part: any colour may be chosen.
        const QColor c = QColorDialog::getColor(QColor::fromString(ARequest.Initial), DialogParent(), ARequest.Caption);
        // QColorDialog returns an invalid colour on cancel; name() gives the "#rrggbb" form.
        return {c.isValid(), c.isValid() ? c.name() : QString()};
    }
    }
    return {};
}

// An empty, missing or non-folder start path becomes empty, which lets the file dialog choose its
// own start folder.
QString StartDir(const QString& AInitialDir) {
    return !AInitialDir.isEmpty() && QFileInfo(AInitialDir).isDir() ? AInitialDir : QString();
}

// Unlike InputText, an accepted answer that trims to nothing counts as a cancel: "   " yields
// (false, AInitial), so the current title or name is kept. The callback runs inside the scope,
// before the after-hook.
void AskText(const char* ACaption, const char* APrompt, const QString& AInitial,
             const TUiDialogs::TTextCallback& AOnResult) {
    TDialogScope scope;
    const TDialogAnswer a =
        Show({TDialogKind::Input, QString::fromUtf8(ACaption), QString::fromUtf8(APrompt), AInitial});
    const QString trimmed = TrimDialogInput(a.Text);
    if (a.Accepted && !trimmed.isEmpty())
        AOnResult(true, trimmed);
    else
        AOnResult(false, AInitial);
}

} // namespace

QString CloseSessionQuestion(const QString& ATitle) {
    return QStringLiteral("Really close Claude session \"") + ATitle + QStringLiteral("\"?");
}

// Drops every code unit up to 0x20 (space, tab, newline and the other C0 controls) from both ends;
// inner blanks stay. An all-blank text gives an empty string.
QString TrimDialogInput(const QString& AText) {
    qsizetype b = 0, e = AText.size();
    while (b < e && AText.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && AText.at(e - 1).unicode() <= 0x20)
        --e;
    return AText.mid(b, e - b);
}

void TUiDialogs::SetHooks(TProc ABefore, TProc AAfter) {
    GBefore = std::move(ABefore);
    GAfter = std::move(AAfter);
}

void TUiDialogs::DialogBegin() {
    if (GBefore)
        GBefore();
}

void TUiDialogs::DialogEnd() {
    if (GAfter)
        GAfter();
}

void TUiDialogs::SetResponder(TResponder AResponder) { GResponder = std::move(AResponder); }

void TUiDialogs::ConfirmCloseSession(const QString& ATitle, const TBoolCallback& AOnResult) {
    Confirm(CloseSessionQuestion(ATitle), AOnResult);
}

void TUiDialogs::Confirm(const QString& AText, const TBoolCallback& AOnResult) {
    // Stays false for No, Escape, or any way of closing the box other than Yes.
    bool yes = false;
    {
        TDialogScope scope;
        yes = Show({TDialogKind::Confirm, QString::fromUtf8(TProgram::Name), AText, QString()}).Accepted;
    }
    AOnResult(yes); // after the after-hook: the answer may open the next dialog
}

// There is no answer to report, so there is no callback; the scope still brackets the box with
// both hooks.
void TUiDialogs::ShowWarning(const QString& AText) {
    TDialogScope scope;
    Show({TDialogKind::Warning, QString::fromUtf8(TProgram::Name), AText, QString()});
}

void TUiDialogs::InputSessionTitle(const QString& ACurrentTitle, const TTextCallback& AOnResult) {
    AskText(kRenameCaption, kRenamePrompt, ACurrentTitle, AOnResult);
}

void TUiDialogs::InputUploadFileName(const QString& AOriginalName, const TTextCallback& AOnResult) {
    AskText(kUploadCaption, kUploadPrompt, AOriginalName, AOnResult);
}

void TUiDialogs::InputText(const QString& ACaption, const QString& APrompt, const QString& AInitial,
                           const TTextCallback& AOnResult) {
    TDialogScope scope;
    const TDialogAnswer a = Show({TDialogKind::Input, ACaption, APrompt, AInitial});
    if (a.Accepted)
        AOnResult(true, TrimDialogInput(a.Text));
    else
        AOnResult(false, AInitial);
}

void TUiDialogs::PickFile(const QString& AInitialDir, const QString& ATitle, const TTextCallback& AOnResult) {
    PickFile(AInitialDir, ATitle, QString(), AOnResult);
}

void TUiDialogs::PickFile(const QString& AInitialDir, const QString& ATitle, const QString& AFilter,
                          const TTextCallback& AOnResult) {
    // A cancel, or a path that is not an existing file, yields (false, "") rather than the start
    // folder.
    TDialogScope scope;
    const TDialogAnswer a = Show({TDialogKind::PickFile, ATitle, QString(), StartDir(AInitialDir), AFilter});
    // The file must exist, as the real dialog insists.
    if (a.Accepted && !a.Text.isEmpty() && QFileInfo(a.Text).isFile())
        AOnResult(true, a.Text);
    else
        AOnResult(false, QString());
}

void TUiDialogs::PickFolder(const QString& AInitialDir, const QString& ATitle, const TTextCallback& AOnResult) {
    TDialogScope scope;
    const TDialogAnswer a = Show({TDialogKind::PickFolder, ATitle, QString(), StartDir(AInitialDir)});
    // A chosen folder is returned with the platform's separators (backslashes on Windows); a
    // cancel returns AInitialDir exactly as passed in, even when StartDir discarded it.
    if (a.Accepted && !a.Text.isEmpty() && QFileInfo(a.Text).isDir())
        AOnResult(true, QDir::toNativeSeparators(a.Text));
    else
        AOnResult(false, AInitialDir);
}

void TUiDialogs::PickColor(const QString& AInitial, const QString& ATitle, const TTextCallback& AOnResult) {
    bool ok = false;
    QString chosen;
    {
        TDialogScope scope;
        // The answer text is parsed again, so a responder may answer "red" and the callback still
        // receives "#ff0000".
        const TDialogAnswer a = Show({TDialogKind::PickColor, ATitle, QString(), AInitial});
        // Only a colour in the one form every caller reads ("#rrggbb") counts as chosen.
        const QColor c = QColor::fromString(a.Text);
        ok = a.Accepted && c.isValid();
        chosen = ok ? c.name() : QString();
    }
    AOnResult(ok, ok ? chosen : AInitial);
}

} // namespace tsr
