/*
 * Tests TUiDialogs through a responder that stands in for the dialog on screen, and through the
 * real Qt dialogs once the responder is cleared. TDialogProbe installs begin/end hooks and a
 * responder that records each request and returns a set answer or throws. Its destructor removes
 * both. The tests check the request each dialog builds, the value handed to the callback, and the
 * order of hooks, display and callback. The last two tests show real modal dialogs through
 * WithRealDialog, which finds them by polling with timers because showing a dialog blocks the
 * caller.
 */
#include "u_testenv.h"
#include "u_uidialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace tsr;

namespace {
// Records the hook calls and the callback around every dialog; answers with a fixed answer.
struct TDialogProbe {
    // A shared log of hook calls, displays and test callbacks. The tests compare it against the
    // exact order they expect.
    std::vector<std::string> Events;
    std::vector<TDialogRequest> Requests;
    TDialogAnswer Answer;
    // When set, the responder throws after recording the request, to test that the end hook still
    // runs.
    bool Throw = false;

    TDialogProbe() {
        // The hooks log "begin" and "end" around every dialog, which shows where the callback runs
        // relative to them.
        TUiDialogs::SetHooks([this] { Events.push_back("begin"); }, [this] { Events.push_back("end"); });
        TUiDialogs::SetResponder([this](const TDialogRequest& r) {
            Requests.push_back(r);
            Events.push_back("shown");
            if (Throw)
                throw std::runtime_error("dialog failed");
            return Answer;
        });
    }
    // The hooks and responder capture this probe, so they are cleared before it goes away.
    ~TDialogProbe() {
        TUiDialogs::SetHooks(nullptr, nullptr);
        TUiDialogs::SetResponder(nullptr);
    }
};
} // namespace

