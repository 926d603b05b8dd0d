// The session browser of a tab: a web view of its own (created on first use, never given a
// host object), the bar above it, the address Claude or the user chose, the tools Claude calls
// through the tab's MCP server, and that server with its private configuration file. It does
// not know the terminal page; the panel swaps the two views when OnVisibleChanged fires.
#pragma once

#include "u_mcpserver.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLineEdit;
class QWidget;

namespace tsr {

class TBrowserControl;

class TSessionBrowser : public QObject, public IBrowserController {
    Q_OBJECT
public:
    // The bar and the view become children of AHost (the panel).
    explicit TSessionBrowser(QWidget* AHost);
    ~TSessionBrowser() override;

    // Starts the tab's MCP server and writes its configuration file; without a free port or
    // a writable file the session simply runs without browser tools. Beside it goes the
    // tab's private Claude Code settings file, whose hooks and status line report to AReports
    // through the same server; without it the session runs without them.
    void StartMcp(const QString& AWorkDir = QString(), TSessionReportSink AReports = {});
    QString McpConfigPath() const { return FMcpConfigPath; }
    QString SettingsPath() const { return FSettingsPath; }
    TSessionMcpServer* McpServer() const { return FMcpServer.get(); }

    // Normalises AUrl and shows it, switching to the browser view when needed.
    void Navigate(const QString& AUrl);
    void Show();
    void Hide();
    bool Visible() const { return FVisible; }
    bool HasUrl() const { return FNavigated; }
    // The tab came to the front: the shown page is loaded again.
    void Reactivate();
    // Lays the bar and the view out over a host of this size.
    void Place(int AWidth, int AHeight);
    void Focus();
    void RevokeDropTargets();

    QLineEdit* UrlEdit() const { return FUrlEdit; }
    TBrowserControl* View() const { return FView; }

    // What Claude's browser tools do, on the UI thread.
    void McpNavigate(const std::string& AUrl) override;
    void McpReload() override;
    void McpBack() override;
    void McpForward() override;
    void McpEvalJs(const std::string& AScript, TMcpAnswer ADone) override;
    void McpGetConsole(TMcpAnswer ADone) override;
    void McpGetPageText(TMcpAnswer ADone) override;
    std::string McpCurrentUrl() override;
    void McpScreenshotPngBase64(TMcpAnswer ADone) override;

    // Fired once, when the first address is set.
    std::function<void()> OnUrlSet;
    // The browser view was shown (true) or hidden (false).
    std::function<void(bool AVisible)> OnVisibleChanged;

private:
    void EnsureBar();
    void EnsureView();
    // Hands the completion value as JSON text to ADone, "" while no page is shown.
    void Eval(const std::string& AScript, TMcpAnswer ADone);

    QWidget* FHost;
    bool FDestroying = false;
    QWidget* FBar = nullptr;
    QLineEdit* FUrlEdit = nullptr;
    TBrowserControl* FView = nullptr;
    bool FVisible = false;
    bool FNavigated = false;
    QString FLastUrl;
    std::unique_ptr<TSessionMcpServer> FMcpServer;
    QString FMcpConfigPath;
    QString FSettingsPath;
};

// The program that relays hooks ("tessarine-hook"): next to the running program, else the one
// of this build (for test programs, which live elsewhere).
QString HookRelayProgram();

} // namespace tsr
