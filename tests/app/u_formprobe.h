// What the main window tests look at, found the way a desktop script would find it: by the
// object names the window gives its parts, and the fixture they share. Nothing here is in the
// program itself.
#pragma once

#include "u_focuskeeper.h"
#include "u_look.h"
#include "u_testenv.h"
#include "u_uidialogs.h"
#include "u_env.h"
#include "u_main.h"
#include "u_pagecontrol.h"
#include "u_settings.h"

#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace tsr::test {

template <typename T>
T* Part(const TFormMain& AForm, const char* AName) {
    T* part = AForm.findChild<T*>(QString::fromUtf8(AName));
    EXPECT_NE(part, nullptr) << "the window has no " << AName;
    return part;
}

inline QToolButton* Button(const TFormMain& AForm, const char* AName) { return Part<QToolButton>(AForm, AName); }
inline QLabel* Toast(const TFormMain& AForm) { return Part<QLabel>(AForm, "FToast"); }
inline QWidget* NewTabBar(const TFormMain& AForm) { return Part<QWidget>(AForm, "FNewTabBar"); }
inline QLabel* AccountLabel(const TFormMain& AForm) { return Part<QLabel>(AForm, "FAccountLabel"); }
inline QLabel* SessionLabel(const TFormMain& AForm) { return Part<QLabel>(AForm, "FSessionLabel"); }
inline QTimer* UsageTimer(const TFormMain& AForm) { return Part<QTimer>(AForm, "FUsageTimer"); }
inline TPageControl* PageControl(const TFormMain& AForm) { return AForm.findChild<TPageControl*>(); }
inline QToolButton* InsertButton(const TFormMain& AForm) { return Part<QToolButton>(AForm, "insertTab"); }
// The last working directory as the window holds it: the window saves every change at once,
// so it is what its settings file says (or the profile folder when that names no folder).
inline std::string LastWorkDir() { return LoadMainSettings(SettingsFileName(), UserProfileFolder().string()).LastWorkDir; }
inline int FocusPauseCount(const TFormMain& AForm) { return Part<TFocusKeeper>(AForm, "FFocusKeeper")->PauseCount(); }

// A main window under test: the scripted Claude behind TSR_COMMAND, folders "a" and "b" to open
// sessions in, and every dialog answered from Answers (Cancel when none is left). Each question
// is kept with what the window was doing when it was asked: the focus keeper's pause count and
// the number of tabs.
class TFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        ApplyDarkLook();
        std::filesystem::create_directories(Dir / "a");
        std::filesystem::create_directories(Dir / "b");
        TUiDialogs::SetResponder([this](const TDialogRequest& r) {
            Asked.push_back(r);
            PausedDuringDialog.push_back(Form ? FocusPauseCount(*Form) : -1);
            PagesWhenAsked.push_back(Form ? Form->PageCount() : -1);
            if (Answers.empty())
                return TDialogAnswer{false, QString()};
            TDialogAnswer a = Answers.front();
            Answers.pop_front();
            return a;
        });
    }
    void TearDown() override {
        Form.reset();
        TUiDialogs::SetResponder(nullptr);
    }

    TTempDir Dir;
    TScopedEnv Command{"TSR_COMMAND", FakeClaudePath().c_str()};
    TScopedEnv Report{"FAKECLAUDE_REPORT", (Dir / "report.txt").c_str()};
    std::unique_ptr<TFormMain> Form;
    std::deque<TDialogAnswer> Answers;
    std::vector<TDialogRequest> Asked;
    std::vector<int> PausedDuringDialog;
    std::vector<int> PagesWhenAsked;
};

} // namespace tsr::test
