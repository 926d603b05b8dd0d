// The program's small modal dialogs: confirmations, warnings, one-line inputs, file and folder
// choice. Each answers exactly once through a callback before it returns, bracketed by hooks
// that pause the main window's focus keeper; tests answer through a responder. It knows no
// window or session of the program: callers say what to ask and act on the answer.
#pragma once

#include <QString>
#include <functional>

namespace tsr {

enum class TDialogKind { Confirm, Warning, Input, PickFile, PickFolder };

// What a dialog would show; given to the test responder.
struct TDialogRequest {
    TDialogKind Kind;
    QString Caption;
    QString Text;       // message, or the input prompt
    QString Initial;    // input: the initial value; pickers: the start folder ("" = default)
};

// What the person did: OK/Yes (Accepted) or Cancel/No, and the text entered or chosen.
struct TDialogAnswer {
    bool Accepted = false;
    QString Text;
};

class TUiDialogs {
public:
    using TProc = std::function<void()>;
    using TBoolCallback = std::function<void(bool)>;
    using TTextCallback = std::function<void(bool, const QString&)>;
    using TResponder = std::function<TDialogAnswer(const TDialogRequest&)>;

    TUiDialogs() = delete;

    static void SetHooks(TProc ABefore, TProc AAfter);
    static void DialogBegin();
    static void DialogEnd();

    static void ConfirmCloseSession(const QString& ATitle, const TBoolCallback& AOnResult);
    static void Confirm(const QString& AText, const TBoolCallback& AOnResult);
    static void ShowWarning(const QString& AText);
    static void InputSessionTitle(const QString& ACurrentTitle, const TTextCallback& AOnResult);
    static void InputUploadFileName(const QString& AOriginalName, const TTextCallback& AOnResult);
    // A general one-line input: (true, trimmed text) on OK, also when that text is empty;
    // (false, AInitial) on Cancel. The caller decides what an empty text means.
    static void InputText(const QString& ACaption, const QString& APrompt, const QString& AInitial,
                          const TTextCallback& AOnResult);
    // AFilter: the file types offered, as Qt's file dialog takes them ("" = all files).
    static void PickFile(const QString& AInitialDir, const QString& ATitle, const TTextCallback& AOnResult,
                         const QString& AFilter = QString());
    static void PickFolder(const QString& AInitialDir, const QString& ATitle, const TTextCallback& AOnResult);

    // With a responder set, no dialog is shown: the responder answers in its place. The
    // rules (trimming, cancel results, hooks, callback order) still apply.
    static void SetResponder(TResponder AResponder);
};

// "Really close Claude session \"<title>\"?" with the title as it is, quotes and all.
QString CloseSessionQuestion(const QString& ATitle);
// Leading and trailing blanks and control characters removed.
QString TrimDialogInput(const QString& AText);

} // namespace tsr
