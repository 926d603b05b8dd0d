// The main window: the session tabs above a status bar with the tool buttons and usage
// labels, a new-session bar while no tab exists, and a toast. It owns the settings, keeps
// the keyboard focus in the active terminal, and opens, names, switches, reorders and closes
// sessions. What a session does is the terminal panel's business.
#pragma once

#include "u_settings.h"
#include "u_usage.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <vector>

class QLabel;
class QTimer;
class QToolButton;

namespace tsr {

class TPageControl;
class TTerminalPanel;
class TUsageMonitor;

struct TMainTuning {
    static constexpr int FocusKeeperMs = 1000;
    static constexpr int ToastMs = 1400;
    // Closing fades the video sound out in this many steps of this length (about a second).
    static constexpr int FadeSteps = 20;
    static constexpr int FadeStepMs = 50;
};

class TFormMain : public QMainWindow {
    Q_OBJECT
public:
    // AArgs: the program parameters (without the program name).
    explicit TFormMain(const QStringList& AArgs);
    ~TFormMain() override;

    TTerminalPanel* ActiveTerminal() const;
    TTerminalPanel* TerminalAt(int AIndex) const;
    int IndexOfTerminal(TTerminalPanel* ATerminal) const;
    int PageCount() const;

    void OpenSession(const QString& ADir);
    void OpenSessionWithTitle(const QString& ADir, const QString& ATitle);
    void NewSessionPrompt();
    bool PickDirectory(QString& ADir);
    // Asks for a session's folder, starting from the usual place, and remembers the answer.
    bool PickSessionFolder(QString& ADir);
    void RenameTab(int APageIndex);
    void CloseTab(int APageIndex);
    void UpdateTabLook(int AIndex);
    void UpdateToolbar();
    void ShowToast(const QString& AText);
    void OpenSessionFolder();
    void ChooseWindowTitle();
    void PauseFocus();
    void ResumeFocus();
    void SaveSettings();
    void TabHotkey(int ATabNumber, bool ARename);
    // Usage: the timer's tick, the display after a refresh, the labels' layout, the buttons.
    void UsageTimerTick();
    void UpdateUsageDisplay();
    void LayoutUsageBar();
    void RefreshUsageClick();
    void ExplainUsageClick();
    QLabel* AccountLabel() const { return FAccountLabel; }
    QLabel* SessionLabel() const { return FSessionLabel; }
    QTimer* UsageTimer() const { return FUsageTimer; }
    TUsageMonitor* UsageMonitor() const { return FUsageMonitor.get(); }

    // For tests and the status bar wiring.
    TPageControl* PageControl() const { return FPageControl; }
    QToolButton* Button(const QString& AName) const;
    QLabel* Toast() const { return FToast; }
    QWidget* NewTabBar() const { return FNewTabBar; }
    const TMainSettings& Settings() const { return FSettings; }
    int FocusPauseCount() const { return FFocusPause; }

protected:
    void showEvent(QShowEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;
    void changeEvent(QEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void BuildLayout();
    void BuildStatusBar();
    QToolButton* AddButton(const char* AName, int ALeft, char16_t AGlyph, const char* ATooltip, bool AEnabled);
    void CreateTerminalInPage(int AIndex);
    void AfterPageCreated(int AIndex);
    void TerminalBusyChanged(TTerminalPanel* ASender);
    void PageActiveChanged(int AFrom, int ATo);
    void FocusTimerTick();
    void ProcessCommandLine();
    void OpenStartupSessions(const std::vector<std::string>& AParams);
    void UpdateIdleState();
    void LayoutStatusBar();
    void SetAllVideoVolumes(int AVolume);
    QString StartFolder() const;
    void NotAvailableYet();

    bool FClosing = false;
    bool FDestroying = false;
    TPageControl* FPageControl = nullptr;
    int FNextSessionNo = 1;
    bool FFirstShown = false;
    TMainSettings FSettings;
    QString FPendingWorkDir;
    QString FPendingTitle;
    QWidget* FUsageBar = nullptr;
    QLabel* FSessionLabel = nullptr;
    QLabel* FAccountLabel = nullptr;
    QWidget* FNewTabBar = nullptr;
    QLabel* FToast = nullptr;
    QTimer* FToastTimer = nullptr;
    QTimer* FFocusTimer = nullptr;
    int FFocusPause = 0;
    QStringList FArgs;
    std::vector<std::string> FPendingParams;
    QString FFontName;
    std::unique_ptr<TUsageMonitor> FUsageMonitor;
    QTimer* FUsageTimer = nullptr;
    TBlockStats FCurBlock;
    TSessionStats FCurSession;
    bool FCurHasTab = false;
};

// The dark look: Fusion with the program's colours, and the fonts it carries.
void ApplyDarkLook();

} // namespace tsr
