// What the main window tests look at, found the way a desktop script would find it: by the
// object names the window gives its parts. Nothing here is in the program itself.
#pragma once

#include "u_focuskeeper.h"
#include "u_env.h"
#include "u_main.h"
#include "u_pagecontrol.h"
#include "u_settings.h"

#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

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

} // namespace tsr::test
