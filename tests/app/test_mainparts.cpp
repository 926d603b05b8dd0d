// Parts of the main window on their own, without a window or a session around them: the
// status bar's buttons and the focus keeper's pauses.
#include "u_focuskeeper.h"
#include "u_look.h"
#include "u_statusbar.h"

#include "u_colours.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace tsr;

namespace {

struct TButtonState {
    const char* Name;
    QToolButton* TStatusBar::*Member;
    bool NeedsSession;
};

const TButtonState kButtons[] = {
    {"FBtnFolder", &TStatusBar::FBtnFolder, true},       {"FBtnTitle", &TStatusBar::FBtnTitle, false},
    {"FBtnColor", &TStatusBar::FBtnColor, false},        {"FBtnVideo", &TStatusBar::FBtnVideo, false},
    {"FBtnSpeaker", &TStatusBar::FBtnSpeaker, false},    {"FBtnBluetooth", &TStatusBar::FBtnBluetooth, false},
    {"FBtnNote", &TStatusBar::FBtnNote, true},           {"FBtnWatermark", &TStatusBar::FBtnWatermark, true},
    {"FBtnUsb", &TStatusBar::FBtnUsb, true},             {"FBtnSkill", &TStatusBar::FBtnSkill, true},
    {"FBtnMcp", &TStatusBar::FBtnMcp, true},             {"FBtnRefresh", &TStatusBar::FBtnRefresh, false},
    {"FBtnHelp", &TStatusBar::FBtnHelp, false},
};

} // namespace

TEST(StatusBar, SessionButtonsFollowTheSessionInFront) {
    ApplyDarkLook();
    TStatusBar bar(nullptr);
    for (const auto& b : kButtons)
        EXPECT_EQ((bar.*b.Member)->isEnabled(), !b.NeedsSession) << b.Name << " at start";
    EXPECT_FALSE(bar.FBtnBrowser->isEnabled());
    const struct {
        bool HasSession;
        bool HasUrl;
    } cases[] = {{true, false}, {true, true}, {false, true}, {false, false}};
    for (const auto& c : cases) {
        bar.UpdateForSession(c.HasSession, c.HasUrl);
        for (const auto& b : kButtons)
            EXPECT_EQ((bar.*b.Member)->isEnabled(), !b.NeedsSession || c.HasSession)
                << b.Name << " session " << c.HasSession << " address " << c.HasUrl;
        EXPECT_EQ(bar.FBtnBrowser->isEnabled(), c.HasSession && c.HasUrl)
            << "session " << c.HasSession << " address " << c.HasUrl;
    }
}

TEST(StatusBar, UsageButtonsStayAtTheRightEdgeAndTheOwnerHearsAfterwards) {
    ApplyDarkLook();
    TStatusBar bar(nullptr);
    int helpLeftHeard = -1;
    bar.OnResized = [&] { helpLeftHeard = bar.FBtnHelp->x(); };
    bar.show();
    for (const int width : {800, 500}) {
        bar.resize(width, bar.height());
        QApplication::processEvents();
        EXPECT_EQ(bar.FBtnRefresh->x(), width - 30) << width;
        EXPECT_EQ(bar.FBtnHelp->x(), width - 56) << width;
        EXPECT_EQ(helpLeftHeard, width - 56) << "the usage labels are laid out against the moved button";
    }
    // Buttons on the left keep their place.
    EXPECT_EQ(bar.FBtnMcp->x(), 320);
}

