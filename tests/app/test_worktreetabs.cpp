// Worktree tabs in the real window: the scripted Claude behind TSR_COMMAND, real git
// repositories in a temporary folder whose path has a space and non-ASCII letters, dialogs
// answered through the dialog seam.
#include "u_formprobe.h"
#include "u_guitestenv.h"
#include "u_tablist.h"
#include "u_termpanel.h"
#include "u_worktree.h"
#include "u_worktreebar.h"
#include "u_worktreereview.h"
#include "u_worktreesessions.h"

#include <QApplication>
#include <QLayout>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace tsr;
using test::WaitUntil;
namespace fs = std::filesystem;

namespace {

// git runs as processes of its own, several per step: on a machine busy with other work that
// takes far longer than a widget's wait allows by default.
constexpr int kGitWaitMs = 60000;

class TWorktreeTabsTest : public test::TFormTest {
protected:
    void SetUp() override {
        TFormTest::SetUp();
        // Every test starts as a first start: no window's tabs wait to be restored.
        std::error_code ec;
        for (int n = 1; n <= TTabListTuning::MaxWindows; ++n)
            fs::remove(TabListFileName(SettingsFileName(), n), ec);
        Repo = Dir / "my repo ü";
        fs::create_directories(Repo);
        Git(Repo, {"init", "-q", "-b", "main"});
        test::WriteAll(Repo / "file.txt", "first\n");
        Commit(Repo);
    }
    void Git(const fs::path& ADir, const std::vector<std::string>& AArgs) {
        TSystemGit git;
        const TGitResult r = git.Run(ADir, AArgs);
        ASSERT_TRUE(r.Ok()) << AArgs.front() << ": " << r.Err;
    }
    std::string Out(const fs::path& ADir, const std::vector<std::string>& AArgs) {
        TSystemGit git;
        return git.Run(ADir, AArgs).Out;
    }
    void Commit(const fs::path& ADir) {
        Git(ADir, {"add", "-A"});
        Git(ADir, {"commit", "-q", "-m", "work"});
    }
    void Open() {
        Form = std::make_unique<TFormMain>(QStringList{});
        Form->show();
        QApplication::processEvents();
    }
    TWorktreeBar* Bar(int AIndex) const {
        TTerminalPanel* t = Form->TerminalAt(AIndex);
        return t ? t->parentWidget()->findChild<TWorktreeBar*>() : nullptr;
    }
    bool BarSays(int AIndex, const QString& AText) {
        return WaitUntil([&] { return Bar(AIndex) && Bar(AIndex)->LabelText().contains(AText); }, kGitWaitMs);
    }
    bool WarnedAbout(const QString& AText) {
        return WaitUntil([&] {
            for (const TDialogRequest& r : Asked)
                if (r.Kind == TDialogKind::Warning && r.Text.contains(AText))
                    return true;
            return false;
        }, kGitWaitMs);
    }
    TWorktreeSessions& Worktrees() const { return *Form->findChild<TWorktreeSessions*>(); }
    QString Tip(int AIndex) const { return test::PageControl(*Form)->TabBar()->tabToolTip(AIndex); }

    fs::path Repo;
    test::TScopedEnv FName{"GIT_AUTHOR_NAME", "Tess"}, FMail{"GIT_AUTHOR_EMAIL", "t@example.org"},
        FCName{"GIT_COMMITTER_NAME", "Tess"}, FCMail{"GIT_COMMITTER_EMAIL", "t@example.org"};
};

} // namespace