TEST(UiDialogs, CloseQuestionKeepsQuotesAndCallsBackAfterTheHook) {
    TDialogProbe p;
    // An answer with false stands for No or Cancel.
    p.Answer = {false, ""};
    int calls = 0;
    bool answer = true;
    // The title contains quotes, an ampersand and a tag. It must reach the question text
    // unchanged, inside the added quotes.
    TUiDialogs::ConfirmCloseSession("say \"hi\" & <b>", [&](bool yes) {
        ++calls;
        answer = yes;
        p.Events.push_back("callback");
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(answer) << "No keeps the session";
    ASSERT_EQ(p.Requests.size(), 1u);
    EXPECT_EQ(p.Requests[0].Text, "Really close Claude session \"say \"hi\" & <b>\"?");
    // For the close question the callback runs after the end hook.
    EXPECT_EQ(p.Events, (std::vector<std::string>{"begin", "shown", "end", "callback"}));
    p.Answer = {true, ""};
    TUiDialogs::Confirm("Delete?", [&](bool yes) { answer = yes; });
    EXPECT_TRUE(answer);
}

TEST(UiDialogs, InputBoxesTrimAndFallBackToTheInitialValue) {
    TDialogProbe p;
    // Whitespace-only text, or a control character followed by a newline, counts as nothing typed.
    // It reports false with the initial title, as a cancel does.
    const struct {
        TDialogAnswer Answer;
        bool Ok;
        QString Text;
    } cases[] = {
        {{true, "  New title\t"}, true, "New title"},
        {{true, "   "}, false, "Old"},
        {{true, "\x01\n"}, false, "Old"},
        {{false, "typed then cancelled"}, false, "Old"},
    };
    for (const auto& c : cases) {
        p.Answer = c.Answer;
        p.Events.clear();
        int calls = 0;
        // ok starts opposite to the expected value, so a callback that never runs cannot pass.
        bool ok = !c.Ok;
        QString text;
        TUiDialogs::InputSessionTitle("Old", [&](bool o, const QString& t) {
            ++calls;
            ok = o;
            text = t;
            p.Events.push_back("callback");
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(ok, c.Ok) << c.Answer.Text.toStdString();
        EXPECT_EQ(text, c.Text) << c.Answer.Text.toStdString();
        // Input boxes call back before the end hook, unlike the close question.
        EXPECT_EQ(p.Events, (std::vector<std::string>{"begin", "shown", "callback", "end"}));
    }
    // Requests[0] is the request from the first case in the table.
    EXPECT_EQ(p.Requests[0].Caption, "Rename tab");
    EXPECT_EQ(p.Requests[0].Text, "Title:");
    EXPECT_EQ(p.Requests[0].Initial, "Old");
    TUiDialogs::InputUploadFileName("shot.png", [](bool, const QString&) {});
    EXPECT_EQ(p.Requests.back().Caption, "Add attachment");
    EXPECT_EQ(p.Requests.back().Text, "Label:");
}

TEST(UiDialogs, PickersGiveTheChoiceAndOnCancelTheStartFolderOrNoFile) {
    // A real folder holding a real file, so the pickers see a start folder that exists.
    test::TTempDir d;
    const QString dir = QString::fromStdString(d.Path().string());
    test::WriteAll(d / "a.txt", "x");
    TDialogProbe p;
    bool ok = true;
    QString result = "unchanged";
    const auto take = [&](bool o, const QString& t) {
        ok = o;
        result = t;
    };
    p.Answer = {false, ""};
    TUiDialogs::PickFolder(dir, "Working directory for the new Claude session", take);
    EXPECT_FALSE(ok);
    EXPECT_EQ(result, dir) << "cancel reports the initial folder";
    EXPECT_EQ(p.Requests.back().Initial, dir);
    TUiDialogs::PickFile(dir, "Add file", take);
    EXPECT_FALSE(ok);
    EXPECT_EQ(result, "") << "cancel reports an empty name";
    p.Answer = {true, dir + "/a.txt"};
    // The start folder does not exist, so the request carries an empty Initial. The chosen file is
    // still reported.
    TUiDialogs::PickFile(dir + "/missing", "Add file", take);
    EXPECT_TRUE(ok);
    EXPECT_EQ(result, dir + "/a.txt");
    EXPECT_EQ(p.Requests.back().Initial, "") << "a start folder that does not exist is not used";
    p.Answer = {true, dir};
    // An empty start folder still lets a chosen folder through.
    TUiDialogs::PickFolder("", "t", take);
    EXPECT_TRUE(ok);
    EXPECT_EQ(result, dir);
}

// The exception from the responder reaches the caller, and "end" is logged anyway.
TEST(UiDialogs, AfterHookRunsEvenWhenTheDialogFails) {
    TDialogProbe p;
    p.Throw = true;
    EXPECT_THROW(TUiDialogs::ShowWarning("x"), std::runtime_error);
    EXPECT_EQ(p.Events, (std::vector<std::string>{"begin", "shown", "end"}));
    // Without hooks the dialogs still work.
    TUiDialogs::SetHooks(nullptr, nullptr);
    p.Throw = false;
    p.Events.clear();
    TUiDialogs::ShowWarning("y");
    EXPECT_EQ(p.Events, (std::vector<std::string>{"shown"}));
}

TEST(UiDialogs, FilePickerFiltersAndColourPickerAnswers) {
    test::TTempDir d;
    const QString dir = QString::fromStdString(d.Path().string());
    TDialogProbe p;
    bool ok = false;
    QString result;
    const auto take = [&](bool o, const QString& t) {
        ok = o;
        result = t;
    };
    p.Answer = {false, ""};
    // The overload that takes a filter passes it into the request unchanged.
    TUiDialogs::PickFile(dir, "Pick", "Pictures (*.png);;All files (*)", take);
    EXPECT_EQ(p.Requests.back().Filter, "Pictures (*.png);;All files (*)");
    EXPECT_EQ(p.Requests.back().Kind, TDialogKind::PickFile);
    // Accepted colours come back as lowercase #rrggbb, with names converted ("red" becomes
    // "#ff0000"). Text that is not a colour, an empty answer, or a cancel reports false with the
    // initial colour.
    const struct {
        TDialogAnswer Answer;
        bool Ok;
        QString Result;
    } cases[] = {
        {{true, "#12AB3c"}, true, "#12ab3c"},  // the one form every caller reads
        {{true, "red"}, true, "#ff0000"},
        {{true, "not a colour"}, false, "#203040"}, // nothing usable: as if cancelled
        {{true, ""}, false, "#203040"},
        {{false, "#ffffff"}, false, "#203040"},
    };
    for (const auto& c : cases) {
        p.Answer = c.Answer;
        TUiDialogs::PickColor("#203040", "Colour", take);
        EXPECT_EQ(ok, c.Ok) << c.Answer.Text.toStdString();
        EXPECT_EQ(result, c.Result) << c.Answer.Text.toStdString();
        EXPECT_EQ(p.Requests.back().Kind, TDialogKind::PickColor);
        EXPECT_EQ(p.Requests.back().Initial, "#203040");
    }
    // After the last colour dialog the end hook is still the final event.
    EXPECT_EQ(p.Events.back(), "end");
}

namespace {
// Runs AInspect on the dialog once it is up (the real one: no responder), then closes it with
// AClose unless the inspection already did.
void WithRealDialog(const std::function<void(QWidget&)>& AInspect, const std::function<void()>& AShow) {
    // Set only once a visible modal widget was found and inspected.
    bool inspected = false;
    std::function<void()> poll;
    // AShow blocks in the dialog's own event loop, and the timers fire inside it. The poll
    // reschedules itself every 20 ms until a visible modal widget appears, and it refers to itself
    // by reference while this frame is still on the stack.
    poll = [&] {
        QWidget* d = QApplication::activeModalWidget();
        if (!d || !d->isVisible()) {
            QTimer::singleShot(20, poll);
            return;
        }
        inspected = true;
        AInspect(*d);
        // Closes the dialog only if the inspection left it up, for instance by not clicking an
        // answer.
        if (QApplication::activeModalWidget() == d)
            d->close();
    };
    // Scheduled before AShow, because AShow does not return until the dialog is gone.
    QTimer::singleShot(0, poll);
    AShow();
    EXPECT_TRUE(inspected);
}
} // namespace

TEST(UiDialogs, MessageBoxesWearTheProgramsCaptionAndIgnoreTypedLetters) {
    // With no responder, TUiDialogs shows the real message box.
    TUiDialogs::SetResponder(nullptr);
    // Letters typed while the question is up: with the mnemonic letters of Yes and No among
    // them, no answer is given; the Yes button still answers.
    bool answered = false, yes = false;
    WithRealDialog(
        [&](QWidget& ABox) {
            EXPECT_EQ(ABox.windowTitle(), "Tessarine") << "the program's name as it is written";
            auto* box = qobject_cast<QMessageBox*>(&ABox);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->icon(), QMessageBox::NoIcon) << "no bitmap of the platform's";
            EXPECT_FALSE(box->iconPixmap().isNull()) << "the icon font's glyph instead";
            // The keys include y, n, Y, N and 1. None of them may close the box or hold a button
            // down.
            for (const char c : std::string("yesnoYN1")) {
                QTest::keyClick(&ABox, c);
                ASSERT_TRUE(ABox.isVisible()) << "'" << c << "' answered the question";
                // A button pressed by its letter goes down at once and answers a moment later.
                for (const QAbstractButton* b : box->buttons())
                    ASSERT_FALSE(b->isDown()) << "'" << c << "' pressed " << b->text().toStdString();
            }
            // Clicks the button with the Yes role, which must answer the question with true.
            for (QAbstractButton* b : box->buttons())
                if (box->buttonRole(b) == QMessageBox::YesRole)
                    b->click();
        },
        [&] {
            TUiDialogs::Confirm("Delete?", [&](bool AYes) {
                answered = true;
                yes = AYes;
            });
        });
    EXPECT_TRUE(answered);
    EXPECT_TRUE(yes);

    // A warning carries the same caption as a question.
    WithRealDialog([&](QWidget& ABox) { EXPECT_EQ(ABox.windowTitle(), "Tessarine"); },
                   [] { TUiDialogs::ShowWarning("Careful."); });
}

TEST(UiDialogs, TheLabelDialogIsWideEnoughForItsCaption) {
    TUiDialogs::SetResponder(nullptr);
    WithRealDialog(
        [](QWidget& ADialog) {
            EXPECT_EQ(ADialog.windowTitle(), "Add attachment");
            // The window manager's buttons take about a hundred pixels beside the caption.
            const int caption = QFontMetrics(ADialog.font()).horizontalAdvance(ADialog.windowTitle());
            // The 100 pixels leave room for the window buttons. The next line also requires a
            // floor of 300 pixels regardless of the caption.
            EXPECT_GE(ADialog.width(), caption + 100) << "the caption is cut off";
            EXPECT_GE(ADialog.width(), 300);
        },
        [] { TUiDialogs::InputUploadFileName("a very ordinary file name.txt", [](bool, const QString&) {}); });
}