TEST(FocusKeeper, AsksForTheTerminalOnlyWhileNoDialogIsOpen) {
    QWidget window;
    window.show();
    QApplication::setActiveWindow(&window);
    if (!window.isActiveWindow())
        GTEST_SKIP() << "the display does not activate windows";
    int asked = 0;
    auto* keeper = new TFocusKeeper(&window, [&]() -> TTerminalPanel* {
        ++asked;
        return nullptr;
    });
    keeper->Tick();
    EXPECT_EQ(asked, 1);
    // A dialog opened from inside another dialog: both have to close before the keeper acts.
    keeper->Pause();
    keeper->Pause();
    keeper->Resume();
    EXPECT_EQ(keeper->PauseCount(), 1);
    keeper->Tick();
    EXPECT_EQ(asked, 1) << "the keeper took the keyboard while a dialog was open";
    keeper->Resume();
    keeper->Tick();
    EXPECT_EQ(asked, 2);
    // One resume too many leaves no credit for the next pause.
    keeper->Resume();
    EXPECT_EQ(keeper->PauseCount(), 0);
    keeper->Pause();
    keeper->Tick();
    EXPECT_EQ(asked, 2);
    keeper->Resume();
    // Once the window is going, nothing starts the keeper again.
    keeper->Stop();
    keeper->Resume();
    keeper->Tick();
    EXPECT_EQ(asked, 2);
}

// The keeper costs nothing while it could not act, nor while the keyboard stays where it is:
// its timer is armed for one look when the window becomes active, the focus moves or the last
// dialog closes, and never runs on its own.
TEST(FocusKeeper, LooksOnceAfterEachChangeAndOnlyWhileTheWindowIsActive) {
    QWidget window, other;
    auto* field = new QLineEdit(&window);
    auto* second = new QLineEdit(&window);
    window.show();
    other.show();
    QApplication::setActiveWindow(&window);
    if (!window.isActiveWindow())
        GTEST_SKIP() << "the display does not activate windows";
    int asked = 0;
    auto* keeper = new TFocusKeeper(&window, [&]() -> TTerminalPanel* {
        ++asked;
        return nullptr;
    });
    QTimer* timer = keeper->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    keeper->Start();
    EXPECT_TRUE(timer->isActive()) << "no first look";
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked == 1; }, 5000));
    EXPECT_FALSE(timer->isActive()) << "ticking while the keyboard stays put";
    (field->hasFocus() ? second : field)->setFocus();
    EXPECT_TRUE(timer->isActive()) << "the focus moved and nobody looks";
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked == 2; }, 5000));
    EXPECT_FALSE(timer->isActive());

    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isActiveWindow(); }, 2000));
    EXPECT_FALSE(timer->isActive()) << "ticking for an inactive window";
    keeper->Pause();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, 2000));
    EXPECT_FALSE(timer->isActive()) << "ticking while a dialog is open";
    keeper->Resume();
    EXPECT_TRUE(timer->isActive());
    keeper->Stop();
    EXPECT_FALSE(timer->isActive());
}

TEST(StatusBar, TooltipsSpeakOfThisDesktop) {
    ApplyDarkLook();
    TStatusBar bar(nullptr);
    for (const QToolButton* b : bar.findChildren<QToolButton*>())
        EXPECT_FALSE(b->toolTip().contains(QStringLiteral("Explorer"))) << b->toolTip().toStdString();
    EXPECT_EQ(bar.FBtnFolder->toolTip(), "Open session folder in the file manager");
}

// A disabled menu entry is read as "not now": it must not stand out brighter than the
// entries that can be used.
TEST(Look, DisabledMenuEntriesAreDimmerThanEnabledOnes) {
    ApplyDarkLook();
    QMenu menu;
    QAction* on = menu.addAction(QStringLiteral("Random order"));
    QAction* off = menu.addAction(QStringLiteral("Next video"));
    off->setEnabled(false);
    menu.adjustSize();
    const QImage image = menu.grab().toImage();
    const auto brightest = [&](QAction* AAction) {
        int best = 0;
        const QRect r = menu.actionGeometry(AAction) & image.rect();
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                best = std::max(best, qGray(image.pixel(x, y)));
        return best;
    };
    EXPECT_LT(brightest(off), brightest(on));
    EXPECT_LE(brightest(off), qGray(Rgb(TColours::Disabled).rgb()) + 8) << "nothing brighter than the disabled colour";
}