TEST_F(TWorktreeTabsTest, ACommandLineWorktreeTabShowsItsBranchReviewsMergesAndIsRemovedOnClose) {
    Open();
    Form->OpenRequested({"--worktree", "my repo ü", "feat"}, Dir.Path().string());
    ASSERT_TRUE(WaitUntil([&] { return Form->PageCount() == 1; }, kGitWaitMs));
    const fs::path folder = Dir / "my repo ü.worktrees" / "feat";
    EXPECT_EQ(Form->TerminalAt(0)->WorkingDir().toStdString(), folder.string());
    EXPECT_EQ(Form->TerminalAt(0)->Title(), "feat");
    ASSERT_TRUE(BarSays(0, "feat   from main"));
    // One line under the terminal, which keeps the rest of the page.
    QWidget* page = Form->TerminalAt(0)->parentWidget();
    EXPECT_LE(Bar(0)->height(), Bar(0)->sizeHint().height());
    EXPECT_GE(Form->TerminalAt(0)->height() + Bar(0)->height() + 2 * page->layout()->spacing(), page->height());
    EXPECT_TRUE(Tip(0).contains("Branch feat from main: 0 commits ahead, 0 behind")) << Tip(0).toStdString();

    // Work done in the worktree shows once the tab comes to the front again.
    test::WriteAll(folder / "file.txt", "first\nadded line\n");
    Commit(folder);
    test::WriteAll(folder / "loose.txt", "x\n");
    Form->OpenSession(QString::fromStdString((Dir / "a").string()));
    test::PageControl(*Form)->SetActiveIndex(0);
    ASSERT_TRUE(BarSays(0, "feat \u21911 \u25CF 1 changed")) << Bar(0)->LabelText().toStdString();
    EXPECT_TRUE(Tip(0).contains("1 commit ahead")) << Tip(0).toStdString();
    fs::remove(folder / "loose.txt");

    Worktrees().Review(Form->TerminalAt(0));
    TWorktreeReview* review = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* r = qobject_cast<TWorktreeReview*>(w))
                review = r;
        return review && review->Files()->count() == 2;
    }, kGitWaitMs));
    EXPECT_TRUE(review->Files()->item(1)->text().startsWith("file.txt")) << review->Files()->item(1)->text().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return review->DiffView()->toPlainText().contains("+added line"); }, kGitWaitMs));
    EXPECT_EQ(DiffLineKind("+added line"), TDiffLineKind::Added);
    EXPECT_EQ(DiffLineKind("-gone"), TDiffLineKind::Removed);
    EXPECT_EQ(DiffLineKind("+++ b/file.txt"), TDiffLineKind::Header);

    review->OnMerge(TMergeMode::FastForwardWhenPossible);
    ASSERT_TRUE(BarSays(0, "merged into main"));
    EXPECT_EQ(Out(Repo, {"rev-parse", "main"}), Out(Repo, {"rev-parse", "feat"}));
    EXPECT_EQ(test::ReadAll(Repo / "file.txt"), "first\nadded line\n");
    review->close();

    // Closing asks about the worktree too; with nothing left to lose it goes without more ado.
    Answers = {{true, ""}, {true, ""}};
    const size_t before = Asked.size();
    Form->CloseTab(0);
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(folder) && Out(Repo, {"branch", "--list", "feat"}).empty(); }, kGitWaitMs));
    ASSERT_EQ(Asked.size(), before + 2);
    EXPECT_TRUE(Asked.back().Text.contains("Also remove the worktree of feat")) << Asked.back().Text.toStdString();
}

