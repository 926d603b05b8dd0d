// The main window: owns the settings and the parts that do the work (session tabs, status and
// usage bars, look, focus keeper, toast, idle page, drop target, video and volume, summary
// note, device wiring) and routes events between them. It draws nothing itself, and what a
// session does is the terminal panel's business.
#pragma once

#include "u_look.h"
#include "u_maintuning.h"
#include "u_sessiontabs.h"
#include "u_settings.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace tsr {

class TDelayedEnter;
class TDeviceWiring;
class TDropTarget;
class TFocusKeeper;
class TIdlePage;
class TKeyZones;
class TStatusBar;
class TSummaryNote;
class TTabKeeper;
class TTerminalPanel;
class TToast;
class TUsageBar;
class TVideoVolume;
class TWaitAlerts;
class TWindowKeeper;

class TFormMain : public QMainWindow, private ISessionTabsHost {
    Q_OBJECT
public:
    // AArgs: the program parameters (without the program name).
    explicit TFormMain(const QStringList& AArgs);
    ~TFormMain() override;

    TTerminalPanel* ActiveTerminal() const;
    TTerminalPanel* TerminalAt(int AIndex) const;
    int IndexOfTerminal(TTerminalPanel* ATerminal) const;
    int PageCount() const;
    TDeviceWiring& Devices() const { return *FDevices; }

    void OpenSession(const QString& ADir);
    // What a later start of Tessarine handed over: its parameters, with relative folders
    // meaning AWorkDir's; the window comes to the front.
    void OpenRequested(const std::vector<std::string>& AArgs, const std::string& AWorkDir);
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
    // The skills and MCP dialogs for the tab in front.
    void SkillsClick();
    void McpClick();
    void PauseFocus();
    void ResumeFocus();
    // The paper clip while something droppable is dragged over the window.
    void BeginDragVisual();
    void EndDragVisual();
    void SaveSettings();
    // Types AText into the terminal as if typed and presses Enter 900 ms later; a later
    // prompt into the same terminal starts the wait anew (one Enter after both), one into
    // another terminal gets its own Enter.
    void SendPrompt(TTerminalPanel* ATerminal, const QString& AText);
    void NoteClick();
    // Voice input started (true) or ended: the videos go quiet and come back.
    void Duck(bool AOn);
    // The status bar colour (Windows BGR order, as settings.ini stores it).
    void ChooseBackColor();
    void ApplyBackColor(uint32_t ABgr);
    // The background video, its volume and the watermark.
    TVideoVolume& Video() const { return *FVideo; }
    void TabHotkey(int ATabNumber, bool ARename);
    // Usage: the timer's tick, the display after a refresh, the labels' layout, the buttons.
    void UsageTimerTick();
    void UpdateUsageDisplay();
    void LayoutUsageBar();
    void RefreshUsageClick();
    void ExplainUsageClick();

protected:
    void showEvent(QShowEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;
    void changeEvent(QEvent* AEvent) override;
    void moveEvent(QMoveEvent* AEvent) override;
    void dragEnterEvent(QDragEnterEvent* AEvent) override;
    void dragMoveEvent(QDragMoveEvent* AEvent) override;
    void dragLeaveEvent(QDragLeaveEvent* AEvent) override;
    void dropEvent(QDropEvent* AEvent) override;

private:
    // What the session tabs ask of the window.
    QString LastWorkDir() const override;
    void WorkDirChosen(const QString& ADir) override;
    int VideoVolume() const override;
    void PageCreated(int AIndex) override;
    void PageClosed() override;
    void ActivePageChanged(int ATo) override;
    void ActiveBrowserChanged() override;
    void TerminalHotkey(int ATabNumber, bool ARename) override;
    void TerminalStateChanged(TTerminalPanel* ATerminal) override;
    void TabsChanged() override;

    void BuildLayout();
    // F6 between the window's parts, the tab-closing key (u_main_keys.cpp).
    void BuildKeyboard();
    void WireButtons();
    void ProcessCommandLine();
    // AWorkDir: what relative folders are relative to (empty: the program's current folder).
    // Folders that do not exist are refused with a warning; AAskMany: more than a few
    // sessions are asked about first.
    void OpenStartupSessions(const std::vector<std::string>& AParams, const QString& AWorkDir = QString(),
                             bool AAskMany = false);
    void ShowTab(TTerminalPanel* ATerminal);

    bool FClosing = false;
    bool FDestroying = false;
    bool FFirstShown = false;
    TMainSettings FSettings;
    QStringList FArgs;
    std::vector<std::string> FPendingParams;
    // Declared in the order they are built; they go in reverse, the usage bar (and its
    // background refresh) before the tabs it reads.
    TFocusKeeper* FFocus = nullptr; // a child object: it must exist before any dialog can open
    std::unique_ptr<TWindowLook> FLook;
    std::unique_ptr<TSessionTabs> FTabs;
    std::unique_ptr<TTabKeeper> FTabKeeper;
    TStatusBar* FStatusBar = nullptr;
    std::unique_ptr<TUsageBar> FUsage;
    std::unique_ptr<TIdlePage> FIdle;
    TToast* FToast = nullptr;
    std::unique_ptr<TVideoVolume> FVideo;
    std::unique_ptr<TDropTarget> FDrop;
    std::unique_ptr<TSummaryNote> FNote;
    std::unique_ptr<TDeviceWiring> FDevices;
    // The one delayed Enter of the summary note and the ring's voice input.
    TDelayedEnter* FEnter = nullptr;
    TWaitAlerts* FWaitAlerts = nullptr;
    TKeyZones* FKeyZones = nullptr;
    std::unique_ptr<TWindowKeeper> FPlace;
};

} // namespace tsr
