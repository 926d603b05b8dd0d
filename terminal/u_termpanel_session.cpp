// The panel's session: how its Claude process is started (resume, browser block, the
// command value with its environment), the start before the page when the cells are known,
// and what Claude Code reports through its hooks and status line. How the views show it is
// u_termpanel_views.cpp's.
#include "u_termpanel.h"

#include "u_browsercontrol.h"
#include "u_conpty.h"
#include "u_launch.h"
#include "u_openconsole.h"
#include "u_sessionbrowser.h"
#include "u_sessionhooks.h"
#include "u_termcells.h"
#include "u_usage.h"
#include "u_uiqueue_qt.h"

#include <algorithm>

namespace tsr {

void TTerminalPanel::StartBeforePage() {
    if (FDestroying)
        return;
    if (const std::optional<TCellGeometry>& cells = KnownCells()) {
        const QSize view = TerminalViewSize();
        const TCellCount size = FitCells(*cells, view.width(), view.height());
        FPage->StartBeforePage(size.Cols, size.Rows);
    }
}

std::unique_ptr<ITerminalSession> TTerminalPanel::StartSession(int ACols, int ARows) {
    // A remembered session whose transcript is gone cannot be resumed: Claude would only say
    // so and end. The tab starts afresh in its folder instead.
    std::string resumeFailed;
    if (FResumeMustExist && !FResumeName.isEmpty() &&
        !FindSessionTranscript(FWorkingDir.toStdString(), FResumeName.toStdString(), ClaudeProjectsFolders())) {
        resumeFailed = FResumeName.toStdString();
        FResumeName.clear();
    }
    FResumeMustExist = false;
    if (!resumeFailed.empty())
        FPage->WriteToTerminal(ResumeFailedLine(resumeFailed));
    const QString settings = FSessionBrowser ? FSessionBrowser->SettingsPath() : QString();
    const std::string cmd = BuildCommandLine(ClaudeBaseCommand(), FResumeName.toStdString(),
                                             McpConfigPath().toStdString(), settings.toStdString());
    // The child's environment is Tessarine's with the session's changes, handed over as a
    // value: Tessarine's own stays as it is.
    std::vector<TEnvChange> changes = ChildEnvironmentChanges(!OpenConsolePath().empty());
    for (const std::string& name : BrowserOnlyVariables())
        changes.push_back({name, "", true});
    const TCommand command =
        MakeCommand(cmd, FWorkingDir.toStdString(), WithEnvChanges(ProcessEnvironment(), changes));
    const auto clamp16 = [](int v) { return static_cast<uint16_t>(std::clamp(v, 0, 65535)); };
    auto session = std::make_unique<TConPtySession>(AppUiQueue(), command, clamp16(ACols), clamp16(ARows));
    session->OnData = [this](TConPtySession&, const std::string& d) { FPage->SessionData(d); };
    session->OnExit = [this](TConPtySession&, uint32_t c) { FPage->SessionExit(c); };
    return session;
}

void TTerminalPanel::HandleSessionReport(TSessionReportKind AKind, const std::string& ABody) {
    if (const auto r = ReadSessionReport(AKind == TSessionReportKind::StatusLine, ABody))
        ApplySessionReport(*r);
}

void TTerminalPanel::ApplySessionReport(const TSessionReport& AReport) {
    if (FDestroying)
        return;
    if (const std::optional<TSessionState> state = FFacts.Apply(AReport, std::chrono::system_clock::now()))
        FPage->ApplyHookState(*state);
    if (OnSessionReport)
        OnSessionReport(this);
}

} // namespace tsr