TEST_F(TWorktreeTabsTest, KeysRefusalsLossAndAWorktreeRemovedElsewhere) {
    Open();
    // A folder outside a repository: a message, no tab.
    Form->OpenRequested({"--worktree", (Dir / "a").string(), "x"}, Dir.Path().string());
    ASSERT_TRUE(WarnedAbout("not inside a git repository"));
    EXPECT_EQ(Form->PageCount(), 0);

    // Ctrl+Shift+0 in a tab of the repository offers a free branch name.
    Form->OpenSession(QString::fromStdString(Repo.string()));
    Answers = {{true, "via-keys"}};
    // The session's program tells when it reads its input: typing before that is a race.
    const std::string ready = (Dir / "via-keys.report").string();
    test::TScopedEnv report{"FAKECLAUDE_REPORT", ready.c_str()};
    Form->TerminalAt(0)->OnTabHotkey(0, true);
    ASSERT_TRUE(WaitUntil([&] { return Form->PageCount() == 2; }, kGitWaitMs));
    EXPECT_EQ(Asked.back().Kind, TDialogKind::Input);
    EXPECT_EQ(Asked.back().Initial, "session-1");
    EXPECT_EQ(Form->TerminalAt(1)->Title(), "via-keys");
    const fs::path folder = Dir / "my repo ü.worktrees" / "via-keys";
    ASSERT_TRUE(BarSays(1, "via-keys"));

    // Removing on close with an unmerged commit asks again, naming it; No keeps everything.
    test::WriteAll(folder / "new.txt", "n\n");
    Commit(folder);
    // The figures follow Claude's turns: the commit shows once the turn that made it ends,
    // with the tab in front all along.
    EXPECT_FALSE(Bar(1)->LabelText().contains("\u2191"));
    // The first tab's program reports here too; the worktree tab's is the one in its folder.
    ASSERT_TRUE(WaitUntil([&] {
        const std::string r = test::ReadAll(ready);
        const size_t at = r.find("cwd " + folder.string());
        return at != std::string::npos && r.find("ready", at) != std::string::npos;
    }, kGitWaitMs)) << test::ReadAll(ready);
    Form->TerminalAt(1)->InsertText("/work 1500\r");
    ASSERT_TRUE(WaitUntil([&] { return Form->TerminalAt(1)->Busy(); }, kGitWaitMs)) << test::ReadAll(ready);
    ASSERT_TRUE(BarSays(1, "via-keys \u21911")) << Bar(1)->LabelText().toStdString();

    // A commit the bar has not seen yet: the merge asks about the branch as it is now.
    test::WriteAll(folder / "more.txt", "m\n");
    Commit(folder);
    Answers = {{false, ""}};
    const size_t askedBefore = Asked.size();
    Worktrees().Merge(Form->TerminalAt(1));
    ASSERT_TRUE(WaitUntil([&] { return Asked.size() > askedBefore; }, kGitWaitMs));
    EXPECT_TRUE(Asked.back().Text.contains("Merge via-keys (2 commits) into main")) << Asked.back().Text.toStdString();
    EXPECT_TRUE(BarSays(1, "via-keys \u21912")) << Bar(1)->LabelText().toStdString();

    Answers = {{true, ""}, {true, ""}, {false, ""}};
    Form->CloseTab(1);
    ASSERT_TRUE(WaitUntil([&] { return Asked.back().Text.contains("2 commits not merged"); }, kGitWaitMs))
        << Asked.back().Text.toStdString();
    EXPECT_EQ(Form->PageCount(), 1);
    QApplication::processEvents();
    EXPECT_TRUE(fs::exists(folder / "new.txt"));
    EXPECT_NE(Out(Repo, {"branch", "--list", "via-keys"}), "");

    // Reopened, then removed behind Tessarine's back: the tab says so instead of carrying on.
    Form->OpenSessionWithTitle(QString::fromStdString(folder.string()), "via-keys");
    ASSERT_TRUE(BarSays(1, "via-keys"));
    Git(Repo, {"worktree", "remove", "--force", folder.string()});
    test::PageControl(*Form)->SetActiveIndex(0);
    test::PageControl(*Form)->SetActiveIndex(1);
    ASSERT_TRUE(BarSays(1, "via-keys (worktree removed)"));
    EXPECT_TRUE(Tip(1).contains("removed outside Tessarine")) << Tip(1).toStdString();

    // A restart restores it as a tab that says what happened, and starts Claude nowhere.
    Form.reset();
    Answers.clear();
    Open();
    ASSERT_TRUE(WaitUntil([&] { return Form->PageCount() == 2; }, kGitWaitMs));
    EXPECT_EQ(Form->TerminalAt(1), nullptr);
    auto* text = test::PageControl(*Form)->Page(1)->findChild<QLabel*>(QStringLiteral("FMissingFolderText"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().contains("The worktree of branch via-keys was removed outside Tessarine")) << text->text().toStdString();
}

TEST_F(TWorktreeTabsTest, ShiftOnThePlusStartsAWorktreeOfTheTabInFront) {
    Open();
    Form->OpenSession(QString::fromStdString(Repo.string()));
    Answers = {{true, "from-plus"}};
    QTest::mouseClick(test::InsertButton(*Form), Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_TRUE(WaitUntil([&] { return Form->PageCount() == 2; }, kGitWaitMs));
    EXPECT_EQ(Form->TerminalAt(1)->Title(), "from-plus");
    EXPECT_EQ(Form->TerminalAt(1)->WorkingDir().toStdString(), (Dir / "my repo ü.worktrees" / "from-plus").string());
    ASSERT_EQ(Asked.size(), 1u) << "no folder was asked for";
    EXPECT_EQ(Asked[0].Kind, TDialogKind::Input);
}
